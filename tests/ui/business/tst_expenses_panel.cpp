// The expenses panel, the expense dialog and the receipt preview, through real widgets
// against the fake backend.
#include "bookkeeping_fixture.h"
#include "hostile_images.h"
#include "core/backend/api_client.h"
#include "core/profile/profile_controller.h"
#include "ui/business/bookkeeping_list_models.h"
#include "ui/business/expense_dialog.h"
#include "ui/business/expenses_panel.h"
#include "ui/business/receipt_preview.h"
#include "ui/business/record_image_view.h"
#include "ui/widgets/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace tolvar;

using namespace Lookup;
using Reply = FakeBackend::Reply;

// QTest keeps its data columns as metatypes, so Json has to be declared here, at global scope,
// before addColumn<Json>() and QFETCH(Json, ...) can use it.
Q_DECLARE_METATYPE(Json)

namespace {

// The same size as the picture picked in logBodies(), which compares the body sent with this text.
// Both come from pngBytes() with the same arguments; change one size and the other must follow.
const std::string kPng = pngBytes(QSize(40, 120)).toBase64().toStdString();

// An expense as the backend lists it. The description, tax and date are fixed, so the card tests
// can expect "Paper" and 2025-03-07 whatever else they vary.
Json expense(const char *id, const char *category, double amount, Json receipt = nullptr)
{
    Json out{{"id", id}, {"description", "Paper"}, {"category", category}, {"amount", amount},
             {"tax_percent", 21.0}, {"expense_date", "2025-03-07T00:00:00.000Z"}};
    // Without a receipt the key is left out, not sent as null. The tests of the list without
    // receipts build on this and add "has_receipt" themselves.
    if (!receipt.is_null())
        out["receipt_url"] = receipt;
    return out;
}

// Encodes a plain picture in memory in the format named, for the test that needs a JPEG where
// pngBytes() gives PNG.
QByteArray imageBytes(QSize size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels; filling it makes the encoded picture the same on
    // every run.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A buffer has no file name whose suffix could tell the format, so it must be given.
    image.save(&buffer, format);
    return bytes;
}

} // namespace

// Each test builds its own fixture, registers the backend's replies and only then shows the panel,
// because the cards are read straight after show(). A slot ending in "_data" supplies the rows for
// the slot of the same name.
class TstExpensesPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The test records are dated midnight UTC on 7 March, which is 19:00 on 6 March in New
        // York. A date converted to local time would therefore read 2025-03-06 and fail the card
        // tests.
        qputenv("TZ", "America/New_York"); // the date shown is the record's own, not converted
        // Makes the C library read TZ again, so that the zone set above holds for the whole run.
        tzset();
        // Runs once before the tests: cards() compares the amount's colour with one taken from the
        // theme.
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    }

    void emptyList()
    {
        // No reply is registered for the list here, so the panel shows what the fixture gives by
        // default.
        BookkeepingFixture b;
        auto *panel = b.show<ExpensesPanel>();
        QVERIFY(panel->isShowingEmptyText());
        QCOMPARE(panel->emptyLabel()->text(), QStringLiteral("No expenses logged. Tap log expense to begin!"));
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("panelHeading"))->text(), QStringLiteral("BUSINESS EXPENSES"));
        QCOMPARE(panel->addButton()->text(), QStringLiteral("LOG EXPENSE"));
    }

    // A card: the category's symbol, the description, "Category: … | date", the amount as
    // money going out; "View receipt" only with a receipt, "Delete" always.
    void cards_data()
    {
        // The column names are used again as text in cards(), by QFETCH and QTEST; rename them in
        // both places.
        QTest::addColumn<Json>("record");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QStringList>("actions");

        const QStringList both{"View receipt", "Delete"};
        const QStringList deleteOnly{"Delete"};
        QTest::newRow("office") << expense("1", "Office", 12.5, kPng) << "work" << "Category: Office | 2025-03-07"
                                << "- €12.50" << both;
        // An amount that rounds to nothing still shows two decimals and the minus sign: 0.004
        // becomes "- €0.00".
        QTest::newRow("travel") << expense("1", "Travel", 0.004) << "directions_car" << "Category: Travel | 2025-03-07"
                                << "- €0.00" << deleteOnly;
        // Thousands are not grouped: 1234.5 reads "- €1234.50".
        QTest::newRow("software") << expense("1", "Software", 1234.5) << "computer"
                                  << "Category: Software | 2025-03-07" << "- €1234.50" << deleteOnly;
        QTest::newRow("hardware") << expense("1", "Hardware", 3) << "shopping_bag"
                                  << "Category: Hardware | 2025-03-07" << "- €3.00" << deleteOnly;
        QTest::newRow("other") << expense("1", "Other", 3) << "shopping_bag" << "Category: Other | 2025-03-07"
                               << "- €3.00" << deleteOnly;
        // A category this app does not offer keeps its own name in the subtitle and takes the same
        // symbol as "Hardware" and "Other".
        QTest::newRow("another program's category") << expense("1", "Meals", 3, "") << "shopping_bag"
                                                     << "Category: Meals | 2025-03-07" << "- €3.00" << deleteOnly;
        // From the list without image bodies.
        Json withheld = expense("1", "Office", 1);
        // The record has no "receipt_url" at all, so the flag alone must bring up "View receipt".
        withheld["has_receipt"] = true;
        QTest::newRow("receipt withheld") << withheld << "work" << "Category: Office | 2025-03-07" << "- €1.00" << both;
        Json none = expense("1", "Office", 1);
        none["has_receipt"] = false;
        QTest::newRow("no receipt, flag only") << none << "work" << "Category: Office | 2025-03-07" << "- €1.00"
                                               << deleteOnly;
    }

    void cards()
    {
        QFETCH(Json, record);
        BookkeepingFixture b;
        b.f.backend.on("GET", "/expenses", Reply::json(Json::array({record})));
        auto *panel = b.show<ExpensesPanel>();
        // The avatar is a named symbol, not a picture to decode, so the card is complete at once
        // and needs no wait, unlike a client's logo.
        const CardRow &card = panel->model()->card(0);
        QCOMPARE(card.title, QStringLiteral("Paper"));
        QTEST(card.avatarIcon, "icon");
        QTEST(card.subtitles.value(0), "subtitle");
        QTEST(card.trailingText, "amount");
        QCOMPARE(card.trailingColor, Theme::color(Theme::kRedAccent));
        // Read through the list's accessibility interface, so this checks what a screen reader is
        // offered, in order, as well as which actions exist.
        QTEST(accessibleActions(panel->list(), 0), "actions");
    }

    // The amount follows the profile's currency text.
    void currencyFollowsTheProfile()
    {
        // The fixture takes the profile as its argument. The currency is free text set right
        // before the number, after the minus sign: "R$" and 12.5 give "- R$12.50".
        BookkeepingFixture b(Json{{"company", "ACME"}, {"currency", "R$"}});
        b.f.backend.on("GET", "/expenses", Reply::json(Json::array({expense("1", "Office", 12.5)})));
        auto *panel = b.show<ExpensesPanel>();
        QCOMPARE(panel->model()->card(0).trailingText, QStringLiteral("- R$12.50"));
    }

    // The heading and both buttons stay whole at every width: a narrow window puts the buttons
    // on a row of their own instead of cutting the heading and "LOG EXPENSE".
    void headerStaysWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("stacked");
        QTest::newRow("smallest") << 480 << true;
        QTest::newRow("1000") << 1000 << false;
        QTest::newRow("wide") << 1920 << false;
    }
    void headerStaysWhole()
    {
        QFETCH(int, width);
        QFETCH(bool, stacked);
        BookkeepingFixture b;
        // Sized before the panel is shown, so the header is laid out for this width from the
        // start.
        b.f.window.resize(width, 700);
        auto *panel = b.show<ExpensesPanel>();
        // Layout follows through the event loop; measuring before the panel has its final width
        // would test an earlier arrangement.
        QVERIFY(TestSupport::waitUntil([&]() { return panel->width() == width; }));
        auto *heading = panel->findChild<QLabel *>(QStringLiteral("panelHeading"));
        QVERIFY(heading);
        QPushButton *exportButton = nullptr;
        // The export button is found by its text. Should the label change, the pointer stays null
        // and the check after the loop stops the test before it is used.
        for (QPushButton *button : panel->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("EXPORT CSV"))
                exportButton = button;
        QVERIFY(exportButton);
        // The widgets may have different parents, so their own geometries cannot be compared.
        // Mapping each to the panel puts all three in one coordinate system.
        const auto inPanel = [&](QWidget *w) { return QRect(w->mapTo(panel, QPoint(0, 0)), w->size()); };
        for (QWidget *w : {static_cast<QWidget *>(heading), static_cast<QWidget *>(exportButton),
                           static_cast<QWidget *>(panel->addButton())}) {
            QVERIFY2(panel->rect().contains(inPanel(w)), qPrintable(w->objectName()));
            // Lying inside the panel is not enough: a label squeezed below its size hint would cut
            // its text.
            QVERIFY(w->width() >= w->sizeHint().width());
        }
        QVERIFY(!inPanel(heading).intersects(inPanel(exportButton)));
        QVERIFY(!inPanel(exportButton).intersects(inPanel(panel->addButton())));
        // The comparison works both ways: at 480 the button must start below the heading, while at
        // 1000 and 1920 it must not.
        QCOMPARE(inPanel(exportButton).top() > inPanel(heading).bottom(), stacked);
    }

    // "LOG EXPENSE" sends the expense body in member order, dated today, with the chosen
    // category key; a decimal comma reads as a point; what does not read as a number ("abc",
    // "1,234.5", "nan", "inf") counts as 0.
    void logBodies_data()
    {
        // The expected body is compared as text, so the order of the members and the form of the
        // numbers count: 40 typed must be sent as 40.0.
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("tax");
        QTest::addColumn<bool>("withReceipt");
        QTest::addColumn<QString>("body");

        const QString receipt = QString::fromStdString(kPng);
        QTest::newRow("defaults") << "" << "12.5" << "" << false
                                  << R"({"description":"Paper","category":"Office","amount":12.5,"tax_percent":21.0,"expense_date":"2025-03-07","receipt_url":null})";
        // The combo shows "Travel & Gas" but the body carries the key "Travel", and the blanks
        // around " 40 " are dropped. The body is pieced together because a raw literal cannot take
        // in the receipt's text.
        QTest::newRow("travel with receipt") << "Travel & Gas" << " 40 " << "7" << true
                                             << QString(R"({"description":"Paper","category":"Travel","amount":40.0,"tax_percent":7.0,"expense_date":"2025-03-07","receipt_url":)")
                                                    + QStringLiteral("\"") + receipt + QStringLiteral("\"}");
        // With its comma read as a point, "1,234.5" would hold two points and be no number. The
        // tax is therefore expected as 0.0, not 1234.5 or 1.234.
        QTest::newRow("text is zero") << "Other Categories" << "abc" << "1,234.5" << false
                                      << R"({"description":"Paper","category":"Other","amount":0.0,"tax_percent":0.0,"expense_date":"2025-03-07","receipt_url":null})";
        QTest::newRow("decimal commas") << "Other Categories" << "12,50" << "7,5" << false
                                        << R"({"description":"Paper","category":"Other","amount":12.5,"tax_percent":7.5,"expense_date":"2025-03-07","receipt_url":null})";
        // Qt's number parsing accepts "nan" and "inf", but JSON has no way to write either, so
        // both must become 0.0 before the body is built.
        QTest::newRow("not finite is zero") << "Hardware & Equipment" << "nan" << "inf" << false
                                            << R"({"description":"Paper","category":"Hardware","amount":0.0,"tax_percent":0.0,"expense_date":"2025-03-07","receipt_url":null})";
    }

    void logBodies()
    {
        QFETCH(QString, category);
        QFETCH(QString, amount);
        QFETCH(QString, tax);
        QFETCH(bool, withReceipt);
        QFETCH(QString, body);
        BookkeepingFixture b;
        auto *panel = b.show<ExpensesPanel>();
        click(panel->addButton());
        auto *dialog = b.dialog<ExpenseDialog>();
        QVERIFY(dialog);
        // The tax starts at 21, so type() has to replace a field's text, not add to it: the row
        // that types 7 expects 7.0, not 217.0.
        QCOMPARE(field(dialog, QStringLiteral("Included Tax (%)"))->text(), QStringLiteral("21"));
        auto *combo = dialog->findChild<QComboBox *>();
        QCOMPARE(combo->count(), 5);
        QCOMPARE(combo->itemText(0), QStringLiteral("Office Supplies & Software"));
        // A row without a category leaves the combo alone, which tests the entry selected when the
        // dialog opens.
        if (!category.isEmpty())
            QVERIFY(choose(combo, category));
        type(field(dialog, QStringLiteral("Expense Description")), QStringLiteral("Paper"));
        type(field(dialog, QStringLiteral("Gross Amount (€)")), amount);
        if (!tax.isEmpty())
            type(field(dialog, QStringLiteral("Included Tax (%)")), tax);
        // The preview takes no room until a receipt is attached.
        QVERIFY(!dialog->receiptPreview()->isVisible());
        if (withReceipt) {
            // The fake picker hands out "next" when the button is clicked, so it must be set
            // first.
            b.f.filePicker->next = PickedFile{QStringLiteral("receipt.png"), pngBytes(QSize(40, 120))};
            click(dialog->receiptButton());
            QVERIFY(TestSupport::waitUntil([&]() { return dialog->receiptPreview()->isVisible(); }));
            QCOMPARE(dialog->receiptPreview()->state(), RecordImageView::State::image);
        }
        click(button(dialog, QStringLiteral("LOG EXPENSE")));
        QVERIFY(b.settled());
        // Comparing the whole list also proves that the expense was sent exactly once.
        QCOMPARE(b.bodies("POST", "/expenses"), QStringList{body});
    }

    // An empty description or amount sends nothing and leaves the dialog open; Enter logs the
    // expense once both are there.
    void logNeedsDescriptionAndAmount()
    {
        BookkeepingFixture b;
        auto *panel = b.show<ExpensesPanel>();
        click(panel->addButton());
        auto *dialog = b.dialog<ExpenseDialog>();
        type(field(dialog, QStringLiteral("Expense Description")), QStringLiteral("Paper"));
        click(button(dialog, QStringLiteral("LOG EXPENSE")));
        // The refused press moves the focus to the field that is missing, here the amount.
        QVERIFY(field(dialog, QStringLiteral("Gross Amount (€)"))->hasFocus());
        // Now the other way round: the description is emptied and the amount filled, so each field
        // is tested as the only one missing.
        type(field(dialog, QStringLiteral("Expense Description")), QString());
        type(field(dialog, QStringLiteral("Gross Amount (€)")), QStringLiteral("3"));
        QTest::keyClick(field(dialog, QStringLiteral("Gross Amount (€)")), Qt::Key_Return);
        // A request sent by mistake would arrive a little later; without this pause the count of 0
        // would prove nothing.
        QTest::qWait(50);
        QCOMPARE(b.f.dialog(), dialog);
        QCOMPARE(b.f.backend.count("POST", "/expenses"), 0);
        type(field(dialog, QStringLiteral("Expense Description")), QStringLiteral("Paper"));
        // Key_Enter is the keypad's key and Key_Return, used above, the main one; both must work.
        QTest::keyClick(field(dialog, QStringLiteral("Expense Description")), Qt::Key_Enter);
        QVERIFY(b.settled());
        QCOMPARE(b.f.backend.count("POST", "/expenses"), 1);
    }

    // A second receipt replaces the first; a file that is not an image, or larger than one
    // request to the server can carry, is refused with a red bar and a log line, and the
    // receipt attached before stays.
    void receiptPicks()
    {
        BookkeepingFixture b;
        auto *panel = b.show<ExpensesPanel>();
        click(panel->addButton());
        auto *dialog = b.dialog<ExpenseDialog>();
        // The two pictures differ in size and colour, so neither their base64 text nor the
        // preview's size can be mistaken for the other's.
        const QByteArray first = pngBytes(QSize(10, 10), Qt::red);
        const QByteArray second = pngBytes(QSize(20, 10), Qt::blue);
        b.f.filePicker->next = PickedFile{QStringLiteral("a.png"), first};
        click(dialog->receiptButton());
        QVERIFY(TestSupport::waitUntil([&]() { return dialog->receipt().has_value(); }));
        b.f.filePicker->next = PickedFile{QStringLiteral("b.png"), second};
        click(dialog->receiptButton());
        // Waiting for any receipt would end at once, since the first is still attached; only the
        // second one's exact text shows the replacement.
        QVERIFY(TestSupport::waitUntil([&]() { return dialog->receipt() == QString::fromLatin1(second.toBase64()); }));
        QCOMPARE(dialog->receiptPreview()->image().size(), QSize(20, 10));

        TestSupport::LogCapture log;
        b.f.filePicker->next = PickedFile{QStringLiteral("c.txt"), QByteArray("plain text")};
        click(dialog->receiptButton());
        QCOMPARE(b.bar(), QStringLiteral("The file is not an image this app can read."));
        QVERIFY(log.contains(QStringLiteral("Receipt attachment failed: The file is not an image this app can read.")));

        // 26 × 1024 × 1024 bytes read as "26.0 MB". The bytes are no image either, so the message
        // expected here shows that the size is judged before the content.
        b.f.filePicker->next = PickedFile{QStringLiteral("huge.png"), QByteArray(26 * 1024 * 1024, '\0')};
        click(dialog->receiptButton());
        // The bar of the refusal before may still be up, so the new log line is awaited before the
        // bar's text is compared.
        QVERIFY(TestSupport::waitUntil([&]() {
            return log.contains(QStringLiteral("Receipt attachment failed: The file is too large (26.0 MB); the limit is 18.7 MB."));
        }));
        QCOMPARE(b.bar(), QStringLiteral("The file is too large (26.0 MB); the limit is 18.7 MB."));
        QCOMPARE(dialog->receipt(), QString::fromLatin1(second.toBase64()));
    }

    // "View receipt" shows the picture whole, scaled down to the dialog's width and at most
    // 400 high; a receipt that is not base64 or not an image shows the broken-image symbol.
    void receiptPreview_data()
    {
        QTest::addColumn<Json>("receipt");
        QTest::addColumn<int>("state");
        // The Json() around each value is needed: QTest checks a cell's type against its column
        // and would not take a plain string. The state travels as an int for the same reason, and
        // receiptPreview() casts it back.
        QTest::newRow("tall picture") << Json(pngBytes(QSize(300, 1200)).toBase64().toStdString())
                                      << int(RecordImageView::State::image);
        QTest::newRow("not base64") << Json("data:image/png;base64,AAAA") << int(RecordImageView::State::broken);
        QTest::newRow("white space inside") << Json("iVBORw0K GgoAAAANSUhEUg==") << int(RecordImageView::State::broken);
        // This text is well-formed base64, so here it is the reading of the picture that has to
        // fail, not the decoding of the text.
        QTest::newRow("not an image") << Json("aGVsbG8gd29ybGQ=") << int(RecordImageView::State::broken);
        // 20000 × 20000 is 400 million pixels, about 1.6 GB at four bytes each. A stored receipt
        // must be refused like a picked one, without being unpacked.
        QTest::newRow("20000 x 20000 PNG") << Json(HostileImages::whiteSquarePng(20000).toBase64().toStdString())
                                           << int(RecordImageView::State::broken);
        QTest::newRow("SVG") << Json(HostileImages::svgReferencingAFile().toBase64().toStdString())
                             << int(RecordImageView::State::broken);
    }

    // The list came without receipts: "View receipt" fetches the one expense and shows its
    // receipt; a receipt that is shown again comes from what was kept, without a request.
    void receiptPreview()
    {
        QFETCH(Json, receipt);
        QFETCH(int, state);
        for (const bool withheld : {false, true}) {
            receiptPreviewOnce(receipt, RecordImageView::State(state), withheld);
            // A failed check inside the helper returns only from the helper. Without this test the
            // second round would run on after a failure.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // QtTest does not run a slot that has parameters as a test of its own, so this one runs only
    // when receiptPreview() calls it, once with the receipt in the list and once with it withheld.
    void receiptPreviewOnce(const Json &receipt, RecordImageView::State state, bool withheld)
    {
        BookkeepingFixture b;
        Json listed = expense("1", "Office", 12.5, withheld ? Json(nullptr) : receipt);
        if (withheld)
            listed["has_receipt"] = true;
        b.f.backend.on("GET", "/expenses", Reply::json(Json::array({listed})));
        // Answered in both rounds, so that a needless fetch would succeed and be caught by the
        // request count below, which expects none when the list already held the receipt.
        b.f.backend.on("GET", "/expenses/1", Reply::json(expense("1", "Office", 12.5, receipt)));
        auto *panel = b.show<ExpensesPanel>();
        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("View receipt")));
        auto *preview = b.dialog<ReceiptPreview>();
        QVERIFY(preview);
        QCOMPARE(preview->accessibleName(), QStringLiteral("RECEIPT PREVIEW"));
        QVERIFY(TestSupport::waitUntil([&]() { return !preview->isDecoding(); }));
        RecordImageView *view = preview->imageView();
        QCOMPARE(view->state(), state);
        QCOMPARE(b.f.backend.count("GET", "/expenses/1"), withheld ? 1 : 0);
        if (view->state() == RecordImageView::State::image) {
            // 300 × 1200 is cut to the height limit of 400, which leaves it 100 wide. The view's
            // image itself keeps its full size, as the next check shows.
            QTRY_COMPARE(view->height(), 400); // once the layout has settled
            QCOMPARE(view->image().size(), QSize(300, 1200));
        }
        click(button(preview, QStringLiteral("CLOSE")));
        // The dialog must be gone before the second round opens another, or the lookup could find
        // the old one.
        QVERIFY(TestSupport::waitUntil([&]() { return !b.f.dialog(); }));
        if (withheld && state == RecordImageView::State::image) {
            QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("View receipt")));
            auto *again = b.dialog<ReceiptPreview>();
            QVERIFY(again && TestSupport::waitUntil([&]() { return !again->isDecoding(); }));
            QCOMPARE(again->imageView()->state(), RecordImageView::State::image);
            QCOMPARE(b.f.backend.count("GET", "/expenses/1"), 1);
        }
    }

    // A photo picked in the expense dialog, logged, then viewed: the dialog grows to the
    // picture once it is decoded, so it shows whole without scrolling; in a short window it
    // is scaled down to what the window leaves. The expense dialog itself grows when the
    // receipt is attached, so its preview and "ADD RECEIPT" stay in view.
    void receiptPreviewSizesToThePicture_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("scaledDown");
        QTest::newRow("roomy window") << QSize(1100, 800) << false;
        QTest::newRow("smallest window") << QSize(480, 560) << true;
    }

    void receiptPreviewSizesToThePicture()
    {
        QFETCH(QSize, window);
        QFETCH(bool, scaledDown);
        BookkeepingFixture b;
        Json stored;
        // These three handlers act as a small server around "stored": POST keeps the body under
        // the id "e1", the list names it without its receipt, and the single record returns it
        // whole. What is viewed later is thus what the dialog really sent.
        b.f.backend.handle("POST", QStringLiteral("/expenses"), [&](const FakeBackend::Request &request) {
            stored = request.json();
            stored["id"] = "e1";
            return Reply::json(stored, 201);
        });
        b.f.backend.handle("GET", QStringLiteral("/expenses"), [&](const FakeBackend::Request &) {
            Json listed = stored.is_null() ? Json::array() : Json::array({stored});
            // Only the copy for the list loses its receipt; "stored" keeps it for the fetch that
            // "View receipt" has to make.
            for (Json &one : listed) {
                one.erase("receipt_url");
                one["has_receipt"] = true;
            }
            return Reply::json(listed);
        });
        b.f.backend.handle("GET", QStringLiteral("/expenses/e1"), [&](const FakeBackend::Request &) {
            return Reply::json(stored);
        });
        b.f.window.resize(window);
        auto *panel = b.show<ExpensesPanel>();
        QTest::qWait(20);

        click(panel->addButton());
        auto *dialog = b.dialog<ExpenseDialog>();
        QVERIFY(dialog);
        type(field(dialog, QStringLiteral("Expense Description")), QStringLiteral("Train"));
        type(field(dialog, QStringLiteral("Gross Amount (€)")), QStringLiteral("40"));
        b.f.filePicker->next = PickedFile{QStringLiteral("ticket.jpg"), imageBytes(QSize(600, 400), "JPEG")};
        click(dialog->receiptButton());
        QVERIFY(TestSupport::waitUntil([&]() { return dialog->receiptPreview()->isVisible(); }));
        // In the smallest window the expense dialog may have to scroll, so only the roomy one must
        // show it whole. The check is retried because the dialog grows after the receipt is
        // attached.
        if (!scaledDown)
            QTRY_COMPARE(dialog->scrollArea()->verticalScrollBar()->maximum(), 0);
        // The visible region is clipped by the scroll area, so its bounds equal the button's size
        // only when no edge is scrolled out of sight.
        QTRY_COMPARE(dialog->receiptButton()->visibleRegion().boundingRect().size(), dialog->receiptButton()->size());
        QCOMPARE(dialog->receiptPreview()->visibleRegion().boundingRect().size(), dialog->receiptPreview()->size());
        click(button(dialog, QStringLiteral("LOG EXPENSE")));
        QVERIFY(b.settled());

        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("View receipt")));
        auto *preview = b.dialog<ReceiptPreview>();
        QVERIFY(preview);
        QVERIFY(TestSupport::waitUntil([&]() { return !preview->isDecoding(); }));
        RecordImageView *view = preview->imageView();
        QCOMPARE(view->state(), RecordImageView::State::image);
        QCOMPARE(view->image().size(), QSize(600, 400));
        // 600 by 400 across the dialog's width: its own size, or scaled down to the width.
        QTRY_COMPARE(view->height(), qMin(400, view->width() * 400 / 600));
        if (scaledDown)
            QVERIFY(view->height() < 400);
        QTRY_COMPARE(preview->scrollArea()->verticalScrollBar()->maximum(), 0);
        QCOMPARE(view->visibleRegion().boundingRect().size(), view->size());
        QVERIFY(preview->geometry().bottom() < b.f.window.height());
    }

    // A storage quota reached on the server: the dialog stays open and says so in a red bar.
    void storageQuotaKeepsTheDialog()
    {
        BookkeepingFixture b;
        const QString message = QStringLiteral("Storage limit reached: your data may take at most 1 GiB.");
        // The same text serves as the server's reply and as the expected bar, so the server's own
        // words must reach the user unchanged.
        b.f.backend.enqueue("POST", "/expenses", Reply::error(413, message));
        auto *panel = b.show<ExpensesPanel>();
        click(panel->addButton());
        auto *dialog = b.dialog<ExpenseDialog>();
        type(field(dialog, QStringLiteral("Expense Description")), QStringLiteral("Paper"));
        type(field(dialog, QStringLiteral("Gross Amount (€)")), QStringLiteral("12.5"));
        click(button(dialog, QStringLiteral("LOG EXPENSE")));
        QCOMPARE(b.bar(), message);
        QCOMPARE(b.barTone(), MessageBar::Tone::error);
        QCOMPARE(b.f.dialog(), dialog);
        // What was typed must still be there, so the user can free some space and try again.
        QCOMPARE(field(dialog, QStringLiteral("Expense Description"))->text(), QStringLiteral("Paper"));
    }

    // Delete takes effect on the first press and can be undone from the keyboard (Ctrl+Z while
    // the bar shows); a failure says why in a red bar.
    void deleteExpense()
    {
        BookkeepingFixture b;
        b.f.backend.on("GET", "/expenses", Reply::json(Json::array({expense("e1", "Office", 1), expense("e2", "Office", 2)})));
        // The list's records carry no receipt, this one does. A receipt in the body that "Undo"
        // sends can therefore only come from the single record.
        b.f.backend.on("GET", "/expenses/e1", Reply::json(expense("e1", "Office", 1, kPng)));
        b.f.backend.on("DELETE", "/expenses/e1", Reply::empty(204));
        auto *panel = b.show<ExpensesPanel>();
        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Delete")));
        QCOMPARE(b.bar(), QStringLiteral("Deleted Paper"));
        QCOMPARE(b.f.backend.count("DELETE", "/expenses/e1"), 1);
        // The delete is followed by a reload; the shortcut is pressed once the list has come to
        // rest.
        QVERIFY(TestSupport::waitUntil([&]() { return !b.bookkeeping().isLoading(); }));
        panel->list()->setFocus(Qt::TabFocusReason);
        QTest::keySequence(panel->list(), QKeySequence::Undo);
        QVERIFY(TestSupport::waitUntil([&]() { return b.f.backend.count("POST", "/expenses") == 1; }));
        // Undo sends the expense as a new record, so the body is read from the POST. The date must
        // come back with its time part, as stored, not in the short form a newly logged expense
        // has.
        const Json sent = Json::parse(b.bodies("POST", "/expenses").value(0).toStdString());
        QCOMPARE(TestSupport::jsonText(sent["receipt_url"]), TestSupport::jsonText(Json(kPng)));
        QCOMPARE(TestSupport::jsonText(sent["expense_date"]), QStringLiteral("\"2025-03-07T00:00:00.000Z\""));
        // The reload after the restore must finish while the server can still be reached, before
        // the address is changed below.
        QVERIFY(TestSupport::waitUntil([&]() { return !b.bookkeeping().isLoading(); }));

        ApiClient::instance().setBaseUrl(TestSupport::unreachableBaseUrl());
        // The fake backend still lists both expenses after the delete, so row 1 is "e2".
        QVERIFY(pressAccessible(panel->list(), 1, QStringLiteral("Delete")));
        // The bar from the undo may still be showing, so the wait is for this text and not just
        // for any bar.
        QVERIFY(TestSupport::waitUntil([&]() { return b.bar() == QLatin1String("Could not reach the server"); }));
    }
};

// Creates the QApplication that initTestCase() relies on and runs the slots. The moc file is
// included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TstExpensesPanel)
#include "tst_expenses_panel.moc"
