/*
 * Builds two printable documents, an invoice and an income statement, as lists of flow blocks, and
 * hands each list with a file name and page margins to Documents::handOver. Both generators follow
 * the same path: read the logo, set the issuer's column beside the document's own column, append
 * the sections from top to bottom, then await the hand-over. The small helpers return single
 * blocks, fonts or texts, so gaps and alignment stay equal wherever a helper is reused. No state
 * is shared between calls, and the blocks are complete before the one co_await of each generator.
 */
#include "core/documents/invoice_pdf.h"

#include "core/backend/decimal.h"
#include "core/documents/documents.h"
#include "core/business/period_figures.h"
#include "core/profile/business_profile.h"
#include "core/style/paper_palette.h"

#include <QHash>

#include <cmath>

namespace tolvar {

using namespace PdfFlow;
namespace Paper = Style::Paper;

namespace {

// Margins are in points. An A4 page is about 595 wide, so an invoice keeps about 531 for its
// content and a report, with 40 on each side, about 515.
constexpr qreal kInvoiceMargin = 32;
constexpr qreal kReportMargin = 40;

// The alpha byte of the palette value is kept, so a colour constant without one would come out
// fully transparent.
QColor ink(QRgb rgb) { return QColor::fromRgba(rgb); }

// Font takes its two flags before the colour, while callers here give the colour first because
// they set it more often than the flags; the body reorders them.
Font font(qreal size, QRgb colour = Paper::kInk, bool bold = false, bool italic = false)
{
    return Font{size, bold, italic, ink(colour)};
}

Font bold(qreal size, QRgb colour = Paper::kInk) { return font(size, colour, true); }

// An invalid date gives an empty text, so the line on the page then shows its label alone.
QString date(const QDateTime &value) { return value.toString(QStringLiteral("yyyy-MM-dd")); }

// The tax percent as the backend writes numbers: 21 as "21.0", 7.5 as "7.5".
QString percentText(double percent) { return std::isfinite(percent) ? TolvarDecimal::text(percent) : QStringLiteral("0.0"); }

// How the issuer's column looks on each document.
struct IssuerLook
{
    // The logo is scaled into this box with its proportions kept, and the box takes its full
    // height even when the picture is flatter.
    QSizeF logoBox;
    // Used only together with a logo.
    qreal logoGap;
    qreal nameSize;
    qreal nameGap;
    qreal lineSize;
    bool phone; // "Tel: " line
};

// The issuer's column of a document header: logo, name, address and contact lines.
Block issuerColumn(const BusinessProfile &profile, const QImage &logo, const IssuerLook &look)
{
    std::vector<Block> column;
    // Without a logo the gap is left out too, so the name starts at the top edge of the column,
    // level with the document title beside it.
    if (!logo.isNull()) {
        column.push_back(image(logo, look.logoBox, Align::start));
        column.push_back(spacer(look.logoGap));
    }
    column.push_back(text(profile.issuerName(), bold(look.nameSize, Paper::kDarkCyan)));
    column.push_back(spacer(look.nameGap));
    for (const QString &line : profile.address.issuerLines())
        column.push_back(text(line, font(look.lineSize)));
    // The flag alone decides about this line, not whether the profile has a phone number.
    if (look.phone)
        column.push_back(text(QStringLiteral("Tel: ") + profile.phone, font(look.lineSize)));
    column.push_back(text(QStringLiteral("Email: ") + profile.email, font(look.lineSize)));
    // The qualified name is needed because the local vector called column hides the function.
    return PdfFlow::column(std::move(column), CrossAlign::start);
}

// "VAT/Tax ID: …" when the profile's "social_sec" has a non-empty text.
std::optional<QString> taxId(const BusinessProfile &profile)
{
    // Callers add a line only when a text comes back, so an empty number leaves no bare label and
    // no gap in the header.
    if (profile.socialSec.isEmpty())
        return std::nullopt;
    return QStringLiteral("VAT/Tax ID: ") + profile.socialSec;
}

// A label and its value in a box of fixed width, the value at the box's right edge.
Block totalLine(const QString &label, const Font &labelFont, const QString &value, const Font &valueFont)
{
    // The fixed width gives the values of stacked lines a common right edge, however long their
    // labels are. A value wider than 100 wraps inside the box.
    BoxStyle valueBox;
    valueBox.width = 100;
    return row({text(label, labelFont), box(text(value, valueFont, Align::end), valueBox)}, MainAlign::end,
               VAlign::center);
}

// A statement line: its label at the left (wrapping when long), its value at the right edge.
Block statementLine(const QString &label, const QString &value, const Font &lineFont)
{
    // The value takes its natural width first and the label gets the rest. In a row of 400 with a
    // value 60 wide, the label wraps at 400 - 8 - 60 = 332.
    return row({expanded(text(label, lineFont)), text(value, lineFont, Align::end)}, MainAlign::start, VAlign::top, 8);
}

// A full-width dark band holding a section's title.
Block sectionBar(const QString &title)
{
    BoxStyle band;
    // The fill makes the band one piece for the page flow, and as no width is set it spans
    // whatever its parent offers.
    band.fill = ink(Paper::kDarkCyan);
    band.padding = QMarginsF(8, 4, 8, 4);
    return box(text(title, bold(10, Paper::kWhite)), band);
}

// Padding without fill or border keeps the lines separate for the page flow, so a long list of
// categories can continue on the next page.
Block indentedBlock(std::vector<Block> lines) { return padded(column(std::move(lines)), QMarginsF(12, 0, 12, 0)); }

// The line sits in the middle of its 12 points of height, which leaves 5.75 above and below
// without extra spacers.
Block thinRule() { return rule(12, 0.5, ink(Paper::kRule)); }

// A signature line with its caption under it.
Block signature(qreal length, const QString &caption, CrossAlign align)
{
    // The rule needs its explicit length here: a column that does not stretch gives each child its
    // natural width, and that is 0 for a rule without one.
    return column({rule(1, 1, ink(Paper::kSignature), length), spacer(4),
                   text(caption, font(8, Paper::kGrey), align == CrossAlign::end ? Align::end : Align::start)},
                  align);
}

// The test is "greater than zero", so a negative value or one that is not a number also gives "-".
// The prefix appears only before a real figure.
QString cellFigure(double value, const QString &prefix)
{
    // Hours and rate of a flat item (0) show as "-".
    return value > 0 ? prefix + Documents::decimals(value) : QStringLiteral("-");
}

} // namespace

std::vector<std::pair<QString, double>> InvoicePdfGenerator::categorySums(const QList<Expense> &expenses)
{
    // The order lives in this vector and the hash only maps a category to its index. Indexes stay
    // right when the vector grows, where pointers to its elements would not. Amounts 10 for A, 5
    // for B and 2.5 for A give A 12.5, then B 5.
    std::vector<std::pair<QString, TolvarDecimal::Sum>> running;
    QHash<QString, size_t> position;
    for (const Expense &expense : expenses) {
        auto found = position.constFind(expense.category);
        if (found == position.constEnd()) {
            // The size is read before the new entry is appended, so it is the index that entry
            // will have. Swapping the two steps would point one past it.
            found = position.insert(expense.category, running.size());
            running.emplace_back(expense.category, TolvarDecimal::Sum());
        }
        running[*found].second += expense.amount;
    }
    std::vector<std::pair<QString, double>> sums;
    sums.reserve(running.size());
    // The running sums become plain doubles only here, after the last amount is in.
    for (const auto &[category, sum] : running)
        sums.emplace_back(category, sum.value());
    return sums;
}

// Everything but the service is taken by value, so the data lives in the coroutine's frame while
// it is suspended. The service is a reference and must outlive the returned task.
QCoro::Task<> InvoicePdfGenerator::generateAndPrint(PrintShareService &printShare, Invoice invoice, QString currency,
                                                    std::optional<QString> logoBase64, BusinessProfile profile)
{
    const QImage logo = Documents::image(logoBase64);
    const QString &invoiceNumber = invoice.invoiceNumber;
    const double taxPercent = invoice.taxPercent;
    const double totalAmount = invoice.totalAmount;

    // Header: the issuer at the left edge, the invoice at the right.
    std::vector<Block> invoiceColumn{
        text(QStringLiteral("INVOICE"), bold(32, Paper::kCyan), Align::end),
        spacer(8),
        text(QStringLiteral("Invoice #: ") + invoiceNumber, bold(12), Align::end),
        text(QStringLiteral("Date: ") + date(invoice.issueDate), font(10), Align::end),
        text(QStringLiteral("Due Date: ") + date(invoice.dueDate), bold(10, Paper::kRed), Align::end),
    };
    if (const auto id = taxId(profile))
        invoiceColumn.push_back(text(*id, font(10), Align::end));

    std::vector<Block> content;
    // The two columns keep their natural widths and the free space goes between them, which puts
    // the invoice details at the right margin. If they are too wide together, both shrink by the
    // same factor and their texts wrap.
    content.push_back(row({issuerColumn(profile, logo, IssuerLook{{150, 50}, 12, 16, 4, 10, true}),
                           column(std::move(invoiceColumn), CrossAlign::end)},
                          MainAlign::spaceBetween, VAlign::top));
    content.push_back(rule(32, 2, ink(Paper::kCyan)));

    // Billed to: the address as lines, whether the editor stored it as JSON or as one line.
    std::vector<Block> billed{
        text(QStringLiteral("BILLED TO:"), bold(10, Paper::kGrey)),
        spacer(4),
        text(invoice.clientName, bold(12)),
    };
    if (invoice.clientEmail && !invoice.clientEmail->isEmpty())
        billed.push_back(text(*invoice.clientEmail, font(10)));
    if (invoice.clientAddress && !invoice.clientAddress->isEmpty())
        for (const QString &line : PostalAddress::fromText(invoice.clientAddress).issuerLines())
            if (!line.trimmed().isEmpty())
                billed.push_back(text(line, font(10)));
    BoxStyle billedBox;
    billedBox.fill = ink(Paper::kBoxFill);
    billedBox.border = ink(Paper::kBoxBorder);
    billedBox.radius = 6;
    billedBox.padding = QMarginsF(12, 12, 12, 12);
    // Fill and border keep the client's lines together as one piece, and stretching lets a long
    // name or address wrap at the inner width of the box.
    content.push_back(box(column(std::move(billed), CrossAlign::stretch), billedBox));
    content.push_back(spacer(24));

    Table items;
    items.columns = {{0, 3, Align::center, Align::start},
                     {60, 0, Align::end, Align::end},
                     {80, 0, Align::end, Align::end},
                     {100, 0, Align::end, Align::end}};
    items.header = {QStringLiteral("Description"), QStringLiteral("Hours"), QStringLiteral("Rate"),
                    QStringLiteral("Total Amount")};
    items.headerFont = bold(10, Paper::kWhite);
    items.headerFill = ink(Paper::kDarkCyan);
    items.bodyFont = font(9);
    items.rows.reserve(size_t(invoice.lineItems.size()));
    // as_const keeps the loop from detaching the Qt list, which could copy the items.
    for (const InvoiceLineItem &item : std::as_const(invoice.lineItems)) {
        items.rows.push_back({item.description, cellFigure(item.hours, QString()), cellFigure(item.rate, currency),
                              Documents::amount(currency, item.amount)});
    }
    content.push_back(table(std::move(items)));
    content.push_back(spacer(20));

    // The total includes the tax. A tax of -100 % divides by zero; such figures print as 0.00.
    const double subtotal = totalAmount / (taxPercent / 100 + 1);
    // The tax is the total minus the subtotal, not a product of its own, so the two add up to the
    // total before rounding. A total of 121 at 21 % gives 121 / 1.21 = 100 and a tax of 21. The
    // outer row pushes the column to the right margin, and stretching gives its lines one width so
    // that their values align.
    content.push_back(row({column({totalLine(QStringLiteral("Subtotal: "), font(10),
                                             Documents::amount(currency, subtotal), font(10)),
                                   spacer(4),
                                   totalLine(QStringLiteral("Tax (") + percentText(taxPercent) + QStringLiteral("%): "),
                                             font(10), Documents::amount(currency, totalAmount - subtotal), font(10)),
                                   rule(16, 1, ink(Paper::kRule)),
                                   totalLine(QStringLiteral("TOTAL DUE: "), bold(12, Paper::kDarkCyan),
                                             Documents::amount(currency, totalAmount), bold(14, Paper::kDarkCyan))},
                                  CrossAlign::stretch)},
                          MainAlign::end));
    content.push_back(spacer(32));

    // Heading and gap belong to the notes and are left out with them.
    if (const std::optional<QString> &notes = invoice.notes; notes && !notes->isEmpty()) {
        content.push_back(text(QStringLiteral("Terms & Payment Details:"), bold(10, Paper::kDarkCyan)));
        content.push_back(spacer(4));
        content.push_back(text(*notes, font(9, Paper::kGrey)));
    }

    // replace() changes the string in place, so it works on a copy. The number "A 7" gives
    // "Invoice_A_7.pdf".
    const QString name =
        QStringLiteral("Invoice_") + QString(invoiceNumber).replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".pdf");
    const Page page{QMarginsF(kInvoiceMargin, kInvoiceMargin, kInvoiceMargin, kInvoiceMargin)};
    co_await Documents::handOver(printShare, name, std::move(content), page);
}

QCoro::Task<> InvoicePdfGenerator::generateProfitAndLossReport(PrintShareService &printShare, QString currency,
                                                               QString period, QList<Expense> expenses,
                                                               std::optional<QString> logoBase64,
                                                               BusinessProfile profile, PeriodFigures figures)
{
    const QImage logo = Documents::image(logoBase64);
    // The lambda refers to the currency in the coroutine's frame and is used only before the
    // hand-over.
    const auto money = [&currency](double value) { return Documents::amount(currency, value); };

    std::vector<Block> statementColumn{
        text(QStringLiteral("PROFIT & LOSS"), bold(26, Paper::kTeal), Align::end),
        spacer(4),
        text(QStringLiteral("FINANCIAL STATEMENT"), bold(10, Paper::kGrey), Align::end),
        text(QStringLiteral("Period: ") + period, font(9), Align::end),
    };
    if (const auto id = taxId(profile))
        statementColumn.push_back(text(*id, font(9), Align::end));

    std::vector<Block> content;
    // Same arrangement as the invoice header, with a smaller logo and type and without the phone
    // line.
    content.push_back(row({issuerColumn(profile, logo, IssuerLook{{135, 45}, 12, 14, 2, 9, false}),
                           column(std::move(statementColumn), CrossAlign::end)},
                          MainAlign::spaceBetween, VAlign::top));
    content.push_back(rule(32, 2, ink(Paper::kDarkCyan)));
    content.push_back(text(QStringLiteral("Income Statement Summary"), bold(14, Paper::kDarkCyan)));
    content.push_back(spacer(12));

    content.push_back(sectionBar(QStringLiteral("1. OPERATING REVENUE")));
    content.push_back(spacer(4));
    content.push_back(indentedBlock({
        statementLine(QStringLiteral("Service Hourly Billing (Work Logs)"), money(figures.workEarnings), font(10)),
        spacer(4),
        statementLine(QStringLiteral("Client Invoices Issued"), money(figures.invoicesTotal), font(10)),
        thinRule(),
        statementLine(QStringLiteral("TOTAL GROSS REVENUE"), money(figures.gross), bold(10, Paper::kDarkCyan)),
    }));

    content.push_back(spacer(20));
    content.push_back(sectionBar(QStringLiteral("2. OPERATING EXPENSES")));
    content.push_back(spacer(4));
    std::vector<Block> expenseLines;
    const auto sums = categorySums(expenses);
    if (sums.empty()) {
        // Written out instead of using statementLine because the label is italic and the value is
        // not; that helper has one font for both.
        expenseLines.push_back(row({expanded(text(QStringLiteral("No category expenses logged"), font(10, Paper::kInk, false, true))),
                                    text(money(0), font(10), Align::end)},
                                   MainAlign::start, VAlign::top, 8));
    }
    for (const auto &[category, sum] : sums) {
        expenseLines.push_back(statementLine(QStringLiteral("Category: ") + category, money(sum), font(10)));
        expenseLines.push_back(spacer(4));
    }
    expenseLines.push_back(thinRule());
    // This total comes from the figures and is not added up from the lines above. The two agree
    // only if the caller passes expenses and figures of the same period.
    expenseLines.push_back(statementLine(QStringLiteral("TOTAL BUSINESS EXPENSES"), money(figures.expensesTotal), bold(10, Paper::kRed)));
    content.push_back(indentedBlock(std::move(expenseLines)));

    content.push_back(spacer(20));
    content.push_back(sectionBar(QStringLiteral("3. TAX & VAT LIABILITIES")));
    content.push_back(spacer(4));
    // The section has a single entry, so the same figure serves as the line and as its total.
    content.push_back(indentedBlock({
        statementLine(QStringLiteral("Estimated Tax Withholding / VAT Liability"), money(figures.taxTotal), font(10)),
        thinRule(),
        statementLine(QStringLiteral("TOTAL LIABILITIES"), money(figures.taxTotal), bold(10, Paper::kDeepOrange)),
    }));
    content.push_back(spacer(24));

    // The colour follows what is printed: a figure that is not finite prints as 0.00, a profit.
    const double net = figures.net;
    // The check for a finite value matters for negative infinity, which is below zero but prints
    // as 0.00 and must not be red.
    const bool loss = std::isfinite(net) && net < 0;
    BoxStyle netBox;
    netBox.fill = ink(Paper::kCyanFill);
    netBox.border = ink(Paper::kCyanBorder);
    netBox.radius = 6;
    netBox.padding = QMarginsF(12, 12, 12, 12);
    // The label is expanded, which takes up the free width and holds the amount at the right edge
    // of the box.
    content.push_back(box(row({expanded(text(QStringLiteral("NET INCOME (TAKE HOME MARGIN):"), bold(11, Paper::kDarkCyan))),
                               text(money(net), bold(14, loss ? Paper::kRed : Paper::kGreen), Align::end)},
                              MainAlign::start, VAlign::center, 8),
                          netBox));
    content.push_back(spacer(40));
    content.push_back(row({signature(150, QStringLiteral("Authorized Signature"), CrossAlign::start),
                           signature(100, QStringLiteral("Date of Submission"), CrossAlign::end)},
                          MainAlign::spaceBetween, VAlign::top));

    const QString name = QStringLiteral("Profit_Loss_Report_") + QString(period).replace(QLatin1Char(' '), QLatin1Char('_'))
                         + QStringLiteral(".pdf");
    const Page page{QMarginsF(kReportMargin, kReportMargin, kReportMargin, kReportMargin)};
    co_await Documents::handOver(printShare, name, std::move(content), page);
}

} // namespace tolvar
