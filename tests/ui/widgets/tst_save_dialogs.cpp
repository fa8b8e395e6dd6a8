// Every save dialog against the fake backend: one press sends one request, whatever else is
// pressed while it runs; the back ways (Escape, a click beside the dialog, its cancel) close an
// untouched dialog at once and ask before dropping anything typed; the keyboard starts in the
// first field and every control has a name.
#include "../business/bookkeeping_fixture.h"

#include "core/platform/file_picker.h"
#include "core/session/auth_controller.h"
#include "ui/business/client_dialog.h"
#include "ui/business/expense_dialog.h"
#include "ui/business/invoice_dialog.h"
#include "ui/profile/contact_dialog.h"
#include "ui/timetracking/finish_session_dialog.h"
#include "ui/timetracking/manual_entry_dialog.h"
#include "ui/widgets/action_dialog.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tolvar_dialogs.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace tolvar;

using namespace Lookup;
using Reply = FakeBackend::Reply;

namespace {

enum Kind { finishSession, manualEntry, logEditor, contact, newClient, editClient, expense, invoice };
enum Way { escape, barrier, cancel };

const Json kLog{{"id", "log-1"},          {"project_name", "Alpha"},
                {"start_time", "2025-03-06T09:00:00.000"}, {"end_time", "2025-03-06T17:00:00.000"},
                {"hourly_rate", 40.0},    {"daily_flat_rate", 0.0},
                {"break_minutes", 30},    {"include_break", false},
                {"saved_tax", 21.0}};
const Json kClient{{"id", "c-1"}, {"name", "Ana"}, {"email", "a@x.pt"}};

struct Case
{
    const char *name;
    Kind kind;
    QByteArray method;
    QString path;
    QString firstField; // the accessible name of the control the keyboard starts in
};

const Case kCases[] = {
    {"finish session", finishSession, "POST", QStringLiteral("/work-logs"), QStringLiteral("Project")},
    {"manual entry", manualEntry, "POST", QStringLiteral("/work-logs"), QStringLiteral("Project")},
    {"log editor", logEditor, "PUT", QStringLiteral("/work-logs/log-1"), QStringLiteral("Project")},
    {"contact", contact, "POST", QStringLiteral("/support-tickets"), QStringLiteral("Your Name")},
    {"new client", newClient, "POST", QStringLiteral("/clients"), QStringLiteral("Company/Client Name *")},
    {"client editor", editClient, "PUT", QStringLiteral("/clients/c-1"), QStringLiteral("Company/Client Name *")},
    {"expense", expense, "POST", QStringLiteral("/expenses"), QStringLiteral("Expense Description")},
    {"invoice", invoice, "POST", QStringLiteral("/invoices"), QStringLiteral("Select Saved Client (Optional)")},
};

// Everything a user can see typed or chosen in a dialog.
QStringList valuesOf(ActionDialog *dialog)
{
    QStringList out;
    for (auto *edit : dialog->findChildren<QLineEdit *>())
        out << edit->accessibleName() + QLatin1Char('=') + edit->text();
    for (auto *text : dialog->findChildren<QPlainTextEdit *>())
        out << text->accessibleName() + QLatin1Char('=') + text->toPlainText();
    for (auto *combo : dialog->findChildren<QComboBox *>())
        out << combo->accessibleName() + QLatin1Char('=') + combo->currentText();
    for (auto *box : dialog->findChildren<QCheckBox *>())
        out << box->text() + QLatin1Char('=') + (box->isChecked() ? QLatin1Char('1') : QLatin1Char('0'));
    if (auto *invoice = qobject_cast<InvoiceDialog *>(dialog))
        for (const InvoiceLineItem &item : invoice->lineItems())
            out << item.description + QLatin1Char('@') + QString::number(item.hours * item.rate);
    if (auto *expense = qobject_cast<ExpenseDialog *>(dialog))
        out << QStringLiteral("receipt=") + QString::number(expense->receipt().value_or(QString()).size());
    return out;
}

} // namespace

class TstSaveDialogs : public QObject
{
    Q_OBJECT

    // One signed-in user with a saved client and a work log; every save answers late.
    struct World
    {
        BookkeepingFixture b{Json{{"company", "ACME"}}, Json::array({kLog})};
        std::unique_ptr<AuthController> auth;

        World()
        {
            b.f.backend.on("GET", "/clients", Reply::json(Json::array({kClient})));
            b.f.backend.on("PUT", "/clients/c-1", Reply::json(kClient));
            b.f.backend.on("GET", "/clients/c-1", Reply::json(kClient));
            b.f.backend.on("PUT", "/work-logs/log-1", Reply::json(kLog));
            b.f.backend.on("POST", "/support-tickets", Reply::json(Json{{"id", "t-1"}}, 201));
            auth = std::make_unique<AuthController>();
            b.load();
            b.f.window.show();
            if (!QTest::qWaitForWindowExposed(&b.f.window))
                qWarning("window not exposed");
        }

        ActionDialog *open(Kind kind)
        {
            AppControllers &controllers = *b.f.controllers;
            QWidget *window = &b.f.window;
            switch (kind) {
            case finishSession:
                FinishSessionDialog::open(window, controllers, std::make_shared<FinishSessionMemory>(),
                                          {b.f.clock->now().addSecs(-3600), 0});
                break;
            case manualEntry: TolvarDialogs::showManual(window, controllers); break;
            case logEditor: TolvarDialogs::showManual(window, controllers, WorkLog::fromJson(kLog)); break;
            case contact: TolvarDialogs::showContact(window, *auth); break;
            case newClient: BookkeepingDialog::open(window, new ClientDialog(controllers, std::nullopt), 520); break;
            case editClient:
                BookkeepingDialog::open(window, new ClientDialog(controllers, b.bookkeeping().clients().first()), 520);
                break;
            case expense: BookkeepingDialog::open(window, new ExpenseDialog(controllers), 520); break;
            case invoice: BookkeepingDialog::open(window, new InvoiceDialog(controllers), 500); break;
            }
            return qobject_cast<ActionDialog *>(b.f.dialog());
        }
    };

    // Makes the dialog ready to save: what each one needs filled, typed as a user does.
    static void fill(World &w, Kind kind, ActionDialog *dialog)
    {
        switch (kind) {
        case manualEntry: dialog->findChild<QCheckBox *>()->setChecked(true); break; // a paid break
        case contact: QTest::keyClicks(qobject_cast<ContactDialog *>(dialog)->messageEdit(), "Help"); break;
        case newClient: type(field(dialog, QStringLiteral("Company/Client Name *")), QStringLiteral("Acme")); break;
        case expense:
            type(field(dialog, QStringLiteral("Expense Description")), QStringLiteral("Paper"));
            type(field(dialog, QStringLiteral("Gross Amount (€)")), QStringLiteral("12.5"));
            break;
        case invoice:
            type(field(dialog, QStringLiteral("Client Name")), QStringLiteral("Ana"));
            addItem(dialog, QStringLiteral("Design"));
            break;
        default: break;
        }
        Q_UNUSED(w);
    }

    static void addItem(ActionDialog *dialog, const QString &description)
    {
        type(field(dialog, QStringLiteral("Item/Service Description")), description);
        type(field(dialog, QStringLiteral("Hours")), QStringLiteral("2"));
        type(field(dialog, QStringLiteral("Rate")), QStringLiteral("50"));
        click(button(dialog, QStringLiteral("ADD ITEM")));
    }

    // A change a user could lose: typed text, and for the invoice its line items and for the
    // expense its receipt.
    static void change(World &w, Kind kind, ActionDialog *dialog)
    {
        switch (kind) {
        case finishSession: type(field(dialog, QStringLiteral("New Project Name")), QStringLiteral("Gamma")); break;
        case manualEntry:
        case logEditor: type(field(dialog, QStringLiteral("New Project")), QStringLiteral("Gamma")); break;
        case contact: QTest::keyClicks(qobject_cast<ContactDialog *>(dialog)->messageEdit(), "Half a message"); break;
        case newClient:
        case editClient: type(field(dialog, QStringLiteral("Phone Number")), QStringLiteral("555 0100")); break;
        case expense: {
            auto *expenseDialog = qobject_cast<ExpenseDialog *>(dialog);
            w.b.f.filePicker->next = PickedFile{QStringLiteral("receipt.png"), pngBytes(QSize(40, 120))};
            click(expenseDialog->receiptButton());
            QVERIFY(TestSupport::waitUntil([&]() { return expenseDialog->receipt().has_value(); }));
            break;
        }
        case invoice:
            for (const char *item : {"Design", "Build", "Support"})
                addItem(dialog, QString::fromLatin1(item));
            QCOMPARE(qobject_cast<InvoiceDialog *>(dialog)->lineItems().size(), 3);
            break;
        }
    }

    static void goBack(World &w, Way way, ActionDialog *dialog)
    {
        switch (way) {
        case escape: QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); break;
        case barrier: QTest::mouseClick(ModalOverlay::enclosing(dialog), Qt::LeftButton, {}, QPoint(3, 3)); break;
        case cancel: click(dialog->cancelButton()); break;
        }
        Q_UNUSED(w);
    }

private Q_SLOTS:
    void initTestCase() { Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance())); }

    void onePressOneRequest_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(kCases)); ++i)
            QTest::newRow(kCases[i].name) << i;
    }

    // The save is answered late; a second press, Enter in a field and Ctrl+Enter in a text
    // box meanwhile send nothing more. The dialog closes after exactly one request.
    void onePressOneRequest()
    {
        QFETCH(int, index);
        const Case &c = kCases[index];
        World w;
        // The record is stored and echoed, late.
        const bool create = c.method == "POST";
        w.b.f.backend.handle(c.method, c.path, [create](const FakeBackend::Request &request) {
            Json stored = request.json();
            if (create)
                stored["id"] = "new-id";
            Reply reply = Reply::json(stored, create ? 201 : 200);
            reply.delayMs = 400;
            return reply;
        });
        ActionDialog *dialog = w.open(c.kind);
        QVERIFY(dialog);
        fill(w, c.kind, dialog);
        QPushButton *action = dialog->actionButton();

        click(action);
        QVERIFY(dialog->isBusy());
        QVERIFY(!action->isEnabled());
        click(action);
        action->click();
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
            if (edit->isVisible()) {
                QTest::keyClick(edit, Qt::Key_Return);
                break;
            }
        for (QPlainTextEdit *text : dialog->findChildren<QPlainTextEdit *>())
            QTest::keyClick(text, Qt::Key_Return, Qt::ControlModifier);

        QVERIFY(TestSupport::waitUntil([&] { return !w.b.f.dialog(); }));
        QTest::qWait(100); // a second save would have sent its request by now
        QCOMPARE(w.b.f.backend.count(c.method, c.path), 1);
    }

    void discard_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("way");
        const std::pair<const char *, Way> ways[] = {{"Escape", escape}, {"click beside", barrier}, {"cancel", cancel}};
        for (int i = 0; i < int(std::size(kCases)); ++i)
            for (const auto &[wayName, way] : ways) {
                // The finish dialog's own button is DISCARD, which ends the session on purpose.
                if (way == cancel && kCases[i].kind == finishSession)
                    continue;
                QTest::addRow("%s, %s", kCases[i].name, wayName) << i << int(way);
            }
    }

    // Untouched closes at once; changed asks "Discard changes?"; "KEEP EDITING" (and Escape on
    // the question) keeps every value; "DISCARD" closes and sends nothing.
    void discard()
    {
        QFETCH(int, index);
        QFETCH(int, way);
        const Case &c = kCases[index];
        {
            World w;
            ActionDialog *dialog = w.open(c.kind);
            QVERIFY(dialog);
            goBack(w, Way(way), dialog);
            QVERIFY(!dialog->discardQuestion());
            QVERIFY(!w.b.f.dialog());
        }

        World w;
        ActionDialog *dialog = w.open(c.kind);
        change(w, c.kind, dialog);
        const QStringList typed = valuesOf(dialog);
        QVERIFY(dialog->hasChanges());

        goBack(w, Way(way), dialog);
        QWidget *question = dialog->discardQuestion();
        QVERIFY(question);
        QCOMPARE(w.b.f.dialog(), question);
        QCOMPARE(question->accessibleName(), QStringLiteral("Discard changes?"));
        QVERIFY(Ui::isWithin(QApplication::focusWidget(), question)); // the keyboard is in the question
        click(button(question, QStringLiteral("KEEP EDITING")));
        QVERIFY(!dialog->discardQuestion());
        QCOMPARE(w.b.f.dialog(), dialog);
        QCOMPARE(valuesOf(dialog), typed);

        // Escape on the question is "KEEP EDITING" too.
        goBack(w, Way(way), dialog);
        QVERIFY(dialog->discardQuestion());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog->discardQuestion());
        QCOMPARE(w.b.f.dialog(), dialog);
        QCOMPARE(valuesOf(dialog), typed);

        goBack(w, Way(way), dialog);
        click(button(dialog->discardQuestion(), QStringLiteral("DISCARD")));
        QVERIFY(!w.b.f.dialog());
        QTest::qWait(50);
        QCOMPARE(w.b.f.backend.count(c.method, c.path), 0);
    }

    void keyboardAndNames_data() { onePressOneRequest_data(); }

    // The keyboard starts in the first field; Tab walks the controls top to bottom and ends
    // on the buttons; every control says what it is.
    void keyboardAndNames()
    {
        QFETCH(int, index);
        const Case &c = kCases[index];
        World w;
        ActionDialog *dialog = w.open(c.kind);
        QWidget *first = QApplication::focusWidget();
        QVERIFY(first);
        QCOMPARE(first->accessibleName(), c.firstField);

        QList<QWidget *> walked{first};
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            if (now == first)
                break;
            QVERIFY2(Ui::isWithin(now, dialog), qPrintable(now ? now->objectName() : QStringLiteral("nothing")));
            walked << now;
        }
        QCOMPARE(QApplication::focusWidget(), first); // round the dialog and back

        // Reading order: each control of the body lies below, or on the same row right of, the
        // one before; the buttons of the footer and the header come after them.
        QStringList names;
        for (QWidget *control : walked)
            names << QString::fromLatin1(control->metaObject()->className()) + QLatin1Char(':') + control->accessibleName();
        qsizetype inBody = 0;
        while (inBody < walked.size() && Ui::isWithin(walked[inBody], dialog->bodyWidget()))
            ++inBody;
        for (qsizetype i = 1; i < inBody; ++i) {
            const QRect before(walked[i - 1]->mapTo(dialog->bodyWidget(), QPoint()), walked[i - 1]->size());
            const QRect here(walked[i]->mapTo(dialog->bodyWidget(), QPoint()), walked[i]->size());
            QVERIFY2(here.top() > before.bottom() || (here.top() < before.bottom() && here.left() > before.right()),
                     qPrintable(names.join(QStringLiteral(" | "))));
        }
        QVERIFY(walked.contains(dialog->actionButton()));
        for (qsizetype i = inBody; i < walked.size(); ++i)
            QVERIFY2(qobject_cast<QAbstractButton *>(walked[i]), qPrintable(names.join(QStringLiteral(" | "))));

        for (QWidget *control : walked) {
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(face && !face->text(QAccessible::Name).isEmpty(), control->metaObject()->className());
        }
        if (c.kind == expense)
            QCOMPARE(dialog->findChild<QComboBox *>()->accessibleName(), QStringLiteral("Category"));
    }
};

QTEST_MAIN(TstSaveDialogs)
#include "tst_save_dialogs.moc"
