/*
 * Collects one expense in a form and hands it to the bookkeeping controller. The constructor
 * builds the fields, registers them with the base dialog and connects the receipt button;
 * pickReceipt() then runs as a coroutine beside the open form and leaves its result in m_receipt.
 * save() checks the two required fields and passes the controller's task to commit(). The dialog
 * can be destroyed while the picker is open, so the coroutine checks for that before it touches a
 * member again.
 */
#include "ui/business/expense_dialog.h"

#include "core/app_controllers.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/detached.h"
#include "core/profile/profile_controller.h"
#include "ui/business/bookkeeping_form.h"
#include "ui/business/record_image_view.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvar {

namespace {

constexpr int kPreviewHeight = 100;
const QSize kPreviewWithin(1200, 1200);

} // namespace

// The order is that of the dropdown, and the first key is the one preselected. The key, not the
// label, goes to the controller with the expense.
const QStringList &ExpenseDialog::categoryKeys()
{
    static const QStringList keys = {QStringLiteral("Office"), QStringLiteral("Travel"), QStringLiteral("Software"),
                                     QStringLiteral("Hardware"), QStringLiteral("Other")};
    return keys;
}

// A key without a label is shown as it is: "Travel" gives "Travel & Gas", while "Food" would give
// "Food".
QString ExpenseDialog::categoryLabel(const QString &key)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("Office"), QStringLiteral("Office Supplies & Software")},
        {QStringLiteral("Travel"), QStringLiteral("Travel & Gas")},
        {QStringLiteral("Software"), QStringLiteral("Software & Tools")},
        {QStringLiteral("Hardware"), QStringLiteral("Hardware & Equipment")},
        {QStringLiteral("Other"), QStringLiteral("Other Categories")},
    };
    return labels.value(key, key);
}

ExpenseDialog::ExpenseDialog(AppControllers &controllers, QWidget *parent)
    : BookkeepingDialog(controllers, QStringLiteral("LOG NEW EXPENSE"), QStringLiteral("LOG EXPENSE"), parent)
{
    setObjectName(QStringLiteral("expenseDialog"));
    QWidget *body = bodyWidget();
    // Read once for the label of the amount field; a currency changed later does not reach a
    // dialog that is already open.
    const QString currency = controllers.get<ProfileController>().currency();

    m_description = new TextField(QStringLiteral("Expense Description"), body);
    bodyLayout()->addWidget(m_description);

    auto *categoryBox = new QWidget(body);
    auto *categoryLayout = new QVBoxLayout(categoryBox);
    categoryLayout->setContentsMargins(0, 0, 0, 0);
    categoryLayout->setSpacing(4);
    auto *categoryLabel = Ui::label(QStringLiteral("Category"), Theme::font(12), Theme::color(0xFFFFFFFF, 0.7), categoryBox);
    m_category = new QComboBox(categoryBox);
    m_category->setAccessibleName(QStringLiteral("Category"));
    m_category->setFont(Theme::font(15));
    // The key travels as the item's data, and category() reads it from there, so a label can be
    // reworded without changing what is saved.
    for (const QString &key : categoryKeys())
        m_category->addItem(ExpenseDialog::categoryLabel(key), key);
    m_category->setCurrentIndex(0);
    categoryLabel->setBuddy(m_category);
    categoryLayout->addWidget(categoryLabel);
    categoryLayout->addWidget(m_category);
    bodyLayout()->addWidget(categoryBox);

    m_amount = BookkeepingForm::numberField(QStringLiteral("Gross Amount (") + currency + QStringLiteral(")"), body);
    m_tax = BookkeepingForm::numberField(QStringLiteral("Included Tax (%)"), body);
    m_tax->setText(QStringLiteral("21"));
    bodyLayout()->addWidget(m_amount);
    bodyLayout()->addWidget(m_tax);

    m_preview = new RecordImageView(RecordImageView::Fit::crop, RecordImageView::Shape::rounded,
                                    QStringLiteral("Receipt"), body);
    m_preview->setFixedHeight(kPreviewHeight);
    m_preview->hide(); // until a receipt is attached
    bodyLayout()->addWidget(m_preview);

    m_addReceipt = Ui::outlinedButton(QStringLiteral("ADD RECEIPT"), body);
    m_addReceipt->setIcon(Theme::icon(QStringLiteral("photo_camera"), Theme::color(Theme::kAccent)));
    m_addReceipt->setIconSize(QSize(20, 20));
    bodyLayout()->addWidget(m_addReceipt);

    actOnEnter({m_description->edit(), m_amount->edit(), m_tax->edit()});
    watch({m_description, m_category, m_amount, m_tax});
    // While a pick is running, further clicks are dropped, so two pickers cannot compete for
    // m_receipt. The coroutine sets the flag before it first suspends.
    connect(m_addReceipt, &QPushButton::clicked, this, [this]() {
        if (!m_picking)
            detached(pickReceipt(), QStringLiteral("Receipt attachment failed: "));
    });
}

QString ExpenseDialog::category() const
{
    // Without a selected item the data is invalid and converts to an empty string, which falls
    // back to "Office".
    const QString key = m_category->currentData().toString();
    return key.isEmpty() ? QStringLiteral("Office") : key;
}

// The receipt sits in none of the watched fields, so it is reported here; no receipt reads as an
// empty string.
QVariantList ExpenseDialog::extraState() const { return {m_receipt.value_or(QString())}; }

// The description is checked first, so it gets the focus when both fields are empty. The tax has
// no such check and goes to readNumber() even when empty.
void ExpenseDialog::save()
{
    // Texts are taken as typed, not trimmed.
    if (m_description->text().isEmpty()) {
        m_description->edit()->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (m_amount->text().isEmpty()) {
        m_amount->edit()->setFocus(Qt::OtherFocusReason);
        return;
    }
    commit(m_controllers.get<BookkeepingController>().addExpense(
        m_description->text(), category(), m_receipt, BookkeepingForm::readNumber(m_amount->text()),
        BookkeepingForm::readNumber(m_tax->text())));
}

QCoro::Task<> ExpenseDialog::pickReceipt()
{
    QPointer<ExpenseDialog> self(this);
    m_picking = true;
    try {
        std::optional<RecordImage::Picked> picked =
            co_await BookkeepingForm::pickImage(m_controllers.services().filePicker, kPreviewWithin);
        // Without a picked image nothing changes, and a receipt attached earlier stays.
        if (self && picked) {
            // A second receipt replaces the first.
            m_receipt = std::move(picked->base64);
            m_preview->setImage(std::move(picked->preview));
            m_preview->show();
            // The dialog grows with the preview; where the window is too short for that, the
            // preview and "ADD RECEIPT" are scrolled into view once it has.
            QTimer::singleShot(100, this, [this]() { scrollArea()->ensureWidgetVisible(m_addReceipt, 0, 8); });
        }
    } catch (...) {
        BookkeepingForm::reportPickFailure(self, QStringLiteral("Receipt attachment failed: "));
    }
    // Placed after the catch so that success, an empty pick and a failure all release the button;
    // otherwise it would stay dead until the dialog is reopened.
    if (self)
        m_picking = false;
}

} // namespace tolvar
