/*
 * Shows the logged expenses as cards and leads to the expense dialog, the receipt preview or a
 * deletion. The constructor hands the base panel a model that knows the currency, then sets up the
 * actions and handlers. Handlers pass on a row number, and showReceipt() and deleteExpense() look
 * the expense up again, so a row without one has no effect.
 */
#include "ui/business/expenses_panel.h"

#include "core/app_controllers.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/profile/profile_controller.h"
#include "ui/business/bookkeeping_list_models.h"
#include "ui/business/expense_dialog.h"
#include "ui/business/receipt_preview.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/theme.h"

#include <QPushButton>

namespace tolvar {

ExpensesPanel::ExpensesPanel(AppControllers &controllers, QWidget *parent)
    : BookkeepingPanel(controllers,
                       new ExpenseListModel(controllers.get<BookkeepingController>(),
                                            controllers.get<ProfileController>().currency()),
                       {QStringLiteral("BUSINESS EXPENSES"), QStringLiteral("LOG EXPENSE"), QStringLiteral("add"),
                        QStringLiteral("No expenses logged. Tap log expense to begin!"), QStringLiteral("Expenses")},
                       parent)
{
    setObjectName(QStringLiteral("expensesPanel"));
    addExportButton(DataExport::Kind::expenses);
    // Valid because the initialiser above gave the base this very model type. refresh() uses the
    // pointer, so it must be set before the call at the end.
    m_model = static_cast<ExpenseListModel *>(list()->model());
    list()->cardDelegate()->setSubtitleLines(1);
    list()->cardDelegate()->setActions(
        {CardAction{QStringLiteral("receipt"), QStringLiteral("image"), QStringLiteral("View receipt"),
                    Theme::color(Theme::kAccent)},
         CardAction{QStringLiteral("delete"), QStringLiteral("delete"), QStringLiteral("Delete"),
                    Theme::color(Theme::kRedAccent), Qt::Key_Delete}});

    connect(addButton(), &QPushButton::clicked, this, &ExpensesPanel::_showExpenseCreator);
    connect(list(), &CardListView::rowActivated, this, [this](const QModelIndex &index) { showReceipt(index.row()); });
    // The strings compared here must stay equal to the action ids set above.
    connect(list(), &CardListView::actionTriggered, this, [this](const QModelIndex &index, const QString &action) {
        if (action == QLatin1String("receipt"))
            showReceipt(index.row());
        else if (action == QLatin1String("delete"))
            deleteExpense(index.row());
    });
    refresh();
}

// The currency goes to the model first, so the base refresh already works with the current one
// after a profile change.
void ExpensesPanel::refresh()
{
    m_model->setCurrency(m_profile.currency());
    BookkeepingPanel::refresh();
}

ModalOverlay *ExpensesPanel::_showExpenseCreator()
{
    return BookkeepingDialog::open(this, new ExpenseDialog(m_controllers), 520);
}

ModalOverlay *ExpensesPanel::_showReceiptPreview(const Expense &expense)
{
    return ReceiptPreview::open(this, m_bookkeeping.images(), expense);
}

// Serves both the action and the activation of a card; on a card without a receipt either one does
// nothing.
void ExpensesPanel::showReceipt(int row)
{
    const Expense *expense = m_model->expense(row);
    if (expense && ExpenseListModel::hasReceipt(*expense))
        _showReceiptPreview(*expense);
}

void ExpensesPanel::deleteExpense(int row)
{
    const Expense *expense = m_model->expense(row);
    if (!expense)
        return;
    deleteWithUndo(m_bookkeeping.deleteExpense(expense->id));
}

} // namespace tolvar
