/*
 * Shows the work logs as a list of cards and handles opening, deleting and restoring them. The
 * model reads from the shared WorkLogsController, whose changed signal leads to refresh(), which
 * updates the list and picks the visible page. Deleting runs as a detached coroutine that calls
 * the backend, signals a refresh and then offers an undo, which starts a second coroutine to
 * restore the log. Both coroutines hold guarded pointers, since the screen or its window may go
 * away while they wait.
 */
#include "ui/timetracking/history_screen.h"

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "core/session/account_scope.h"
#include "core/timetracking/tolvar_refresh.h"
#include "ui/timetracking/work_log_list_model.h"
#include "core/timetracking/work_logs_controller.h"
#include "ui/data/export_button.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/failure_text.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/undo_offer.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tolvar_dialogs.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvar {

namespace {

// Runs when the undo offer is taken. It ends without a message if the controller is already gone;
// a failure is reported over the window.
QCoro::Task<> restoreWorkLog(QPointer<QWidget> window, QPointer<WorkLogsController> logs, WorkLog log)
{
    if (!logs)
        co_return;
    // Read before the log is moved into restore(), as the moved-from log can no longer be relied
    // on for its title.
    const QString name = WorkLogListModel::titleOf(log);
    try {
        co_await logs->restore(std::move(log));
    } catch (...) {
        reportFailure(window, QStringLiteral("Work log restore failed: "), QStringLiteral("Not restored: "),
                      std::current_exception());
        co_return;
    }
    // Checked after the wait, because the window may have closed during the request.
    if (window)
        MessageBar::show(window, QStringLiteral("Restored ") + barName(name), MessageBar::Tone::success);
}

// The card goes when the reload after the delete arrives; a failed delete keeps it and says why.
// One that went through offers the log back for a few seconds.
QCoro::Task<> deleteWorkLog(QPointer<QWidget> window, QPointer<WorkLogsController> logs,
                            QPointer<AccountScope> account, WorkLog log)
{
    try {
        const std::optional<QString> id = log.id();
        // Thrown inside the try block so that a log without an id is reported in the same way as a
        // failed request.
        if (!id)
            throw TolvarError(QStringLiteral("the entry has no id"));
        co_await ApiClient::instance().deleteWorkLog(*id);
    } catch (...) {
        reportFailure(window, QStringLiteral("Work log delete failed: "), QStringLiteral("Not deleted: "),
                      std::current_exception());
        co_return;
    }
    // Sent before the pointer checks: the record is gone from the backend, so the lists have to
    // reload even if this window has closed.
    tolvarRefresh().send();
    if (!window || !logs || !account)
        co_return;
    // The lambda keeps its own copy of the log and the guarded pointers, so it can run after this
    // coroutine has ended.
    offerUndo(window, *account, WorkLogListModel::titleOf(log), [window, logs, log]() {
        detached(restoreWorkLog(window, logs, log), QStringLiteral("Work log restore failed: "));
    });
}

} // namespace

// m_model is built from m_logs, so m_logs must stay declared before it in the class: members are
// initialised in the order of their declaration.
HistoryScreen::HistoryScreen(AppControllers &controllers, QWidget *parent)
    : QWidget(parent),
      m_controllers(controllers),
      m_logs(controllers.get<WorkLogsController>()),
      m_model(new WorkLogListModel(m_logs, this)),
      m_list(new CardListView(this)),
      m_body(new QStackedWidget(this))
{
    setProperty("tolvarPage", true);
    // Qt paints a style sheet background on a plain QWidget subclass only with this attribute set.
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
    barLayout->addWidget(DataUi::exportButton(m_controllers, DataExport::Kind::workLogs, QStringLiteral("EXPORT CSV"), bar));

    // Body: the progress indicator during the first load, else the list.
    auto *progressPage = new QWidget(m_body);
    auto *progressLayout = new QVBoxLayout(progressPage);
    progressLayout->addWidget(new BusyIndicator(36, progressPage), 0, Qt::AlignCenter);
    // The progress page must be added first and the list second: refresh() and isShowingProgress()
    // address them as index 0 and 1.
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
        // This name has to match the "delete" given to setActions() above, or the icon and the
        // Delete key do nothing.
        if (action == QLatin1String("delete"))
            deleteLog(index.row());
    });
    connect(&m_logs, &WorkLogsController::changed, this, &HistoryScreen::refresh);
    // Called once by hand because the logs may already be loaded, with no changed signal to
    // follow.
    refresh();
}

bool HistoryScreen::isShowingProgress() const { return m_body->currentIndex() == 0; }

// Shows the progress page only while a load is running and there are no logs yet. With 12 logs a
// reload leaves the list in view, and a finished load that found none shows the empty list.
void HistoryScreen::refresh()
{
    const bool firstLoad = m_logs.isLoading() && m_logs.logs().empty();
    // A replaced list keeps the reader where they were.
    m_list->syncKeepingPlace();
    m_body->setCurrentIndex(firstLoad ? 0 : 1);
}

// Ignores a row outside the model, such as the -1 of an invalid index, before the log is looked
// up.
void HistoryScreen::openEditor(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    TolvarDialogs::showManual(this, m_controllers, m_model->log(row));
}

// Passes the log itself and not its row, so a reload that moves the rows during the request cannot
// change which record is deleted or offered back. Messages go to the top-level window, which can
// outlive this screen.
void HistoryScreen::deleteLog(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    detached(deleteWorkLog(window(), &m_logs, &m_controllers.account(), m_model->log(row)),
             QStringLiteral("Work log delete failed: "));
}

} // namespace tolvar
