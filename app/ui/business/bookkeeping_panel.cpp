/*
 * Builds the frame around a bookkeeping list and keeps it in step with two controllers: a changed
 * signal from either one runs refresh(), which syncs the list and then picks the list or the empty
 * text by the row count. The top row is checked again on each resize, and its buttons move under
 * the heading once both no longer fit side by side. Deletes and restores run as detached
 * coroutines that hold window, controller and account as QPointers, so they can outlive the panel
 * and stop where something they need is gone.
 */
#include "ui/business/bookkeeping_panel.h"

#include "core/app_controllers.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/detached.h"
#include "core/profile/profile_controller.h"
#include "core/session/account_scope.h"
#include "ui/business/bookkeeping_feedback.h"
#include "ui/data/export_button.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/undo_offer.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvar {

namespace {

using Outcome = BookkeepingController::Outcome;

// Runs after UNDO. The arguments are taken by value because the coroutine outlives the call that
// started it; the two QPointers turn null if their objects are destroyed.
QCoro::Task<> restoreDeleted(QPointer<QWidget> window, QPointer<BookkeepingController> bookkeeping,
                             BookkeepingController::Deleted deleted)
{
    if (!bookkeeping)
        co_return;
    // Copied first: the next line moves the record away, and the message still needs its name.
    const QString name = deleted.name;
    const Outcome outcome = co_await bookkeeping->restore(std::move(deleted));
    // The window can close during the restore. By then the restore has finished, so only its
    // message is dropped.
    if (!window)
        co_return;
    if (outcome.ok())
        MessageBar::show(window, QStringLiteral("Restored ") + barName(name), MessageBar::Tone::success);
    else
        MessageBar::show(window, QStringLiteral("Not restored: ") + BookkeepingFeedback::reason(outcome),
                         MessageBar::Tone::error);
}

QCoro::Task<> deleteThenOfferUndo(QPointer<QWidget> window, QPointer<BookkeepingController> bookkeeping,
                                  QPointer<AccountScope> account, QCoro::Task<Outcome> change)
{
    const Outcome outcome = co_await std::move(change);
    // report() stands first so that it sees each outcome, even one that ends the coroutine here.
    // An outcome without a deleted record leaves nothing to restore, and the offer needs window,
    // controller and account alive.
    if (BookkeepingFeedback::report(window, outcome) || !outcome.deleted || !window || !bookkeeping || !account)
        co_return;
    BookkeepingController::Deleted deleted = *outcome.deleted;
    const QString name = deleted.name;
    // The lambda owns the record for as long as the offer keeps it. It isn't mutable, so its
    // captures are const and restoreDeleted() receives a copy.
    offerUndo(window, *account, name, [window, bookkeeping, deleted = std::move(deleted)]() {
        detached(restoreDeleted(window, bookkeeping, deleted), QStringLiteral("Restore failed: "));
    });
}

} // namespace

BookkeepingPanel::BookkeepingPanel(AppControllers &controllers, CardListModel *model, const Texts &texts,
                                   QWidget *parent)
    : QWidget(parent),
      m_controllers(controllers),
      m_bookkeeping(controllers.get<BookkeepingController>()),
      m_profile(controllers.get<ProfileController>()),
      m_model(model),
      m_body(new QStackedWidget(this))
{
    // The model is used at once, so it must not be null; as a child it is destroyed with the
    // panel.
    m_model->setParent(this);
    setAccessibleName(texts.listName);

    // The heading and the buttons share a row while it holds them; a narrow window puts the
    // buttons on a row of their own rather than cutting either.
    auto *top = m_top = new QGridLayout;
    top->setContentsMargins(20, 16, 20, 8);
    top->setHorizontalSpacing(12);
    top->setVerticalSpacing(10);
    m_heading = Ui::label(texts.heading, Theme::font(18, QFont::Bold, 1.2), Qt::white, this);
    m_heading->setObjectName(QStringLiteral("panelHeading"));
    m_heading->setAccessibleName(texts.heading);
    m_actionBox = new QWidget(this);
    m_actions = new QHBoxLayout(m_actionBox);
    m_actions->setContentsMargins(0, 0, 0, 0);
    m_actions->setSpacing(8);
    m_button = Ui::primaryButton(texts.button, m_actionBox);
    m_button->setIcon(Theme::icon(texts.buttonIcon, Qt::black));
    m_button->setIconSize(QSize(20, 20));
    m_button->setAutoDefault(false);
    m_actions->addWidget(m_button);
    // The first placement. The grid is still empty, which lets this call past the early return in
    // arrangeTop() although m_stacked is already false.
    arrangeTop(false);

    m_empty = Ui::label(texts.empty, Theme::font(15), Theme::color(0xFFFFFFFF, 0.54), m_body);
    m_empty->setObjectName(QStringLiteral("emptyListText"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(20, 0, 20, Theme::kNavigationClearance);
    m_body->addWidget(m_empty);

    m_list = new CardListView(m_body);
    m_list->setModel(m_model);
    m_list->setAccessibleName(texts.listName);
    m_list->setBottomClearance(Theme::kNavigationClearance);
    m_body->addWidget(m_list);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(m_body, 1);

    // refresh() is virtual, so a signal reaches a subclass's version, which a call from this
    // constructor would not. Until the first refresh the stack shows the page added first, the
    // empty text.
    connect(&m_bookkeeping, &BookkeepingController::changed, this, &BookkeepingPanel::refresh);
    connect(&m_profile, &ProfileController::changed, this, &BookkeepingPanel::refresh);
}

void BookkeepingPanel::addExportButton(DataExport::Kind kind)
{
    BusyButton *button = DataUi::exportButton(m_controllers, kind, QStringLiteral("EXPORT CSV"), m_actionBox);
    button->button()->setAutoDefault(false);
    // Inserting at the main button's own index puts the export button to its left and keeps the
    // main button last.
    m_actions->insertWidget(m_actions->indexOf(m_button), button);
    // The button box has just grown, so a row that fitted before may now have to be split.
    arrangeTop(width() < topRowWidth());
}

// The width the one-row form needs, taken from size hints and not from current positions, so the
// answer is the same in both forms and the layout can't flip back and forth. With a heading of 240
// and buttons of 260 it is 20 + 240 + 12 + 260 + 20 = 552: a panel 551 wide stacks, one 552 wide
// doesn't.
int BookkeepingPanel::topRowWidth() const
{
    const QMargins margins = m_top->contentsMargins();
    return margins.left() + m_heading->sizeHint().width() + m_top->horizontalSpacing()
        + m_actionBox->sizeHint().width() + margins.right();
}

void BookkeepingPanel::arrangeTop(bool stacked)
{
    // Resizes arrive in quick succession; only a change of form touches the layout.
    if (m_top->count() > 0 && stacked == m_stacked)
        return;
    m_stacked = stacked;
    // Removing a widget from a layout neither hides nor deletes it, so both can be placed again in
    // their new cells.
    m_top->removeWidget(m_heading);
    m_top->removeWidget(m_actionBox);
    m_top->addWidget(m_heading, 0, 0);
    if (stacked) {
        m_top->addWidget(m_actionBox, 1, 0, Qt::AlignLeft);
        m_top->setColumnStretch(1, 0);
    } else {
        m_top->addWidget(m_actionBox, 0, 1, Qt::AlignRight);
    }
    // In both forms the heading's column takes the spare width, which pushes the buttons to the
    // right edge in the one-row form.
    m_top->setColumnStretch(0, 1);
}

void BookkeepingPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeTop(width() < topRowWidth());
}

bool BookkeepingPanel::isShowingEmptyText() const { return m_body->currentWidget() == m_empty; }

void BookkeepingPanel::refresh()
{
    // Must come before the row count is read, so that the page is chosen for the new list and not
    // the old one.
    m_list->syncKeepingPlace();
    m_body->setCurrentWidget(m_model->rowCount() == 0 ? static_cast<QWidget *>(m_empty) : m_list);
}

void BookkeepingPanel::deleteWithUndo(QCoro::Task<BookkeepingController::Outcome> change)
{
    // window() is read now, while the panel still exists; the coroutine is given no pointer to the
    // panel itself.
    detached(deleteThenOfferUndo(window(), &m_bookkeeping, &m_controllers.account(), std::move(change)),
             QStringLiteral("Bookkeeping change failed: "));
}

} // namespace tolvar
