// The invoices panel and the invoice dialog, through real widgets against the fake backend:
// the cards, the completeness gate, the suggested number, line items typed and pulled from
// work logs, the totals, the body sent, and marking an invoice paid.
#include "bookkeeping_fixture.h"
#include "core/documents/invoice_pdf.h"
#include "core/profile/business_profile.h"
#include "core/profile/profile_controller.h"
#include "pdf_reader.h"
#include "ui/business/bookkeeping_list_models.h"
#include "ui/business/invoice_dialog.h"
#include "ui/business/invoices_panel.h"
#include "ui/widgets/theme.h"

#include <QAccessible>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

using namespace tolvar;

using namespace Lookup;
using Reply = FakeBackend::Reply;

// Lets a Json value travel through QVariant, which is how QTest keeps the "record" column of
// cards_data() and hands it to QFETCH in cards(). The macro specialises a Qt template, so it has
// to stand outside the anonymous namespace below.
Q_DECLARE_METATYPE(Json)

namespace {

// Holds the text half of a complete profile; the logo is added by Invoicing's constructor. The "€"
// here is the sign the expected card and total texts carry, so changing it breaks those
// comparisons.
const Json kCompleteProfile{{"company", "ACME"},
                            {"address", {{"street", "Main St 1"}, {"postal", "1000"}, {"city", "Town"}, {"country", "US"}}},
                            {"social_sec", "VAT-1"},
                            {"currency", "€"}};

// Builds an invoice as the backend lists it. Number, client and dates are the same for every
// record, so tests tell invoices apart by id, status and amounts. The defaults agree with each
// other: 160 net plus 21 % is 193.6.
Json invoice(const char *id, Json status, double total = 193.6, double tax = 21)
{
    Json out{{"id", id},           {"invoice_number", "INV-2025-1001"}, {"client_name", "Ana"},
             {"issue_date", "2025-03-07"}, {"due_date", "2025-03-21"},  {"total_amount", total},
             {"tax_percent", tax}, {"line_items", Json::array()}};
    // A null status leaves the member out instead of sending a JSON null, which is what the "no
    // status is a draft" row relies on.
    if (!status.is_null())
        out["status"] = status;
    return out;
}

// Builds a work log whose id is its project name, so logs in one test need different names. With
// no break to subtract, the hours are simply end minus start: 08:00 to 09:30 is 1.5.
Json workLog(const char *project, const char *start, const char *end, Json rate = 40.0)
{
    Json out{{"id", project}, {"project_name", project}, {"start_time", start}, {"end_time", end},
             {"break_minutes", 0}, {"include_break", false}, {"daily_flat_rate", 0.0}, {"saved_tax", 21.0}};
    // As with the status above, a null rate means the record has no "hourly_rate" at all, not one
    // set to null.
    if (!rate.is_null())
        out["hourly_rate"] = rate;
    return out;
}

// The fixture with a complete profile and logo, so the dialog opens.
struct Invoicing : BookkeepingFixture
{
    explicit Invoicing(const Json &logs = Json::array()) : BookkeepingFixture(kCompleteProfile, logs)
    {
        // Waits until the logo is saved, because the completeness gate asks for it too; a click on
        // "CREATE INVOICE" before that would give the warning and no dialog.
        QCoro::waitFor(f.controllers->get<ProfileController>().saveLogo(QString::fromLatin1(pngBytes().toBase64())));
    }

    // Opens the dialog the way a user does, through the panel's button, so the completeness gate
    // is passed on the way. The dialog's contents depend on invoices, clients and logs, so tests
    // register those answers before they show the panel.
    InvoiceDialog *open(InvoicesPanel *panel)
    {
        click(panel->addButton());
        return dialog<InvoiceDialog>();
    }

    // Fills the three item fields, found by their label texts, and presses "ADD ITEM". It checks
    // nothing itself, so a caller may pass empty texts to see what the dialog makes of them.
    void addItem(QWidget *dialog, const QString &description, const QString &hours, const QString &rate)
    {
        type(field(dialog, QStringLiteral("Item/Service Description")), description);
        type(field(dialog, QStringLiteral("Hours")), hours);
        type(field(dialog, QStringLiteral("Rate")), rate);
        click(button(dialog, QStringLiteral("ADD ITEM")));
    }
};

} // namespace

// QTest runs each private slot as a test, and a slot named with "_data" fills the table for the
// slot of the same name. Every test builds its own fixture, so answers, widgets and recorded
// requests do not carry over from one test or row to the next; the theme is the one thing set up
// for all.
class TstInvoicesPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test. The cast is needed because instance() is typed as
    // QCoreApplication, while the theme is applied to the QApplication that QTEST_MAIN creates.
    void initTestCase() { Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance())); }

    // Uses the plain fixture, without the complete profile: the list and its empty text do not
    // depend on the completeness gate, which matters first when an invoice is created.
    void emptyList()
    {
        BookkeepingFixture b;
        auto *panel = b.show<InvoicesPanel>();
        QVERIFY(panel->isShowingEmptyText());
        QCOMPARE(panel->emptyLabel()->text(), QStringLiteral("No invoices found. Generate your first invoice!"));
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("panelHeading"))->text(), QStringLiteral("CLIENT INVOICES"));
        QCOMPARE(panel->addButton()->text(), QStringLiteral("CREATE INVOICE"));
    }

    // A card: "client (number)", "Total: … | Tax: …%", the status in upper case on a green
    // chip when it is exactly "Paid", orange otherwise; "Mark as paid" only while unpaid.
    void cards_data()
    {
        QTest::addColumn<Json>("record");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("chip");
        // Kept apart from the chip text because the two can disagree: "Paid" and "paid" both read
        // "PAID" on the chip, but the first is green and the second orange.
        QTest::addColumn<bool>("paidColour");
        QTest::addColumn<QStringList>("actions");

        // The order counts, since the lists are compared item by item: "Print" comes first, and
        // "Mark as paid" follows it.
        const QStringList unpaid{"Print", "Mark as paid"};
        QTest::newRow("sent") << invoice("1", "Sent") << "Total: €193.60 | Tax: 21.0%" << "SENT" << false << unpaid;
        // The nullptr turns into a null Json, so invoice() omits the status. The amounts also show
        // the formats: two decimals for the total, one for the tax, even for whole numbers.
        QTest::newRow("no status is a draft") << invoice("1", nullptr, 121, 0) << "Total: €121.00 | Tax: 0.0%" << "DRAFT"
                                              << false << unpaid;
        QTest::newRow("paid") << invoice("1", "Paid", 10.5, 19.5) << "Total: €10.50 | Tax: 19.5%" << "PAID" << true
                              << (QStringList{"Print"});
        QTest::newRow("paid in lower case is unpaid") << invoice("1", "paid") << "Total: €193.60 | Tax: 21.0%" << "PAID"
                                                      << false << unpaid;
    }

    void cards()
    {
        QFETCH(Json, record);
        QFETCH(bool, paidColour);
        Invoicing b;
        b.f.backend.on("GET", "/invoices", Reply::json(Json::array({record})));
        // The card is read right after this line with no wait between, so the test depends on
        // show() returning with the invoices already in the model.
        auto *panel = b.show<InvoicesPanel>();
        const CardRow &card = panel->model()->card(0);
        QCOMPARE(card.title, QStringLiteral("Ana (INV-2025-1001)"));
        // QTEST compares with the current row's column of that name. value(0) gives an empty
        // string for a card without subtitles, so that case ends in a failed comparison and not in
        // an index out of range.
        QTEST(card.subtitles.value(0), "subtitle");
        QTEST(card.chipText, "chip");
        // Compares with the theme's own colour, not a literal, so a new palette leaves the test
        // valid and only a wrong choice between the two accents fails it.
        QCOMPARE(card.chipColor, Theme::color(paidColour ? Theme::kGreenAccent : Theme::kOrangeAccent));
        QTEST(accessibleActions(panel->list(), 0), "actions");
    }

    // Until the profile is complete (with its logo) "CREATE INVOICE" opens nothing and says why.
    void completenessGate()
    {
        // Takes the plain fixture on purpose, as Invoicing would add a logo. With a company name
        // alone, the address, "social_sec", currency and logo are missing.
        BookkeepingFixture b(Json{{"company", "ACME"}});
        auto *panel = b.show<InvoicesPanel>();
        click(panel->addButton());
        QCOMPARE(b.bar(), InvoicesPanel::kCompletenessWarning);
        QCOMPARE(b.barTone(), MessageBar::Tone::error);
        QVERIFY(!b.f.dialog());
    }

    // The number suggested when the dialog opens: "INV-", the year, "-", invoices + 1001.
    void suggestedNumber_data()
    {
        QTest::addColumn<int>("invoices");
        QTest::addColumn<QString>("number");
        QTest::newRow("none") << 0 << "INV-2025-1001";
        // The suggestion follows the count of invoices, not their numbers: the three records here
        // all carry INV-2025-1001, and 3 + 1001 still gives 1004.
        QTest::newRow("three") << 3 << "INV-2025-1004";
    }

    void suggestedNumber()
    {
        QFETCH(int, invoices);
        Invoicing b;
        Json list = Json::array();
        // The ids differ per round. The text from to_string lives until the end of the statement,
        // long enough because invoice() copies it into the record.
        for (int i = 0; i < invoices; ++i)
            list.push_back(invoice(std::to_string(i).c_str(), "Sent"));
        // Must come before the panel is shown: the dialog derives its number from the invoices
        // loaded by then.
        b.f.backend.on("GET", "/invoices", Reply::json(list));
        auto *dialog = b.open(b.show<InvoicesPanel>());
        QVERIFY(dialog);
        QCOMPARE(dialog->accessibleName(), QStringLiteral("GENERATE CUSTOM INVOICE"));
        QTEST(field(dialog, QStringLiteral("Invoice Number"))->text(), "number");
        QCOMPARE(field(dialog, QStringLiteral("Tax Rate (%)"))->text(), QStringLiteral("21"));
        QCOMPARE(dialog->notes()->toPlainText(), QStringLiteral("Bank Details: IBAN ...\nThank you for your business!"));
        // The "&" is shown and heard as written, not read as a shortcut marker.
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            // Finds the label by the field it belongs to, not by its text, because the raw text of
            // a label with a buddy needs its "&" escaped and so differs from what is read on
            // screen.
            if (label->buddy() != dialog->notes())
                continue;
            // QLabel takes a single "&" as a shortcut marker once a buddy is set. An empty
            // mnemonic shows that the marker is escaped; the accessible name below must still
            // contain one plain "&".
            QVERIFY(QKeySequence::mnemonic(label->text()).isEmpty());
            QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name),
                     QStringLiteral("Payment Info & Notes"));
        }
        QCOMPARE(dialog->notes()->accessibleName(), QStringLiteral("Payment Info & Notes"));
        QVERIFY(!dialog->savedClients()); // no clients saved
        QVERIFY(!dialog->pullToggle());   // no work logs
    }

    // Typed items and the tax give the total shown as the items and the tax change, and the
    // body sent: member order, reals as reals, the total unrounded, today and 14 days later.
    void totalsAndBody_data()
    {
        QTest::addColumn<QString>("tax");
        QTest::addColumn<QString>("shown");
        // The two values sent are texts because they are put straight into the expected body,
        // where "21.0" and "21" are different even though the numbers are equal.
        QTest::addColumn<QString>("taxSent");
        QTest::addColumn<QString>("totalSent");
        // The two items make 2 × 50 + 1.5 × 40 = 160, and 160 × 1.21 = 193.6.
        QTest::newRow("21 %") << "21" << "Total Amount: €193.60" << "21.0" << "193.6";
        QTest::newRow("text is no tax") << "abc" << "Total Amount: €160.00" << "0.0" << "160.0";
        QTest::newRow("not finite is no tax") << "inf" << "Total Amount: €160.00" << "0.0" << "160.0";
        // The spaces are dropped before the number is read: 160 × 1.075 = 172, and the body
        // carries 7.5.
        QTest::newRow("spaces around") << " 7.5 " << "Total Amount: €172.00" << "7.5" << "172.0";
    }

    void totalsAndBody()
    {
        QFETCH(QString, tax);
        QFETCH(QString, taxSent);
        QFETCH(QString, totalSent);
        Invoicing b;
        auto *dialog = b.open(b.show<InvoicesPanel>());
        QCOMPARE(dialog->totalLabel()->text(), QStringLiteral("Total Amount: €0.00"));
        b.addItem(dialog, QStringLiteral("Design"), QStringLiteral("2"), QStringLiteral("50"));
        b.addItem(dialog, QStringLiteral("Review"), QStringLiteral("1.5"), QStringLiteral("40"));
        // The subtotal is without tax: the tax field still holds its initial 21 here, yet the
        // result is 160 and not 193.6.
        QCOMPARE(dialog->calculateSubtotal(), 160.0);
        // The description is emptied after an item is added, so the next one starts from a blank
        // field.
        QCOMPARE(field(dialog, QStringLiteral("Item/Service Description"))->text(), QString());
        const auto rows = dialog->findChildren<QWidget *>(QStringLiteral("lineItemRow"));
        // Also protects the access to rows[1] below, which is expected to be the item added
        // second.
        QCOMPARE(rows.size(), 2);
        QStringList texts;
        for (QLabel *label : rows[1]->findChildren<QLabel *>())
            texts << label->text();
        // The rate is shown with one decimal and the amount with two, so a change to either format
        // shows up here.
        QCOMPARE(texts, (QStringList{"Review", "1.5 hrs @ €40.0/h", "€60.00"}));
        // Typed after the items, so the total has to be recomputed by the tax field itself and not
        // just by "ADD ITEM".
        type(field(dialog, QStringLiteral("Tax Rate (%)")), tax);
        QTEST(dialog->totalLabel()->text(), "shown");
        type(field(dialog, QStringLiteral("Client Name")), QStringLiteral("Ana"));
        click(button(dialog, QStringLiteral("SAVE")));
        // The request is sent asynchronously; reading the bodies before the fixture has settled
        // could find none.
        QVERIFY(b.settled());
        // Compares the raw text and not parsed JSON, since parsing would hide the member order and
        // the difference between 2.0 and 2. The list with one entry also proves that a single
        // request was sent. In the raw string "\n" is the two-character JSON escape, not a line
        // break. The due date is 7 March plus 14 days.
        QCOMPARE(b.bodies("POST", "/invoices"),
                 QStringList{QStringLiteral(R"({"invoice_number":"INV-2025-1001","client_name":"Ana","client_email":"",)"
                                            R"("client_address":"","issue_date":"2025-03-07","due_date":"2025-03-21",)"
                                            R"("status":"Sent","line_items":[{"description":"Design","hours":2.0,)"
                                            R"("rate":50.0,"amount":100.0},{"description":"Review","hours":1.5,)"
                                            R"("rate":40.0,"amount":60.0}],"tax_percent":%1,"total_amount":%2,)"
                                            R"("notes":"Bank Details: IBAN ...\nThank you for your business!"})")
                                 .arg(taxSent, totalSent)});
    }

    // "SAVE" needs a client name and an item; "ADD ITEM" needs a description, and empty hours
    // and rate make an item of 0; the remove button takes an item out again.
    void preconditions()
    {
        Invoicing b;
        auto *dialog = b.open(b.show<InvoicesPanel>());
        type(field(dialog, QStringLiteral("Client Name")), QStringLiteral("Ana"));
        // Presses Return in a one-line field while there is a name but no item. If that saved the
        // invoice, the request count at the end of the test would show it.
        QTest::keyClick(field(dialog, QStringLiteral("Client Name")), Qt::Key_Return);
        click(button(dialog, QStringLiteral("ADD ITEM"))); // no description
        QCOMPARE(dialog->lineItems().size(), 0);
        b.addItem(dialog, QStringLiteral("Flat fee"), QString(), QString());
        QCOMPARE(dialog->lineItems().size(), 1);
        QCOMPARE(dialog->lineItems()[0].amount, 0.0);
        // Now the other half is missing: there is an item but no client name, so this "SAVE" must
        // be refused as well.
        type(field(dialog, QStringLiteral("Client Name")), QString());
        click(button(dialog, QStringLiteral("SAVE")));
        // The remove button is named after its item, which is how a screen reader, and this
        // lookup, can tell the rows apart.
        click(button(dialog, QStringLiteral("Remove Flat fee")));
        // Waits for the count to drop, so the test does not need the row to be gone the moment the
        // click returns.
        QTRY_COMPARE(dialog->lineItems().size(), 0);
        type(field(dialog, QStringLiteral("Client Name")), QStringLiteral("Ana"));
        click(button(dialog, QStringLiteral("SAVE")));
        // A request that must not happen cannot be waited for, so this gives a wrongly sent one
        // time to arrive. Without the pause, the count of 0 could be read too early and prove
        // nothing.
        QTest::qWait(50);
        QCOMPARE(b.f.dialog(), dialog);
        QCOMPARE(b.f.backend.count("POST", "/invoices"), 0);
    }

    // A saved client fills the client fields, its address as stored; the fields stay free.
    void savedClient()
    {
        Invoicing b;
        // The address is stored as a text that itself contains JSON, not as a nested object. Its
        // empty postal code and country must leave no blank line or stray space: the field shows
        // "Rua 1" and "Lisboa".
        const char *address = R"({"street":"Rua 1","postal":"","city":"Lisboa","country":""})";
        b.f.backend.on("GET", "/clients", Reply::json(Json::array({Json{{"id", "c1"}, {"name", "Ana"}},
                                                                   Json{{"id", "c2"}, {"name", "Bo"}, {"email", "bo@x.io"},
                                                                        {"address", address}}})));
        auto *dialog = b.open(b.show<InvoicesPanel>());
        QComboBox *saved = dialog->savedClients();
        QVERIFY(saved);
        // Nothing is selected at first, so opening the dialog does not fill in the first client
        // unasked.
        QCOMPARE(saved->currentIndex(), -1);
        QCOMPARE(saved->accessibleName(), QStringLiteral("Select Saved Client (Optional)"));
        QVERIFY(choose(saved, QStringLiteral("Bo")));
        QCOMPARE(field(dialog, QStringLiteral("Client Name"))->text(), QStringLiteral("Bo"));
        QCOMPARE(field(dialog, QStringLiteral("Client Email"))->text(), QStringLiteral("bo@x.io"));
        QCOMPARE(dialog->clientAddress()->accessibleName(), QStringLiteral("Client Address"));
        QCOMPARE(dialog->clientAddress()->toPlainText(), QStringLiteral("Rua 1\nLisboa"));
        // Ana has neither email nor address, and she is chosen after Bo on purpose: the fields
        // must be emptied, or her invoice would go out with Bo's details.
        QVERIFY(choose(saved, QStringLiteral("Ana")));
        QCOMPARE(field(dialog, QStringLiteral("Client Email"))->text(), QString());
        QCOMPARE(dialog->clientAddress()->toPlainText(), QString());
    }

    // A saved client's address shows in lines, as the invoice prints it; left as shown, the
    // invoice keeps it as the client stores it, and an edited one is sent as typed.
    void savedClientAddressLines_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typed"); // empty: left as shown
        QTest::addColumn<QString>("sent");

        const QString parts = QStringLiteral(R"({"street":"Hauptstraße 12","postal":"1010","city":"Wien","country":"Austria"})");
        // The field shows three lines, but the body must carry the stored JSON text unchanged, so
        // the dialog has to tell an untouched address from an edited one.
        QTest::newRow("parts, left as shown") << parts << "Hauptstraße 12\n1010 Wien\nAustria" << "" << parts;
        // After an edit the stored parts no longer apply: the two typed lines are sent as plain
        // text, and the country that was deleted does not come back.
        QTest::newRow("parts, edited") << parts << "Hauptstraße 12\n1010 Wien\nAustria"
                                       << "Hauptstraße 14\n1010 Wien" << "Hauptstraße 14\n1010 Wien";
        // An address that is not JSON is shown and sent as it is; it is not split at the comma.
        QTest::newRow("a free line") << "Calle Mayor 3, Madrid" << "Calle Mayor 3, Madrid" << "" << "Calle Mayor 3, Madrid";
        QTest::newRow("lines typed elsewhere") << "Kerkstraat 1\n1012 AB Amsterdam" << "Kerkstraat 1\n1012 AB Amsterdam"
                                               << "" << "Kerkstraat 1\n1012 AB Amsterdam";
    }

    void savedClientAddressLines()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        Invoicing b;
        b.f.backend.on("GET", "/clients",
                       Reply::json(Json::array({Json{{"id", "c1"}, {"name", "Ana"}, {"address", stored.toStdString()}}})));
        auto *dialog = b.open(b.show<InvoicesPanel>());
        QVERIFY(choose(dialog->savedClients(), QStringLiteral("Ana")));
        QTEST(dialog->clientAddress()->toPlainText(), "shown");
        if (!typed.isEmpty()) {
            // Edits with key presses instead of setPlainText(), so the typing passes through the
            // same key handling as a user's, including what the dialog does with Return.
            dialog->clientAddress()->setFocus();
            dialog->clientAddress()->selectAll();
            QTest::keyClick(dialog->clientAddress(), Qt::Key_Delete);
            const QStringList lines = typed.split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                // Return goes between lines and not before the first, so two lines take one key
                // press and the text gets no leading blank line.
                if (i > 0)
                    QTest::keyClick(dialog->clientAddress(), Qt::Key_Return); // a new line, not a save
                QTest::keyClicks(dialog->clientAddress(), lines[i]);
            }
            // The dialog is still the one on top, so the Return pressed above neither saved nor
            // closed it.
            QCOMPARE(b.f.dialog(), dialog);
        }
        // "SAVE" needs an item; the client name it also needs was filled in by choosing Ana.
        b.addItem(dialog, QStringLiteral("Flat fee"), QStringLiteral("1"), QStringLiteral("100"));
        click(button(dialog, QStringLiteral("SAVE")));
        QVERIFY(b.settled());
        const QStringList bodies = b.bodies("POST", "/invoices");
        QCOMPARE(bodies.size(), 1);
        const Json sent = Json::parse(bodies[0].toStdString());
        // The address must be a JSON string even when it holds parts: get<std::string>() throws if
        // the body carries an object there.
        QTEST(QString::fromStdString(sent["client_address"].get<std::string>()), "sent");
    }

    // "Pull Hours From Logs": a row per log with its project and date; "Add" appends the
    // log's hours at its rate, as often as it is pressed. A log without "hourly_rate" is
    // pulled at 0, one with a short "start_time" shows it whole.
    void pullLogs()
    {
        // Covers three cases: a complete log of 1.5 hours, one of 2 hours without a rate, and one
        // whose start is just a year.
        Invoicing b(Json::array({workLog("Survey", "2025-03-07T08:00:00", "2025-03-07T09:30:00"),
                                 workLog("Audit", "2025-03-06T08:00:00", "2025-03-06T10:00:00", nullptr),
                                 workLog("Odd", "2025", "2025-03-06T10:00:00")}));
        // The dialog offers the toggle only when there are work logs, as suggestedNumber() shows,
        // so the logs must have arrived before it is opened.
        QVERIFY(TestSupport::waitUntil([&]() { return b.f.workLogs().logs().size() == 3; }));
        auto *dialog = b.open(b.show<InvoicesPanel>());
        QToolButton *toggle = dialog->pullToggle();
        QVERIFY(toggle);
        // The list does not exist until the toggle is pressed for the first time.
        QVERIFY(!dialog->pullList());
        click(toggle);
        CardListView *list = dialog->pullList();
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->model()->rowCount(), 3);
        // Reads a row's title and first subtitle through the model, the latter being the date cut
        // from "start_time".
        const auto card = [&](int row) {
            return QStringList{list->model()->index(row, 0).data().toString(),
                               list->model()->index(row, 0).data(CardRole::Subtitles).toStringList().value(0)};
        };
        QCOMPARE(card(0), (QStringList{"Survey", "2025-03-07"}));
        QCOMPARE(card(2), (QStringList{"Odd", "2025"}));
        QCOMPARE(accessibleActions(list, 0), QStringList{"Add"});

        QVERIFY(pressAccessible(list, 0, QStringLiteral("Add")));
        // The second press on the same row must add a second, equal item instead of being ignored
        // or merged with the first.
        QVERIFY(pressAccessible(list, 0, QStringLiteral("Add")));
        QVERIFY(pressAccessible(list, 1, QStringLiteral("Add")));
        QVERIFY(pressAccessible(list, 2, QStringLiteral("Add")));
        const QList<InvoiceLineItem> items = dialog->lineItems();
        QCOMPARE(items.size(), 4);
        for (int i : {0, 1}) {
            QCOMPARE(items[i].description, QStringLiteral("Service rendering: Survey"));
            QCOMPARE(items[i].hours, 1.5);
            QCOMPARE(items[i].rate, 40.0);
            QCOMPARE(items[i].amount, 60.0);
        }
        QCOMPARE(items[2].hours, 2.0);
        QCOMPARE(items[2].rate, 0.0);
        QCOMPARE(items[3].hours, 0.0); // its start cannot be read
        // Two times 60 from "Survey" and nothing from the other two, as one has no rate and one no
        // hours: 120 × 1.21 = 145.20.
        QCOMPARE(dialog->totalLabel()->text(), QStringLiteral("Total Amount: €145.20"));
        // The second click hides the list and does not delete it; the pointer taken earlier is
        // still used on the next line.
        click(toggle);
        QVERIFY(!list->isVisible());
    }

    // A number another invoice already carries is saved only after a question naming both
    // invoices: "CANCEL" sends nothing and keeps the dialog as it was, "SAVE ANYWAY" sends the
    // number as typed. The suggestion itself is never taken.
    void duplicateNumberAsksFirst()
    {
        Invoicing b;
        b.f.backend.on("GET", "/invoices", Reply::json(Json::array({invoice("i1", "Sent")})));
        auto *dialog = b.open(b.show<InvoicesPanel>());
        // One invoice exists, so the suggestion is 1 + 1001 = 1002 and does not clash with it.
        QCOMPARE(field(dialog, QStringLiteral("Invoice Number"))->text(), QStringLiteral("INV-2025-1002"));
        // Differs from the existing number in case and by a trailing space, so the comparison has
        // to ignore both to find the duplicate.
        type(field(dialog, QStringLiteral("Invoice Number")), QStringLiteral("inv-2025-1001 "));
        type(field(dialog, QStringLiteral("Client Name")), QStringLiteral("Bo"));
        b.addItem(dialog, QStringLiteral("Design"), QStringLiteral("2"), QStringLiteral("50"));

        click(button(dialog, QStringLiteral("SAVE")));
        QWidget *prompt = b.f.dialog();
        // The fixture now returns the question instead of the invoice dialog, so the two must be
        // checked to be different before a button is pressed.
        QVERIFY(prompt && prompt != dialog);
        QCOMPARE(prompt->accessibleName(), QStringLiteral("INVOICE NUMBER IN USE"));
        // The question shows the number without its trailing space. Ana and the date come from the
        // existing invoice, Bo from the one being saved.
        QCOMPARE(prompt->findChild<QLabel *>(QStringLiteral("invoiceNumberQuestion"))->text(),
                 QStringLiteral("inv-2025-1001 is already the number of the invoice for Ana, issued Mar 7, 2025.\n"
                                "Save the invoice for Bo with the same number?"));
        click(button(prompt, QStringLiteral("CANCEL")));
        // Waits until the question is gone and the invoice dialog is on top again; the next "SAVE"
        // is pressed there.
        QVERIFY(TestSupport::waitUntil([&]() { return b.f.dialog() == dialog; }));
        QCOMPARE(b.f.backend.count("POST", "/invoices"), 0);
        QCOMPARE(dialog->lineItems().size(), 1);
        QCOMPARE(field(dialog, QStringLiteral("Invoice Number"))->text(), QStringLiteral("inv-2025-1001 "));

        click(button(dialog, QStringLiteral("SAVE")));
        // Fetched again because the first question was closed by "CANCEL" and its pointer must not
        // be used any more.
        prompt = b.f.dialog();
        QVERIFY(prompt && prompt != dialog);
        click(button(prompt, QStringLiteral("SAVE ANYWAY")));
        QVERIFY(b.settled());
        QCOMPARE(b.f.backend.count("POST", "/invoices"), 1);
        const Json sent = Json::parse(b.bodies("POST", "/invoices").value(0).toStdString());
        // The comparison includes the JSON quotes, which makes the kept trailing space visible:
        // ignoring it applies to the search for duplicates, not to what is stored.
        QCOMPARE(TestSupport::jsonText(sent["invoice_number"]), QStringLiteral("\"inv-2025-1001 \""));
    }

    // "Print" hands the document exactly what the invoice holds, with the currency, the
    // company logo and the profile, and nothing computed by the panel: the document it makes
    // is the one those values make. A paid invoice prints too. A refusal says why.
    void print()
    {
        Invoicing b;
        // The total agrees with the items set below: 60 + 60 = 120, and 120 × 1.21 = 145.2.
        Json record = invoice("i1", "Paid", 145.2, 21);
        record["client_email"] = "bo@x.io";
        record["client_address"] = R"({"street":"Rua 1","postal":"1100","city":"Lisboa","country":"PT"})";
        record["notes"] = "Thank you!";
        record["line_items"] = Json::array({Json{{"description", "Survey"}, {"hours", 1.5}, {"rate", 40}, {"amount", 60}},
                                            Json{{"description", "Odd"}, {"hours", 1}, {"rate", 60}, {"amount", 60}}});
        // The second invoice is there for the refused print at the end and to show the actions of
        // an unpaid one next to a paid one.
        b.f.backend.on("GET", "/invoices", Reply::json(Json::array({record, invoice("i2", "Sent")})));
        auto *panel = b.show<InvoicesPanel>();
        QCOMPARE(accessibleActions(panel->list(), 0), (QStringList{"Print"}));
        QCOMPARE(accessibleActions(panel->list(), 1), (QStringList{"Print", "Mark as paid"}));
        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Print")));
        RecordingPrintShare &share = *b.f.printShare;
        // The document is made asynchronously, so documents[0] may be read only once the recorder
        // holds it.
        QVERIFY(TestSupport::waitUntil([&]() { return share.documents.size() == 1; }));

        const Invoice &shown = b.bookkeeping().invoices()[0];
        const ProfileController &profile = b.f.controllers->get<ProfileController>();
        // Makes the expected document by calling the generator directly with the controllers'
        // values, into a recorder of its own so that the panel's count stays at one.
        RecordingPrintShare direct;
        QCoro::waitFor(InvoicePdfGenerator::generateAndPrint(direct, shown, profile.currency(), profile.logoBase64(),
                                                             BusinessProfile::fromJson(profile.profile())));
        QCOMPARE(share.documents[0].name, QStringLiteral("Invoice_INV-2025-1001.pdf"));
        const PdfReader printed(share.documents[0].bytes);
        const PdfReader expected(direct.documents[0].bytes);
        // Compares text and rendered page, not bytes, since two PDF files with the same content
        // can differ in details such as creation time.
        QCOMPARE(printed.allText(), expected.allText());
        QCOMPARE(printed.render(0, 1), expected.render(0, 1)); // the logo too
        // Guards against both documents lacking the same thing: the comparisons above would pass
        // even if neither contained the address or the notes.
        for (const char *part : {"Rua 1", "bo@x.io", "Survey", "Thank you!", "145.20"})
            QVERIFY2(printed.allText().contains(QString::fromUtf8(part)), part);
        // Printing must leave the invoice's status alone.
        QCOMPARE(b.f.backend.count("PATCH", "/invoices/i1/status"), 0);

        // Set after the first print has succeeded, so it affects the second one alone.
        share.failure = QStringLiteral("no printer");
        // Has to exist before "Print" is pressed, or the logged message would be missed.
        TestSupport::LogCapture log;
        QVERIFY(pressAccessible(panel->list(), 1, QStringLiteral("Print")));
        QCOMPARE(b.bar(), QStringLiteral("Invoice print failed: no printer"));
        QCOMPARE(b.barTone(), MessageBar::Tone::error);
        QVERIFY(log.contains(QStringLiteral("Invoice print failed: no printer")));
    }

    // "Mark as paid" sends the status change at once; after the reload the chip is green and
    // the action gone. A failure says why.
    void markPaid()
    {
        Invoicing b;
        b.f.backend.on("GET", "/invoices", Reply::json(Json::array({invoice("i1", "Sent"), invoice("i2", "Draft")})));
        // Switches the list to "Paid" at the moment the change arrives, as a real backend would. A
        // list loaded earlier still says "Sent", so the card cannot turn green ahead of the
        // request.
        b.f.backend.handle("PATCH", "/invoices/i1/status", [&](const FakeBackend::Request &) {
            b.f.backend.on("GET", "/invoices", Reply::json(Json::array({invoice("i1", "Paid"), invoice("i2", "Draft")})));
            return Reply::json(invoice("i1", "Paid"));
        });
        b.f.backend.on("PATCH", "/invoices/i2/status", Reply::error(404, QStringLiteral("Invoice not found")));
        auto *panel = b.show<InvoicesPanel>();
        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Mark as paid")));
        // Both the change and the reload are asynchronous; the checks below hold only once the new
        // list is on the cards.
        QVERIFY(TestSupport::waitUntil([&]() { return panel->model()->card(0).chipText == QLatin1String("PAID"); }));
        // The body carries the status and nothing else of the invoice, and the single entry shows
        // it was sent once.
        QCOMPARE(b.bodies("PATCH", "/invoices/i1/status"), QStringList{R"({"status":"Paid"})"});
        QCOMPARE(panel->model()->card(0).chipColor, Theme::color(Theme::kGreenAccent));
        QCOMPARE(accessibleActions(panel->list(), 0), (QStringList{"Print"}));

        QVERIFY(pressAccessible(panel->list(), 1, QStringLiteral("Mark as paid")));
        // The backend's own message is shown as it is, without a prefix like the one a failed
        // print gets.
        QCOMPARE(b.bar(), QStringLiteral("Invoice not found"));
    }
};

// Creates the application object and runs the slots. The moc file is included after the class
// because Q_OBJECT is used in a .cpp file, so its generated code has to be compiled here, where
// the class is known.
QTEST_MAIN(TstInvoicesPanel)
#include "tst_invoices_panel.moc"
