#pragma once

#include "ui/business/bookkeeping_panel.h"

namespace tolvar {

class ExpenseListModel;
class ModalOverlay;
struct Expense;

// "Expenses": one card per expense in the controller's order, with "View receipt" where one is
// attached and "Delete"; "LOG EXPENSE" opens the dialog. Expenses are logged and deleted, never
// edited; Delete takes effect at once, without a question.
class ExpensesPanel : public BookkeepingPanel
{
    Q_OBJECT

public:
    explicit ExpensesPanel(AppControllers &controllers, QWidget *parent = nullptr);

    ExpenseListModel *model() const { return m_model; }

    ModalOverlay *_showExpenseCreator();
    // The receipt of an expense: the one the record carries, else fetched with the expense.
    ModalOverlay *_showReceiptPreview(const Expense &expense);

protected:
    void refresh() override;

private:
    void showReceipt(int row);
    void deleteExpense(int row);

    ExpenseListModel *m_model;
};

} // namespace tolvar
