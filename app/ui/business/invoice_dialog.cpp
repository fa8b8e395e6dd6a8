/*
 * Collects an invoice in form fields and in m_items, and hands both to the bookkeeping controller
 * on save. Typed items and pulled work logs are appended to m_items and the remove buttons take
 * entries out; each of these changes then calls rebuildItems(), which makes the row widgets anew,
 * updates the total and renews the tab order. A chosen client only fills the fields, with its
 * stored address kept beside the shown one so that an edit can be told from an untouched address.
 * save() checks name and items and passes the number through InvoiceNumberPrompt before anything
 * is committed.
 */
#include "ui/business/invoice_dialog.h"

#include "core/app_controllers.h"
#include "core/backend/decimal.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/money_text.h"
#include "core/profile/postal_address.h"
#include "core/platform/clock.h"
#include "core/profile/profile_controller.h"
#include "core/timetracking/work_logs_controller.h"
#include "ui/business/bookkeeping_form.h"
#include "ui/business/invoice_number_prompt.h"
#include "ui/business/work_log_pull_model.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QAbstractListModel>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvar {

namespace {

constexpr int kPullRowsShown = 5;

const QString kDefaultNotes = QStringLiteral("Bank Details: IBAN ...\nThank you for your business!");

// A label above a control, as the text fields have.
QWidget *labelled(const QString &label, QWidget *control, QWidget *parent)
{
    // The box takes the control over as its child, so callers may create the control without a
    // parent, as the constructor does for the combo box and both text edits.
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *text = Ui::label(Ui::literal(label), Theme::font(12), Theme::color(0xFFFFFFFF, 0.7), box);
    text->setBuddy(control);
    control->setParent(box);
    control->setAccessibleName(label);
    layout->addWidget(text);
    layout->addWidget(control);
    return box;
}

// A stored address as the lines the invoice prints, empty lines left out.
QString addressLines(const std::optional<QString> &stored)
{
    if (!stored || stored->isEmpty())
        return {};
    QStringList lines;
    for (const QString &line : PostalAddress::fromText(stored).issuerLines())
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    return lines.join(QLatin1Char('\n'));
}

// The saved clients' names for the dropdown, in the controller's order.
class ClientNameModel : public QAbstractListModel
{
public:
    // Keeps the same order as the dialog's m_clients; chooseClient() relies on that when it uses
    // the combo box index to look a client up.
    ClientNameModel(QList<Client> clients, QObject *parent) : QAbstractListModel(parent), m_clients(std::move(clients)) {}

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_clients.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_clients.size())
            return {};
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::AccessibleTextRole)
            return m_clients[index.row()].name;
        return {};
    }

private:
    QList<Client> m_clients;
};

} // namespace

// Currency and clients are copied here and not read again, so a later change in the controllers
// leaves the open dialog's client indexes and currency sign as they are.
InvoiceDialog::InvoiceDialog(AppControllers &controllers, QWidget *parent)
    : BookkeepingDialog(controllers, QStringLiteral("GENERATE CUSTOM INVOICE"), QStringLiteral("SAVE"), parent),
      m_currency(controllers.get<ProfileController>().currency()),
      m_clients(controllers.get<BookkeepingController>().clients())
{
    setObjectName(QStringLiteral("invoiceDialog"));
    QWidget *body = bodyWidget();
    const std::shared_ptr<Clock> clock = controllers.services().clock;
    const QDateTime now = clock ? clock->now() : QDateTime::currentDateTime();

    if (!m_clients.isEmpty()) {
        m_savedClients = new QComboBox;
        m_savedClients->setFont(Theme::font(15));
        m_savedClients->setPlaceholderText(QStringLiteral("Select Saved Client (Optional)"));
        // A directory of tens of thousands: the names are read only for the rows on screen,
        // and the width does not come from measuring every one of them.
        m_savedClients->setModel(new ClientNameModel(m_clients, m_savedClients));
        m_savedClients->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_savedClients->setMinimumContentsLength(16);
        if (auto *popup = qobject_cast<QListView *>(m_savedClients->view()))
            popup->setUniformItemSizes(true);
        // Giving the combo box a model selects its first entry; -1 undoes that, so the placeholder
        // shows and no client looks chosen while the fields are still empty.
        m_savedClients->setCurrentIndex(-1);
        Ui::keepPopupInWindow(m_savedClients);
        bodyLayout()->addWidget(labelled(QStringLiteral("Select Saved Client (Optional)"), m_savedClients, body));
        // activated comes only from the user's choice, also when the same client is picked again,
        // which then fills the fields anew. The reset to -1 above does not trigger it.
        connect(m_savedClients, &QComboBox::activated, this, &InvoiceDialog::chooseClient);
    }

    m_number = new TextField(QStringLiteral("Invoice Number"), body);
    m_number->setText(controllers.get<BookkeepingController>().suggestedInvoiceNumber(now.date().year()));
    m_clientName = new TextField(QStringLiteral("Client Name"), body);
    m_clientEmail = new TextField(QStringLiteral("Client Email"), body);
    m_tax = BookkeepingForm::numberField(QStringLiteral("Tax Rate (%)"), body);
    m_tax->setText(QStringLiteral("21"));
    actOnEnter({m_number->edit(), m_clientName->edit(), m_clientEmail->edit(), m_tax->edit()});
    // The address in lines, as the invoice prints it; Enter starts a new line.
    m_clientAddress = new QPlainTextEdit;
    m_clientAddress->setFont(Theme::font(15));
    m_clientAddress->setTabChangesFocus(true);
    m_clientAddress->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Three and a half lines of text plus both document margins and a fixed allowance: with a line
    // spacing of 20 and a margin of 4 that is 60 + 10 + 8 + 18 = 96 pixels.
    const int addressLine = QFontMetrics(m_clientAddress->font()).lineSpacing();
    m_clientAddress->setFixedHeight(3 * addressLine + addressLine / 2
                                    + 2 * int(m_clientAddress->document()->documentMargin()) + 2 * 8 + 2);
    m_clientAddress->installEventFilter(this);
    bodyLayout()->addWidget(m_number);
    bodyLayout()->addWidget(m_clientName);
    bodyLayout()->addWidget(m_clientEmail);
    bodyLayout()->addWidget(labelled(QStringLiteral("Client Address"), m_clientAddress, body));
    bodyLayout()->addWidget(m_tax);

    bodyLayout()->addWidget(BookkeepingForm::sectionHeading(QStringLiteral("INVOICE LINE ITEMS"), body));
    m_itemRows = new QWidget(body);
    m_itemRows->setObjectName(QStringLiteral("lineItems"));
    m_itemLayout = new QVBoxLayout(m_itemRows);
    m_itemLayout->setContentsMargins(0, 0, 0, 0);
    m_itemLayout->setSpacing(6);
    bodyLayout()->addWidget(m_itemRows);

    // The new item's fields in a shaded box.
    auto *itemBox = new QFrame(body);
    itemBox->setObjectName(QStringLiteral("newItemBox"));
    itemBox->setStyleSheet(QStringLiteral("QFrame#newItemBox { background: %1; border-radius: 10px; }")
                               .arg(Theme::css(0xFFFFFFFF, 0.05)));
    auto *itemLayout = new QVBoxLayout(itemBox);
    itemLayout->setContentsMargins(12, 12, 12, 12);
    itemLayout->setSpacing(10);
    m_itemDescription = new TextField(QStringLiteral("Item/Service Description"), itemBox);
    itemLayout->addWidget(m_itemDescription);
    auto *numbers = new QHBoxLayout;
    numbers->setSpacing(12);
    m_itemHours = BookkeepingForm::numberField(QStringLiteral("Hours"), itemBox);
    m_itemRate = BookkeepingForm::numberField(QStringLiteral("Rate"), itemBox);
    numbers->addWidget(m_itemHours, 1);
    numbers->addWidget(m_itemRate, 1);
    itemLayout->addLayout(numbers);
    m_addItem = Ui::primaryButton(QStringLiteral("ADD ITEM"), itemBox);
    m_addItem->setAutoDefault(false);
    itemLayout->addWidget(m_addItem);
    bodyLayout()->addWidget(itemBox);
    connect(m_addItem, &QPushButton::clicked, this, &InvoiceDialog::addItem);
    // Enter in any of the three fields goes through the button, so keyboard and mouse share one
    // path into addItem(). The cleared fields and the focus it leaves behind let items be typed
    // one after another.
    for (TextField *field : {m_itemDescription, m_itemHours, m_itemRate})
        connect(field->edit(), &QLineEdit::returnPressed, m_addItem, &QPushButton::click);

    // Pull Hours From Logs: collapsed at first; its list is made when it first opens.
    if (!controllers.get<WorkLogsController>().logs().empty()) {
        // With no logs at this moment m_pullToggle and m_pullHolder stay nullptr for the life of
        // the dialog. togglePull() can use both unchecked because only this button's signal calls
        // it.
        m_pullToggle = new QToolButton(body);
        m_pullToggle->setObjectName(QStringLiteral("pullToggle"));
        m_pullToggle->setText(QStringLiteral("Pull Hours From Logs"));
        m_pullToggle->setAccessibleName(QStringLiteral("Pull Hours From Logs"));
        m_pullToggle->setCheckable(true);
        m_pullToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_pullToggle->setIcon(Theme::icon(QStringLiteral("expand_more"), Theme::color(Theme::kAccent)));
        m_pullToggle->setIconSize(QSize(22, 22));
        m_pullToggle->setFont(Theme::font(14, QFont::Bold));
        m_pullToggle->setCursor(Qt::PointingHandCursor);
        m_pullToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_pullToggle->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: transparent; border: none;"
                                                   " padding: 6px 0; text-align: left; }"
                                                   "QToolButton:focus { border-bottom: 1px solid %1; }")
                                        .arg(Theme::css(Theme::kAccent)));
        bodyLayout()->addWidget(m_pullToggle);
        m_pullHolder = new QWidget(body);
        auto *holderLayout = new QVBoxLayout(m_pullHolder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        m_pullHolder->hide();
        bodyLayout()->addWidget(m_pullHolder);
        connect(m_pullToggle, &QToolButton::toggled, this, &InvoiceDialog::togglePull);
    }

    m_notes = new QPlainTextEdit;
    m_notes->setFont(Theme::font(15));
    m_notes->setTabChangesFocus(true);
    m_notes->setPlainText(kDefaultNotes);
    m_notes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int lines = 2 * QFontMetrics(m_notes->font()).lineSpacing();
    m_notes->setFixedHeight(lines + 2 * int(m_notes->document()->documentMargin()) + 2 * 8 + 2);
    m_notes->installEventFilter(this);
    bodyLayout()->addWidget(labelled(QStringLiteral("Payment Info & Notes"), m_notes, body));

    m_total = Ui::label(QString(), Theme::font(17, QFont::Bold), Theme::color(Theme::kGreenAccent), this);
    m_total->setObjectName(QStringLiteral("invoiceTotal"));
    // Under the scrolling fields, above the buttons: the total stays in view as items are added.
    if (auto *card = qobject_cast<QVBoxLayout *>(layout()))
        card->insertWidget(card->indexOf(scrollArea()) + 1, m_total);
    else
        bodyLayout()->addWidget(m_total);

    // The total follows the tax rate as it is typed.
    connect(m_tax, &TextField::textChanged, this, &InvoiceDialog::updateTotal);
    // Makes no rows yet, but hides the empty item area and writes the first total. It needs
    // m_itemRows, m_tax and m_total, so it must stay after all three are made; the starting tax
    // rate was set before its signal was connected and has updated nothing.
    rebuildItems();
    // m_savedClients is nullptr in this list when there are no saved clients. The line items are
    // not among these widgets; extraState() supplies them.
    watch({m_savedClients, m_number, m_clientName, m_clientEmail, m_clientAddress, m_tax, m_itemDescription, m_itemHours,
           m_itemRate, m_notes});
}

QVariantList InvoiceDialog::extraState() const
{
    QVariantList items;
    // The explicit QVariant keeps each item as one nested list; without it the << of QVariantList
    // would append the four values loosely to the outer list.
    for (const InvoiceLineItem &item : m_items)
        items << QVariant(QVariantList{item.description, item.hours, item.rate, item.amount});
    return items;
}

// Uses each item's stored amount and does not multiply hours by rate again, so an item pulled from
// a log counts with the amount the pull model gave it.
double InvoiceDialog::calculateSubtotal() const
{
    double subtotal = 0;
    for (const InvoiceLineItem &item : m_items)
        subtotal += item.amount;
    return subtotal;
}

double InvoiceDialog::calculateTotal() const
{
    // Items of 100 and 50 with 21 in the tax field give 150 + 21 * 150 / 100 = 181.5; with no
    // items the result is 0 whatever the tax.
    const double subtotal = calculateSubtotal();
    const double tax = BookkeepingForm::readNumber(m_tax->text());
    return subtotal + (tax * subtotal) / 100;
}

void InvoiceDialog::updateTotal()
{
    m_total->setText(QStringLiteral("Total Amount: ") + moneyText(m_currency, calculateTotal()));
    m_total->setAccessibleName(m_total->text());
}

// Overwrites whatever was typed in the name, e-mail and address fields, also with empty text where
// the client has no such value. The fields stay editable, and the saved client itself is not
// changed.
void InvoiceDialog::chooseClient(int index)
{
    if (index < 0 || index >= m_clients.size())
        return;
    // The address is shown in lines; left as shown, the invoice keeps it as the client stores
    // it (for a client of this program, the JSON of its parts).
    const Client &client = m_clients[index];
    m_clientName->setText(client.name);
    m_clientEmail->setText(client.email.value_or(QString()));
    // The pair that clientAddressText() works with: the stored form to send and the lines the user
    // sees. Both must be set together, or an untouched address would go out in the wrong form.
    m_chosenAddress = client.address.value_or(QString());
    m_chosenAddressLines = addressLines(client.address);
    m_clientAddress->setPlainText(m_chosenAddressLines);
    updateTotal();
}

// Only the description is required. Hours or a rate that cannot be read count as 0, so the item is
// then added with an amount of 0.
void InvoiceDialog::addItem()
{
    const QString description = m_itemDescription->text();
    if (description.isEmpty()) {
        m_itemDescription->edit()->setFocus(Qt::OtherFocusReason);
        return;
    }
    InvoiceLineItem item;
    item.description = description;
    item.hours = BookkeepingForm::readNumber(m_itemHours->text());
    item.rate = BookkeepingForm::readNumber(m_itemRate->text());
    // 2.5 hours at 40 give 100. The amount is fixed here, and the totals use it from then on.
    item.amount = item.hours * item.rate;
    m_items.append(item);
    for (TextField *field : {m_itemDescription, m_itemHours, m_itemRate})
        field->setText(QString());
    rebuildItems();
    m_itemDescription->edit()->setFocus(Qt::OtherFocusReason);
}

// Can be called before the section was first opened; there is no model then and nothing happens. A
// row for which the model gives no item is skipped too.
void InvoiceDialog::pullLog(int row)
{
    if (!m_pullModel)
        return;
    // The log is left as it is; the same log can be pulled again.
    if (const std::optional<InvoiceLineItem> item = m_pullModel->lineItem(row)) {
        m_items.append(*item);
        rebuildItems();
    }
}

void InvoiceDialog::removeItem(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items.removeAt(index);
    rebuildItems();
    // The keyboard stays in the list: on the row that took this one's place, else the next field.
    const auto buttons = m_itemRows->findChildren<QToolButton *>(QStringLiteral("removeItem"));
    // The wanted index is the removed one, capped at the last item. Removing index 2 of three
    // items leaves two, and min(2, 1) = 1 picks the new last row; after the only item is removed
    // no button matches.
    QToolButton *next = nullptr;
    for (QToolButton *button : buttons)
        if (button->property("itemIndex").toInt() == qMin(index, int(m_items.size()) - 1))
            next = button;
    if (next)
        next->setFocus(Qt::OtherFocusReason);
    else
        m_itemDescription->edit()->setFocus(Qt::OtherFocusReason);
}

// Rebuilds all rows instead of patching one, because each remove button holds the index its item
// had when the row was made. A change to m_items has to be followed by this call, or a button
// could remove the wrong item.
void InvoiceDialog::rebuildItems()
{
    // Later: the remove button that was pressed may be what asked for this.
    for (QWidget *old : m_itemRows->findChildren<QWidget *>(QStringLiteral("lineItemRow"), Qt::FindDirectChildrenOnly)) {
        // Nameless from now on, so nothing finds them as current rows before they are gone.
        for (QToolButton *button : old->findChildren<QToolButton *>())
            button->setObjectName(QString());
        old->setObjectName(QString());
        // deleteLater() leaves the row alive until control returns to the event loop, so it is
        // hidden and taken out of the layout now and does not show beside the new rows.
        old->hide();
        m_itemLayout->removeWidget(old);
        old->deleteLater();
    }
    for (int i = 0; i < m_items.size(); ++i) {
        const InvoiceLineItem &item = m_items[i];
        auto *row = new QWidget(m_itemRows);
        row->setObjectName(QStringLiteral("lineItemRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = Ui::label(item.description, Theme::font(14, QFont::Bold), Qt::white, row);
        title->setWordWrap(true);
        auto *subtitle = Ui::label(TolvarDecimal::text(item.hours) + QStringLiteral(" hrs @ ") + m_currency
                                       + TolvarDecimal::text(item.rate) + QStringLiteral("/h"),
                                   Theme::font(12), Theme::color(0xFFFFFFFF, 0.6), row);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        layout->addLayout(texts, 1);
        auto *amount = Ui::label(moneyText(m_currency, item.amount), Theme::font(14, QFont::Bold), Qt::white, row);
        layout->addWidget(amount);
        const QString removeName =
            item.description.isEmpty() ? QStringLiteral("Remove item") : QStringLiteral("Remove ") + item.description;
        auto *remove = Ui::iconButton(QStringLiteral("remove_circle_outline"), Theme::color(Theme::kRedAccent), 22,
                                      removeName, row);
        remove->setObjectName(QStringLiteral("removeItem"));
        remove->setProperty("itemIndex", i);
        layout->addWidget(remove);
        // A captured index is enough, since the next change to the list replaces the button
        // together with its lambda.
        connect(remove, &QToolButton::clicked, this, [this, i]() { removeItem(i); });
        m_itemLayout->addWidget(row);
    }
    m_itemRows->setVisible(!m_items.isEmpty());
    updateTotal();
    orderTabs(); // the new rows' remove buttons
}

// The model and the list are made on the first opening only and kept afterwards; closing and
// reopening the section just hides and shows their holder.
void InvoiceDialog::togglePull(bool open)
{
    m_pullToggle->setIcon(Theme::icon(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                      Theme::color(Theme::kAccent)));
    if (open && !m_pullList) {
        const WorkLogsController &logs = m_controllers.get<WorkLogsController>();
        m_pullModel = new WorkLogPullModel(logs, this);
        m_pullList = new CardListView(m_pullHolder);
        m_pullList->setObjectName(QStringLiteral("pullList"));
        m_pullList->setAccessibleName(QStringLiteral("Work logs to pull"));
        m_pullList->cardDelegate()->setAvatarVisible(false);
        m_pullList->cardDelegate()->setSubtitleLines(1);
        m_pullList->cardDelegate()->setActions({CardAction{QStringLiteral("add"), QString(), QStringLiteral("Add"),
                                                           Theme::color(Theme::kAccent), 0, QStringLiteral("Add")}});
        m_pullList->setModel(m_pullModel);
        const int rowHeight = m_pullList->cardDelegate()->sizeHint(QStyleOptionViewItem(), QModelIndex()).height();
        // With 3 logs the list is 3 rows high; with 10,000 it is 5 rows high and the rest is
        // reached by scrolling inside it.
        m_pullList->setFixedHeight(rowHeight * qMin(kPullRowsShown, m_pullModel->rowCount()) + 4);
        m_pullHolder->layout()->addWidget(m_pullList);
        connect(m_pullList, &CardListView::actionTriggered, this,
                [this](const QModelIndex &index, const QString &) { pullLog(index.row()); });
        connect(m_pullList, &CardListView::rowActivated, this, [this](const QModelIndex &index) { pullLog(index.row()); });
        // A reload of the logs while the dialog is open replaces the rows.
        connect(&logs, &WorkLogsController::changed, m_pullList, &CardListView::syncKeepingPlace);
        orderTabs();
    }
    m_pullHolder->setVisible(open);
    // Having the dialog as context drops the delayed call if the dialog is destroyed before the
    // timer fires.
    if (open) {
        // The rows open below the fold; bring them into view once the layout has placed them.
        QTimer::singleShot(0, this, [this]() { scrollArea()->ensureWidgetVisible(m_pullHolder, 0, 0); });
    }
}

// Sees the key presses of the two multi-line boxes before they do. Returning true keeps the press
// from the box, so Ctrl+Enter saves without adding a line.
bool InvoiceDialog::eventFilter(QObject *watched, QEvent *event)
{
    // In the notes and the address Enter starts a new line; Ctrl+Enter saves.
    if ((watched == m_notes || watched == m_clientAddress) && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            saveButton()->click();
            return true;
        }
    }
    return BookkeepingDialog::eventFilter(watched, event);
}

// Compares texts instead of tracking edits: an address changed and then typed back counts as
// untouched, and the stored form is sent. Without a chosen client both remembered texts are empty,
// so an empty field gives an empty address.
QString InvoiceDialog::clientAddressText() const
{
    const QString shown = m_clientAddress->toPlainText();
    return shown == m_chosenAddressLines ? m_chosenAddress : shown;
}

// Stops at the first gap, name before items, and moves the focus there. Past both checks the
// number lookup decides whether the invoice goes out now or after an answer.
void InvoiceDialog::save()
{
    // Nothing else is checked: number, e-mail, address and notes may be empty; texts are
    // taken as typed.
    if (m_clientName->text().isEmpty()) {
        m_clientName->edit()->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (m_items.isEmpty()) {
        m_itemDescription->edit()->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A number another invoice already carries is sent only once the user says so.
    InvoiceNumberPrompt::saveUnlessTaken(this, m_controllers.get<BookkeepingController>(), m_number->text(),
                                         m_clientName->text(), [this]() {
        // Reads the fields when it runs, which may be after the question, and sends the unrounded
        // total along with the items and the rate.
        commit(m_controllers.get<BookkeepingController>().addInvoice(
            m_number->text(), m_clientName->text(), m_clientEmail->text(), clientAddressText(), m_items,
            BookkeepingForm::readNumber(m_tax->text()), calculateTotal(), m_notes->toPlainText()));
    });
}

} // namespace tolvar
