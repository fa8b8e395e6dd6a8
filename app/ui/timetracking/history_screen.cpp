#include "ui/timetracking/history_screen.h"

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "core/timetracking/tolvar_refresh.h"
#include "ui/timetracking/work_log_list_model.h"
#include "core/timetracking/work_logs_controller.h"
#include "ui/shell/failure_text.h"
#include "ui/widgets/card_list_delegate.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tolvar_dialogs.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The card goes when the reload after the delete arrives; a failed delete keeps it and says why.
QCoro::Task<> deleteWorkLog(QPointer<QWidget> window, std::optional<QString> id)
{
    try {
        if (!id)
            throw TolvarError(QStringLiteral("the entry has no id"));
        co_await ApiClient::instance().deleteWorkLog(*id);
    } catch (...) {
        reportFailure(window, QStringLiteral("Work log delete failed: "), QStringLiteral("Not deleted: "),
                      std::current_exception());
        co_return;
    }
    tolvarRefresh().send();
}

} // namespace

HistoryScreen::HistoryScreen(AppControllers &controllers, QWidget *parent)
    : QWidget(parent),
      m_controllers(controllers),
      m_logs(controllers.get<WorkLogsController>()),
      m_model(new WorkLogListModel(m_logs, this)),
      m_list(new CardListView(this)),
      m_body(new QStackedWidget(this))
{
    setProperty("tolvarPage", true);
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(QStringLiteral("Logs History"));

    // Title bar: the logo (or a history symbol) at the leading edge, then the title.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("historyTitleBar"));
    bar->setFixedHeight(60);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 16, 8);
    barLayout->setSpacing(14);
    const QPixmap logo = Theme::logo(40);
    QLabel *leading = nullptr;
    if (!logo.isNull()) {
        leading = new QLabel(bar);
        leading->setPixmap(logo);
        leading->setAccessibleName(QStringLiteral("Tolvar Hours"));
        leading->setObjectName(QStringLiteral("historyLogo"));
    } else {
        leading = Ui::symbol(QStringLiteral("history"), Theme::color(Theme::kAccent), 28, {}, bar);
        leading->setObjectName(QStringLiteral("historyIcon"));
        leading->setFixedSize(40, 40);
        leading->setAlignment(Qt::AlignCenter);
    }
    barLayout->addWidget(leading);
    auto *title = Ui::label(QStringLiteral("HISTORY"), Theme::font(20, QFont::Bold, 2), Qt::white, bar);
    title->setAccessibleName(QStringLiteral("HISTORY"));
    barLayout->addWidget(title, 1);

    // Body: the progress indicator during the first load, else the list.
    auto *progressPage = new QWidget(m_body);
    auto *progressLayout = new QVBoxLayout(progressPage);
    progressLayout->addWidget(new BusyIndicator(36, progressPage), 0, Qt::AlignCenter);
    m_body->addWidget(progressPage);

    m_list->setModel(m_model);
    m_list->setAccessibleName(QStringLiteral("Work logs"));
    m_list->setBottomClearance(Theme::kNavigationClearance);
    m_list->cardDelegate()->setAvatarVisible(false);
    m_list->cardDelegate()->setSubtitleLines(1);
    m_list->cardDelegate()->setActions({CardAction{QStringLiteral("delete"), QStringLiteral("delete"),
                                                   QStringLiteral("Delete"), Theme::color(Theme::kRedAccent),
                                                   Qt::Key_Delete}});
    m_body->addWidget(m_list);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addSpacing(4);
    layout->addWidget(m_body, 1);

    connect(m_list, &CardListView::rowActivated, this, [this](const QModelIndex &index) { openEditor(index.row()); });
    connect(m_list, &CardListView::actionTriggered, this, [this](const QModelIndex &index, const QString &action) {
        if (action == QLatin1String("delete"))
            deleteLog(index.row());
    });
    connect(&m_logs, &WorkLogsController::changed, this, &HistoryScreen::refresh);
    refresh();
}

bool HistoryScreen::isShowingProgress() const { return m_body->currentIndex() == 0; }

void HistoryScreen::refresh()
{
    const bool firstLoad = m_logs.isLoading() && m_logs.logs().empty();
    // A replaced list resets the model; keep the reader where they were.
    const int scroll = m_list->verticalScrollBar()->value();
    const bool hadFocus = m_list->hasFocus();
    const int currentRow = m_list->currentIndex().row();
    if (m_model->sync()) {
        m_list->doItemsLayout(); // the new rows' extent, before the position is restored
        if (currentRow >= 0 && m_model->rowCount() > 0)
            m_list->setCurrentIndex(m_model->index(qMin(currentRow, m_model->rowCount() - 1), 0));
        m_list->verticalScrollBar()->setValue(scroll); // after the current row, which scrolls to itself
        if (hadFocus)
            m_list->setFocus();
    }
    m_body->setCurrentIndex(firstLoad ? 0 : 1);
}

void HistoryScreen::openEditor(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    TolvarDialogs::showManual(this, m_controllers, m_model->log(row));
}

void HistoryScreen::deleteLog(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    detached(deleteWorkLog(window(), m_model->log(row).id()), QStringLiteral("Work log delete failed: "));
}
