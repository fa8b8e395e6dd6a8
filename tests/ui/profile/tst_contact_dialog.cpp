/*
 * Drives the contact form with real key presses and clicks against a scripted backend, then checks
 * three things: the request that was sent, the message bar on the window, and whether the form's
 * overlay is still up. signInAs() first loads an account record into the auth controller, and
 * open() then shows the dialog over the test window with that controller. The bar is looked up on
 * the window rather than the dialog, because a successful send or a cancel takes the dialog away.
 * Replies arrive through the event loop, so the tests poll for an outcome before they compare.
 */
#include "core/backend/api_client.h"
#include "fake_backend.h"
#include "ui/profile/contact_dialog.h"
#include "core/session/auth_controller.h"
#include "test_helpers.h"
#include "widget_lookup.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/tolvar_dialogs.h"

#include <QCoro/QCoroTask>
#include <QPlainTextEdit>
#include <QPointer>
#include <QtTest>

using namespace tolvar;

using Reply = FakeBackend::Reply;

class TstContactDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The fake backend has to be in place before the sign-in and before the controller that will
    // send requests to it. The window is shown because isVisible() is false for a child of a
    // hidden window, and the tests rely on it for the buttons.
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        TestSupport::useFakeBackend(*m_backend);
        TestSupport::signIn();
        m_auth = std::make_unique<AuthController>();
        m_window = std::make_unique<QWidget>();
        m_window->resize(420, 700);
        m_window->show();
    }

    // Reverse order of creation: the window takes any open dialog with it while the auth
    // controller passed to that dialog still exists, and the backend goes last.
    void cleanup()
    {
        m_window.reset();
        m_auth.reset();
        m_backend.reset();
    }

    void emptyMessageSendsNothing()
    {
        signInAs(Json{{"email", "owner@example.com"}});
        ContactDialog *dialog = open();
        QTest::keyClicks(dialog->nameField()->edit(), "Ada");
        QTest::mouseClick(sendButton(dialog), Qt::LeftButton);
        QVERIFY(!dialog->isSending());
        QVERIFY(sendButton(dialog)->isVisible());
        // The click alone might prove little if sending had merely not started yet. Running
        // _send() to its end makes the zero count below conclusive, and shows that the empty
        // message is refused in the sending method too, not just at the button.
        QCoro::waitFor(dialog->_send());
        QCOMPARE(m_backend->count("POST", "/support-tickets"), 0);
        QCOMPARE(MessageBar::current(m_window.get()), nullptr);
        QVERIFY(ModalOverlay::top(m_window.get()));
    }

    void sendsTheTicketAndCloses_data()
    {
        QTest::addColumn<QByteArray>("user"); // the signed-in account's record
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("body");

        QTest::newRow("with name and account e-mail")
            << QByteArray("{\"email\":\"owner@example.com\"}") << QStringLiteral("Ada")
            << QStringLiteral("{\"name\":\"Ada\",\"message\":\"Invoices print blank.\\nSince today.\",\"email\":\"owner@example.com\"}");
        // The two missing values differ in the request: a name left blank is sent as an empty
        // string, while an account without an e-mail gives null.
        QTest::newRow("no name, account without e-mail")
            << QByteArray("{\"id\":\"u-1\"}") << QString()
            << QStringLiteral("{\"name\":\"\",\"message\":\"Invoices print blank.\\nSince today.\",\"email\":null}");
    }

    void sendsTheTicketAndCloses()
    {
        QFETCH(QByteArray, user);
        QFETCH(QString, name);
        QFETCH(QString, body);
        signInAs(TolvarJson::parse(user));
        m_backend->on("POST", "/support-tickets", Reply::json(Json{{"id", "t-1"}}, 201));
        ContactDialog *dialog = open();
        QTest::keyClicks(dialog->nameField()->edit(), name);
        QTest::keyClicks(dialog->messageEdit(), "Invoices print blank.");
        // Return inside the message starts a new line instead of sending, so the expected body
        // holds "\n" between the two sentences and the backend counts a single POST.
        QTest::keyClick(dialog->messageEdit(), Qt::Key_Return);
        QTest::keyClicks(dialog->messageEdit(), "Since today.");
        QTest::mouseClick(sendButton(dialog), Qt::LeftButton);

        QVERIFY(TestSupport::waitUntil([&] { return MessageBar::current(m_window.get()) != nullptr; }));
        QCOMPARE(MessageBar::current(m_window.get())->text(), QStringLiteral("Message sent! We will contact you soon."));
        QCOMPARE(MessageBar::current(m_window.get())->tone(), MessageBar::Tone::success);
        QCOMPARE(ModalOverlay::top(m_window.get()), nullptr);
        QCOMPARE(m_backend->count("POST", "/support-tickets"), 1);
        // The comparison is on JSON text, so a missing member, an extra one or null in place of ""
        // fails the test.
        QCOMPARE(TestSupport::jsonText(m_backend->requests().last().json()), body);
    }

    void failureKeepsTheDialogAndItsTexts()
    {
        signInAs(Json{{"email", "owner@example.com"}});
        m_backend->on("POST", "/support-tickets", Reply::error(503, QStringLiteral("Support desk is offline")));
        ContactDialog *dialog = open();
        QTest::keyClicks(dialog->nameField()->edit(), "Ada");
        QTest::keyClicks(dialog->messageEdit(), "Help");
        QTest::mouseClick(sendButton(dialog), Qt::LeftButton);

        // Waits for the end of sending rather than for the bar, so the state checks below see the
        // form after the reply was handled.
        QVERIFY(TestSupport::waitUntil([&] { return !dialog->isSending(); }));
        QCOMPARE(MessageBar::current(m_window.get())->text(), QStringLiteral("Error: Support desk is offline"));
        QCOMPARE(MessageBar::current(m_window.get())->tone(), MessageBar::Tone::error);
        // Compares with the overlay around this very dialog, so a form that was closed and
        // replaced by a fresh one would not pass.
        QCOMPARE(ModalOverlay::top(m_window.get()), ModalOverlay::enclosing(dialog));
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("Ada"));
        QCOMPARE(dialog->messageEdit()->toPlainText(), QStringLiteral("Help"));
        QVERIFY(sendButton(dialog)->isVisible()); // ready to try again
    }

    void replyAfterCancelChangesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("late success") << 201 << QStringLiteral("Support ticket sent after its dialog was closed");
        QTest::newRow("late failure") << 500 << QStringLiteral("Support ticket error: relay down");
    }

    void replyAfterCancelChangesNothing()
    {
        QFETCH(int, status);
        QFETCH(QString, logLine);
        signInAs(Json{{"email", "owner@example.com"}});
        // A status below 400 gives a normal JSON reply, others an error reply: 201 takes the first
        // branch, 500 the second with "relay down" as its reason.
        Reply slow = status < 400 ? Reply::json(Json{{"id", "t-1"}}, status) : Reply::error(status, QStringLiteral("relay down"));
        // The delay leaves time to cancel and discard while the request is still open; with an
        // immediate reply the form could close before the clicks.
        slow.delayMs = 300;
        m_backend->on("POST", "/support-tickets", slow);
        TestSupport::LogCapture log;

        // A guarded pointer, since the dialog is deleted during the test and the wait further down
        // needs to see it become null.
        QPointer<ContactDialog> dialog = open();
        QTest::keyClicks(dialog->nameField()->edit(), "Ada");
        QTest::keyClicks(dialog->messageEdit(), "Help");
        QTest::mouseClick(sendButton(dialog), Qt::LeftButton);

        // While sending, a progress indicator stands in for "SEND MESSAGE"; "CANCEL" still works.
        QVERIFY(dialog->isSending());
        QVERIFY(!sendButton(dialog)->isVisible());
        QVERIFY(Lookup::named<BusyIndicator>(dialog, "Sending")->isVisible());
        QAbstractButton *cancel = Lookup::button(dialog.data(), "CANCEL");
        QVERIFY(cancel->isVisible() && cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Text has been typed, so CANCEL asks first; the overlay goes once DISCARD is clicked.
        QTest::mouseClick(Lookup::button(dialog->discardQuestion(), "DISCARD"), Qt::LeftButton);
        QCOMPARE(ModalOverlay::top(m_window.get()), nullptr);

        // With the dialog gone the log is where the outcome shows. Waiting for this line also
        // proves the reply has arrived, so the missing message bar below is not just a matter of
        // checking too early.
        QVERIFY(TestSupport::waitUntil([&] { return log.contains(logLine); }));
        QVERIFY(TestSupport::waitUntil([&] { return dialog.isNull(); }));
        QCOMPARE(MessageBar::current(m_window.get()), nullptr);
        QCOMPARE(ModalOverlay::top(m_window.get()), nullptr);

        // Opening it again starts empty.
        ContactDialog *again = open();
        QCOMPARE(again->nameField()->text(), QString());
        QCOMPARE(again->messageEdit()->toPlainText(), QString());
        QVERIFY(!again->isSending());
    }

private:
    // Sets the reply first and then waits for the refresh, so the controller holds this record by
    // the time the caller goes on to open the dialog.
    void signInAs(const Json &user)
    {
        m_backend->on("GET", "/auth/me", Reply::json(user));
        QCoro::waitFor(m_auth->refreshUser());
    }

    // The overlay's card is the dialog itself; the cast gives null if some other widget is shown
    // there.
    ContactDialog *open()
    {
        ModalOverlay *overlay = TolvarDialogs::showContact(m_window.get(), *m_auth);
        return qobject_cast<ContactDialog *>(overlay->card());
    }

    static QAbstractButton *sendButton(QWidget *dialog) { return Lookup::button(dialog, "SEND MESSAGE"); }

    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<AuthController> m_auth;
    std::unique_ptr<QWidget> m_window;
};

QTEST_MAIN(TstContactDialog)
#include "tst_contact_dialog.moc"
