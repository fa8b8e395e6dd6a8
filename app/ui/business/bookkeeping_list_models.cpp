/*
 * Presents the controller's clients, expenses and invoices as cards. The models keep no copy of
 * the records: row counts, revisions and records are read from the controller on demand, and
 * present() builds a fresh CardRow from whatever the row holds at that moment. Client logos may
 * still be loading then, so the row is noted in m_waiting and presented again when RecordImages
 * reports the logo ready. The currency belongs to the expense and invoice models, not to the
 * records, so changing it reloads their cards.
 */
#include "ui/business/bookkeeping_list_models.h"

#include "core/backend/decimal.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/money_text.h"
#include "core/profile/postal_address.h"
#include "ui/widgets/theme.h"

#include <QPixmap>

namespace tolvar {

namespace {

// Between a replacement of a list and the model's sync() the rows may not match; never read
// past the end.
// A field that opens a direction embedding or override (U+202A…U+202E, U+2066…U+2068) and
// never closes it would turn the fields after it on the same line around; close what it left
// open, so each field reads as stored and no further.
QString closedDirections(QString text)
{
    // Two counters, because U+202C ends embeddings and overrides while U+2069 ends isolates. A
    // closer counts only while something is open, so a stray one cannot cancel an opener that
    // comes later.
    int embeddings = 0;
    int isolates = 0;
    for (const QChar c : std::as_const(text)) {
        const char16_t u = c.unicode();
        if (u == 0x202A || u == 0x202B || u == 0x202D || u == 0x202E)
            ++embeddings;
        else if (u == 0x202C && embeddings > 0)
            --embeddings;
        else if (u >= 0x2066 && u <= 0x2068)
            ++isolates;
        else if (u == 0x2069 && isolates > 0)
            --isolates;
    }
    // Text with one unclosed U+202E ends with embeddings at 1 and gains one U+202C; balanced text
    // gains two empty strings and stays as it was.
    text += QString(embeddings, QChar(0x202C));
    text += QString(isolates, QChar(0x2069));
    return text;
}

// Gives null for a negative row or one past the end, which callers must check. The pointer leads
// into the list itself, so it must not be kept across a change of that list.
template <typename Record>
const Record *recordAt(const QList<Record> &list, int row)
{
    return row >= 0 && row < list.size() ? &list[row] : nullptr;
}

// Logos are decoded for the 40-unit avatar disc, sharp on a screen at twice the density.
constexpr int kAvatarSide = 80;
// 320 by 320, four times the disc's side: a large 4:1 logo fitted into it is 320 by 80, so its
// short side still fills the disc without being enlarged.
const QSize kAvatarWithin(4 * kAvatarSide, 4 * kAvatarSide);

// The middle square of a decoded logo, at the disc's size.
QPixmap avatarOf(const QImage &decoded)
{
    // Expanding makes the shorter side 80 and lets the longer one overshoot, so no gap is left in
    // the square: 320 by 160 becomes 160 by 80.
    const QImage filled =
        decoded.scaled(kAvatarSide, kAvatarSide, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Cuts the overshoot equally from both ends; at 160 by 80 the copy starts at x = (160 - 80) /
    // 2 = 40 and y = 0.
    return QPixmap::fromImage(filled.copy((filled.width() - kAvatarSide) / 2, (filled.height() - kAvatarSide) / 2,
                                          kAvatarSide, kAvatarSide));
}

} // namespace

// ---------------------------------------------------------------- clients

ClientListModel::ClientListModel(const BookkeepingController &controller, QObject *parent)
    : CardListModel(parent), m_controller(controller), m_images(controller.images())
{
    // A logo decoded (or fetched) since its card was presented: the card is presented again.
    connect(&m_images, &RecordImages::ready, this, [this](RecordImages::Kind kind, const QString &id) {
        if (kind != RecordImages::Kind::clientLogo)
            return;
        // The entry is taken out before the loop because presenting a row again can add to the
        // same list. Each row is then checked against the id, since the list may have changed
        // meanwhile and the row may now belong to another client.
        const QList<int> rows = m_waiting.take(id);
        for (int row : rows)
            if (const Client *record = client(row); record && record->id == id)
                represent(row);
    });
}

const Client *ClientListModel::client(int row) const { return recordAt(m_controller.clients(), row); }
int ClientListModel::sourceRowCount() const { return int(m_controller.clients().size()); }
quint64 ClientListModel::sourceRevision() const { return m_controller.clientsRevision(); }

QString ClientListModel::contactLine(const Client &client)
{
    // Each field is closed before the separator is added; closing only the finished line would
    // leave the separator and later fields inside an open override. A client with no email, phone
    // or website reads "No email • No phone".
    QString line = closedDirections(client.email.value_or(QStringLiteral("No email"))) + QStringLiteral(" • ")
                   + closedDirections(client.phone.value_or(QStringLiteral("No phone")));
    if (client.website && !client.website->isEmpty())
        line += QStringLiteral(" • ") + closedDirections(*client.website);
    return line;
}

QString ClientListModel::addressLine(const Client &client)
{
    if (!client.address)
        return {};
    return PostalAddress::fromText(client.address).displayLine();
}

CardRow ClientListModel::present(int row) const
{
    CardRow card;
    const Client *record = client(row);
    // A row without a record gives a default card instead of reading past the list.
    if (!record)
        return card;
    card.title = record->name;
    // The second entry is an empty string for a client without an address, so there are two
    // entries either way.
    card.subtitles = {contactLine(*record), addressLine(*record)};
    card.avatarColor = Theme::color(Theme::kAccent);
    // present() cannot wait for a decode, so peek() answers with the state as it is now. A client
    // that shows no logo skips the lookup and takes the icon branch.
    const RecordImages::Shown logo = record->showsLogo()
                                         ? m_images.peek(RecordImages::Kind::clientLogo, record->id, record->logo,
                                                         record->logoWithheld(), kAvatarWithin)
                                         : RecordImages::Shown{RecordImages::State::none, {}};
    switch (logo.state) {
    case RecordImages::State::image: card.avatarPixmap = avatarOf(logo.image); break;
    case RecordImages::State::loading:
        // The empty disc until the logo is decoded; then the card is presented again.
        card.avatarBlank = true;
        // Filed under the client's id because the ready signal names an id, not a row. A row
        // presented twice while loading is listed twice.
        m_waiting[record->id].append(row);
        break;
    case RecordImages::State::broken: card.avatarBlank = true; break; // a logo that does not decode
    case RecordImages::State::none: card.avatarIcon = QStringLiteral("business"); break;
    }
    return card;
}

QString ClientListModel::accessibleDescription(int) const
{
    return QStringLiteral("Enter edits the client, Delete deletes it");
}

// ---------------------------------------------------------------- expenses

ExpenseListModel::ExpenseListModel(const BookkeepingController &controller, QString currency, QObject *parent)
    : CardListModel(parent), m_controller(controller), m_currency(std::move(currency))
{
}

const Expense *ExpenseListModel::expense(int row) const { return recordAt(m_controller.expenses(), row); }
int ExpenseListModel::sourceRowCount() const { return int(m_controller.expenses().size()); }
quint64 ExpenseListModel::sourceRevision() const { return m_controller.expensesRevision(); }

void ExpenseListModel::setCurrency(const QString &currency)
{
    if (currency == m_currency)
        return;
    m_currency = currency;
    // The amounts are formatted with the currency inside present(), and a new currency does not
    // change sourceRevision(), so the cards must be rebuilt explicitly.
    reload();
}

// The match is exact and case-sensitive: "Travel" gets the car, while "travel", an empty category
// or an unlisted one gets the shopping bag.
QString ExpenseListModel::categoryIcon(const QString &category)
{
    if (category == QLatin1String("Office"))
        return QStringLiteral("work");
    if (category == QLatin1String("Travel"))
        return QStringLiteral("directions_car");
    if (category == QLatin1String("Software"))
        return QStringLiteral("computer");
    return QStringLiteral("shopping_bag");
}

// An invalid date formats as an empty string, so the line then ends after the bar.
QString ExpenseListModel::subtitleOf(const Expense &expense)
{
    // The date as the record holds it, with no conversion between zones.
    return QStringLiteral("Category: ") + expense.category + QStringLiteral(" | ")
           + expense.expenseDate.date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Both present() and accessibleDescription() ask here, so the receipt action and the announced
// Enter key stay in step.
bool ExpenseListModel::hasReceipt(const Expense &expense) { return expense.showsReceipt(); }

CardRow ExpenseListModel::present(int row) const
{
    CardRow card;
    const Expense *record = expense(row);
    if (!record)
        return card;
    card.title = record->description;
    card.subtitles = {subtitleOf(*record)};
    card.avatarIcon = categoryIcon(record->category);
    card.avatarColor = Theme::color(Theme::kRedAccent);
    card.trailingText = QStringLiteral("- ") + moneyText(m_currency, record->amount);
    card.trailingColor = Theme::color(Theme::kRedAccent);
    // hiddenActions is a set of bits in which action n is bit n, so an action numbered 2 would be
    // hidden by the value 4.
    if (!hasReceipt(*record))
        card.hiddenActions = 1u << receipt;
    card.accessibleText = card.title + QStringLiteral(", ") + card.subtitles.first() + QStringLiteral(", ")
                          + card.trailingText;
    return card;
}

QString ExpenseListModel::accessibleDescription(int row) const
{
    const Expense *record = expense(row);
    if (record && hasReceipt(*record))
        return QStringLiteral("Enter shows the receipt, Delete deletes the expense");
    return QStringLiteral("Delete deletes the expense");
}

// ---------------------------------------------------------------- invoices

InvoiceListModel::InvoiceListModel(const BookkeepingController &controller, QString currency, QObject *parent)
    : CardListModel(parent), m_controller(controller), m_currency(std::move(currency))
{
}

const Invoice *InvoiceListModel::invoice(int row) const { return recordAt(m_controller.invoices(), row); }
int InvoiceListModel::sourceRowCount() const { return int(m_controller.invoices().size()); }
quint64 InvoiceListModel::sourceRevision() const { return m_controller.invoicesRevision(); }

void InvoiceListModel::setCurrency(const QString &currency)
{
    if (currency == m_currency)
        return;
    m_currency = currency;
    reload();
}

QString InvoiceListModel::titleOf(const Invoice &invoice)
{
    return invoice.clientName + QStringLiteral(" (") + invoice.invoiceNumber + QStringLiteral(")");
}

QString InvoiceListModel::subtitleOf(const Invoice &invoice, const QString &currency)
{
    // taxPercent already is a percentage, not a fraction, so it is written unscaled: 7.5 means
    // 7.5%, not 750%.
    return QStringLiteral("Total: ") + moneyText(currency, invoice.totalAmount) + QStringLiteral(" | Tax: ")
           + TolvarDecimal::text(invoice.taxPercent) + QStringLiteral("%");
}

CardRow InvoiceListModel::present(int row) const
{
    CardRow card;
    const Invoice *record = invoice(row);
    if (!record)
        return card;
    card.title = titleOf(*record);
    card.subtitles = {subtitleOf(*record, m_currency)};
    card.chipText = record->status.toUpper();
    // isPaid() decides both the colour and the hidden action below: any invoice it does not count
    // as paid is orange and can still be marked.
    card.chipColor = Theme::color(record->isPaid() ? Theme::kGreenAccent : Theme::kOrangeAccent);
    if (record->isPaid())
        card.hiddenActions = 1u << markPaid;
    // The accessible text uses the status as stored, not the chip's form: "sent" here, "SENT" on
    // the chip.
    card.accessibleText = card.title + QStringLiteral(", ") + card.subtitles.first() + QStringLiteral(", ")
                          + record->status;
    return card;
}

QString InvoiceListModel::accessibleDescription(int row) const
{
    // A missing record falls through to the print-only text, as a paid invoice does.
    const Invoice *record = invoice(row);
    if (record && !record->isPaid())
        return QStringLiteral("Its actions print the invoice or mark it as paid");
    return QStringLiteral("Its action prints the invoice");
}

} // namespace tolvar
