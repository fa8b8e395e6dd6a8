// A whole working day of one user, through the real window against the real tolvar-server
// binary: from registration to the two reports, with the server's stored data and the
// documents' text checked at every step; then a second account signs in to the same window
// and finds nothing of the first.
#include "backend_fixture.h"
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/bookkeeping/bookkeeping_controller.h"
#include "core/platform/folder_print_share.h"
#include "core/profile/profile_controller.h"
#include "core/session/auth_controller.h"
#include "core/timetracking/timer_controller.h"
#include "core/timetracking/tolvar_refresh.h"
#include "core/timetracking/work_logs_controller.h"
#include "fake_clock.h"
#include "fake_file_picker.h"
#include "memory_stores.h"
#include "pdf_reader.h"
#include "settle.h"
#include "test_helpers.h"
#include "ui/business/client_dialog.h"
#include "ui/business/dashboard_view.h"
#include "ui/business/clients_panel.h"
#include "ui/business/expense_dialog.h"
#include "ui/business/expenses_panel.h"
#include "ui/business/invoice_dialog.h"
#include "ui/business/invoices_panel.h"
#include "ui/business/record_image_view.h"
#include "ui/business/stats_screen.h"
#include "ui/business/tax_vault.h"
#include "ui/profile/profile_screen.h"
#include "ui/shell/auth_screen.h"
#include "ui/shell/main_container.h"
#include "ui/shell/tolvar_suite_app.h"
#include "ui/timetracking/finish_session_dialog.h"
#include "ui/timetracking/history_screen.h"
#include "ui/timetracking/timer_screen.h"
#include "ui/timetracking/work_log_list_model.h"
#include "ui/widgets/card_list_model.h"
#include "ui/widgets/card_list_view.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"
#include "widget_lookup.h"

#include <QApplication>
#include <QBuffer>
#include <QCoro/QCoroNetworkReply>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace tolvar;

using TestSupport::await;
using Screen = TolvarSuiteApp::Screen;

namespace {

// Positions in MainContainer::navButtons(), as `destination` uses them. If the tiles are
// reordered, the cast to the expected screen fails there and the step stops on a null pointer.
constexpr int kDashboard = 0;
constexpr int kTrackHours = 1;
constexpr int kHistory = 2;
constexpr int kSettings = 3;

// Written in lower case because the checks lower the stored address before comparing. The second
// address must contain none of the markers in kFirstAccountTexts, or the second account would be
// reported for its own data.
const QString kEmailA = QStringLiteral("ana.lind@example.com");
const QString kEmailB = QStringLiteral("bo.berg@example.com");
const QString kPassword = QStringLiteral("day-secret-1");

// Colours no document or screen draws with, so a logo or a receipt is unmistakable.
const QColor kLogoColour(0xFF, 0x00, 0xFF);
// After the round trip through the form and the server this is compared exactly, by colour name at
// the centre of the stored receipt.
const QColor kReceiptColour(0x00, 0xC8, 0x50);

// What the first account typed or chose; none of it may reach the second.
const QStringList kFirstAccountTexts = {
    QStringLiteral("ana.lind"),      QStringLiteral("Lind Studio"),    QStringLiteral("Lindqvist"),
    QStringLiteral("NO-998877"),     QStringLiteral("Quay 1"),         QStringLiteral("Oslo"),
    QStringLiteral("office@lind"),   QStringLiteral("Harbor Website"), QStringLiteral("Fjordline"),
    QStringLiteral("ap@fjordline"),  QStringLiteral("Dock 4"),         QStringLiteral("Drawing tablet"),
    QStringLiteral("Service rendering"),
};

// A flat picture can be recognised by its colour wherever it ends up, even after it has been
// scaled or encoded again, which a comparison of bytes would not survive.
QByteArray pngBytes(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Counts the pictures embedded in a PDF by searching its raw bytes. Latin-1 maps each byte to one
// character, so binary parts do no harm, and an image is a stream object, whose dictionary PDF
// keeps outside compressed object streams, so nothing has to be unpacked.
int imageObjects(const QByteArray &pdf)
{
    int count = 0;
    auto it = QRegularExpression(QStringLiteral("/Subtype\\s*/Image")).globalMatch(QString::fromLatin1(pdf));
    for (; it.hasNext(); it.next())
        ++count;
    return count;
}

// Looks for the colour as drawn, so it proves that a picture is visible and not merely embedded
// somewhere in the file.
bool showsColour(const QByteArray &pdf, QColor colour) { return !areaOf(PdfReader(pdf), 0, colour, 8).isEmpty(); }

// These overloads turn a value into text for failure messages. The quotes make an empty string or
// a trailing space visible.
QString shown(const QString &value) { return QLatin1Char('"') + value + QLatin1Char('"'); }
QString shown(double value) { return QString::number(value, 'g', 12); }
QString shown(qsizetype value) { return QString::number(value); }
QString shown(int value) { return QString::number(value); }
QString shown(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString shown(const Json &value) { return TestSupport::jsonText(value); }
QString shown(const QStringList &value) { return QLatin1Char('[') + value.join(QStringLiteral(" | ")) + QLatin1Char(']'); }
// Has to stand below the plain overloads: for built-in types such as bool or double, the call
// inside the template finds only functions declared before it.
template <typename T>
QString shown(const std::optional<T> &value)
{
    return value ? shown(*value) : QStringLiteral("(none)");
}

// A missing key and a value that is not a string both read as empty text, so a check against a
// non-empty text fails cleanly instead of throwing.
QString text(const Json &record, const char *key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The fallback is -1 and not 0, because some checks expect 0: a missing `daily_flat_rate` must not
// pass as a rate of 0.
double number(const Json &record, const char *key)
{
    const auto it = record.find(key);
    return it != record.end() && it->is_number() ? it->get<double>() : -1;
}

} // namespace

// Every failure names the step of the day it happened in.
#define STEP_VERIFY(condition) QVERIFY2(condition, qPrintable(failure(QString())))
// Like the others, it calls `failure` and returns from the function it stands in, so it belongs in
// void members of the test class. In a helper it ends the helper alone; callers have to ask
// QTest::currentTestFailed().
#define STEP_VERIFY2(condition, detail) QVERIFY2(condition, qPrintable(failure(detail)))
// Evaluates both sides once and converts the expected value to the type of the actual one. Doubles
// are compared exactly, which is why figures that come out of a division are rounded to cents
// before they get here.
#define STEP_COMPARE(actual, expected)                                                                              \
    do {                                                                                                            \
        const auto actual_ = (actual);                                                                              \
        const decltype(actual_) expected_ = (expected);                                                             \
        QVERIFY2(actual_ == expected_, qPrintable(failure(QStringLiteral(#actual " is %1, expected %2")              \
                                                              .arg(shown(actual_), shown(expected_)))));            \
    } while (false)

// The day is one test function, not one per step, because the steps build on each other: the
// invoice needs the client and the hours, the reports need the invoice, the expense and the
// override, and the last steps look for traces of all of them.
class TstWholeDay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // QTEST_MAIN has created a QApplication by now, so the cast yields an object to
        // dereference.
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        QString error;
        QVERIFY2(m_backend.start(&error), qPrintable(error));
        m_backend.freshSession();
        // The printed documents land in this temporary folder, and the steps find them by listing
        // it, so an unusable folder is reported here and not as a missing document later.
        QVERIFY(m_documents.isValid());
        // TOLVAR_KEEP_DOCUMENTS=1 keeps the day's documents, to look at them as pages afterwards.
        if (qEnvironmentVariableIsSet("TOLVAR_KEEP_DOCUMENTS")) {
            m_documents.setAutoRemove(false);
            qInfo("documents kept in %s", qPrintable(m_documents.path()));
        }
    }

    void cleanup()
    {
        // The order matters. Destroying the watcher cuts the connections whose handlers read the
        // session and the controllers. The window goes next, as it was built on a reference to the
        // session object, and the session goes last.
        m_watcher.reset();
        m_root.reset();
        m_auth.reset();
    }

    void wholeDay()
    {
        startApplication();
        QVERIFY(waitForScreen(Screen::signIn));
        using Step = void (TstWholeDay::*)();
        // The table order is the order of the day. A new step is a void member without arguments
        // plus a row here, placed after the steps whose data it uses.
        const std::pair<const char *, Step> day[] = {
            {"register", &TstWholeDay::registerAccount},
            {"confirm through the outbox link", &TstWholeDay::confirmThroughTheMail},
            {"sign in", &TstWholeDay::signIn},
            {"complete the profile and the logo", &TstWholeDay::completeProfile},
            {"start, break, stop the timer and save", &TstWholeDay::trackTheSession},
            {"see the log in history", &TstWholeDay::seeTheLogInHistory},
            {"add a client", &TstWholeDay::addClient},
            {"log an expense with a receipt", &TstWholeDay::logExpense},
            {"create an invoice pulling the day's hours", &TstWholeDay::createInvoice},
            {"print the invoice", &TstWholeDay::printInvoice},
            {"mark the invoice paid", &TstWholeDay::markPaid},
            {"open the tax vault with an override", &TstWholeDay::overrideInTheTaxVault},
            {"produce the work report", &TstWholeDay::workReport},
            {"produce the profit-and-loss report", &TstWholeDay::profitAndLoss},
            {"sign out", &TstWholeDay::signOut},
            {"a second account signs in", &TstWholeDay::secondAccountSignsIn},
            {"the second account sees nothing of the first", &TstWholeDay::secondAccountSeesNothing},
            {"nor after every list is reloaded", &TstWholeDay::norAfterReloads},
        };
        for (const auto &[name, step] : day) {
            // Set before the step runs, since the failure messages read it.
            m_step = QString::fromUtf8(name);
            qInfo("Step: %s", name);
            (this->*step)();
            // A failed check returns from the step alone, not from this loop. Without this test
            // the following steps would run on data that was never created and bury the first
            // failure under others.
            if (QTest::currentTestFailed())
                return;
        }
    }

private:
    // --- the day

    void registerAccount()
    {
        auto *screen = qobject_cast<AuthScreen *>(m_root->currentScreen());
        STEP_VERIFY(screen);
        Lookup::type(screen->emailField()->edit(), kEmailA);
        Lookup::type(screen->passwordField()->edit(), kPassword);
        Lookup::click(screen->registerButton());
        STEP_VERIFY(waitForScreen(Screen::main));
        // Registering opens the main screen at once, although the address is not confirmed yet;
        // the session status is what tells the two states apart.
        STEP_VERIFY(m_auth->status() == AuthStatus::pendingVerification);
        const Json me = stored(QStringLiteral("/auth/me"));
        // Accepts the account either wrapped in a "user" member or as the answer itself.
        const Json user = me.contains("user") ? me["user"] : me;
        STEP_COMPARE(text(user, "email").toLower(), kEmailA);
        // The key must be present and null. An answer without it fails too, so the check cannot
        // pass just because the field was renamed.
        STEP_VERIFY2(user.contains("emailVerifiedAt") && user["emailVerifiedAt"].is_null(), shown(me));
    }

    void confirmThroughTheMail()
    {
        const QString link = m_backend.linkFromNewestMail(QStringLiteral("/api/auth/verify-email?token="));
        STEP_VERIFY2(!link.isEmpty(), QStringLiteral("no confirmation mail in the outbox"));
        QUrl url(link);
        // The link carries the scheme and port the server believes it is reached by. Both are
        // replaced with those of the running test server, while host, path and token stay as
        // mailed.
        url.setScheme(m_backend.apiUrl().scheme());
        url.setPort(m_backend.apiUrl().port());
        // A plain client without the application's token, like a browser opening the mail: the
        // link alone has to be enough. The reply is declared after the manager, so it is deleted
        // first.
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        await(qCoro(reply.get()).waitForFinished());
        STEP_COMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const Json me = stored(QStringLiteral("/auth/me"));
        const Json user = me.contains("user") ? me["user"] : me;
        STEP_VERIFY2(user.contains("emailVerifiedAt") && user["emailVerifiedAt"].is_string(), shown(me));
    }

    void signIn()
    {
        // Registration left the user signed in, so the login form is reachable only by signing out
        // first. After this login the status is loggedIn, where it was pendingVerification before
        // the mail was confirmed.
        pressSignOut();
        STEP_VERIFY(waitForScreen(Screen::signIn));
        auto *screen = qobject_cast<AuthScreen *>(m_root->currentScreen());
        STEP_VERIFY(screen);
        Lookup::type(screen->emailField()->edit(), kEmailA);
        Lookup::type(screen->passwordField()->edit(), kPassword);
        Lookup::click(screen->loginButton());
        STEP_VERIFY(waitForScreen(Screen::main));
        STEP_VERIFY(m_auth->status() == AuthStatus::loggedIn);
    }

    void completeProfile()
    {
        auto *screen = destination<ProfileScreen>(kSettings);
        STEP_VERIFY(screen);
        // Typing has to wait for the form to be filled from the server, because a late answer
        // could replace what was typed.
        STEP_VERIFY(TestSupport::waitUntil([&] { return !screen->isLoading() && screen->isFormLoaded(); }, 10000));
        const std::pair<const char *, const char *> form[] = {
            {"First Name", "Ana"},       {"Lastname (Paternal)", "Lindqvist"}, {"VAT / TAX ID", "NO-998877"},
            {"Company Name", "Lind Studio"}, {"Address", "Quay 1"},        {"Postal Code", "0150"},
            {"City", "Oslo"},            {"Country", "Norway"},                {"Email", "office@lind.test"},
        };
        // A label that is not found fails with its own text, so a renamed field is named in the
        // message. Several of these values reappear in kFirstAccountTexts as markers; change them
        // together.
        for (const auto &[label, value] : form) {
            TextField *field = screen->field(QString::fromUtf8(label));
            STEP_VERIFY2(field, QString::fromUtf8(label));
            Lookup::type(field->edit(), QString::fromUtf8(value));
        }
        Lookup::click(Lookup::button(screen, QStringLiteral("SAVE PROFILE")));
        STEP_VERIFY(waitForBar(QStringLiteral("Profile Saved!")));

        // The currency and the clock format are changed after the save, and SAVE PROFILE is not
        // pressed again: they have to reach the server by themselves. Both differ from what a new
        // account has, which later makes a leak of the settings detectable.
        auto *currency = Lookup::named<QComboBox>(screen, QStringLiteral("Currency Symbol"));
        STEP_VERIFY(currency && Lookup::choose(currency, QStringLiteral("$")));
        auto *clock = Lookup::named<ToggleSwitch>(screen, QStringLiteral("Clock Format: 24h"));
        STEP_VERIFY(clock && clock->isChecked());
        Lookup::click(clock);
        STEP_VERIFY(!clock->isChecked());

        m_picker->next = PickedFile{QStringLiteral("logo.png"), pngBytes(kLogoColour, QSize(120, 80))};
        Lookup::click(Lookup::button(screen, QStringLiteral("UPLOAD LOGO")));
        STEP_VERIFY(waitForBar(QStringLiteral("Logo uploaded and compressed successfully!")));
        // Cleared as soon as the logo is in, so that the picture is not left waiting for the next
        // time a file is picked.
        m_picker->next.reset();
        STEP_VERIFY(TestSupport::waitUntil([&] { return screen->findChild<LogoBox *>()->state() == LogoBox::State::logo; }));

        // What the server keeps: the form and the two settings.
        Json profile;
        // Polls, because the settings are sent without a message to wait for. The order inside the
        // condition counts: `stored` can return null, for which `text` gives an empty string, and
        // that keeps `value` from being called on something that is not an object, where it would
        // throw.
        STEP_VERIFY2(TestSupport::waitUntil([&] {
            profile = stored(QStringLiteral("/profiles/me"));
            return text(profile, "currency") == QStringLiteral("$") && profile.value("is_24h", true) == false;
        }, 10000), shown(profile));
        STEP_COMPARE(text(profile, "company"), QStringLiteral("Lind Studio"));
        STEP_COMPARE(text(profile, "first_name"), QStringLiteral("Ana"));
        // The VAT / TAX ID field is kept under the key `social_sec`.
        STEP_COMPARE(text(profile, "social_sec"), QStringLiteral("NO-998877"));
        STEP_COMPARE(text(profile, "email"), QStringLiteral("office@lind.test"));
        // Checked before it is indexed. The profile's address is a nested object, unlike a
        // client's address, which is JSON text inside a string.
        STEP_VERIFY2(profile.contains("address") && profile["address"].is_object(), shown(profile));
        STEP_COMPARE(text(profile["address"], "street"), QStringLiteral("Quay 1"));
        STEP_COMPARE(text(profile["address"], "city"), QStringLiteral("Oslo"));
        STEP_COMPARE(text(profile["address"], "country"), QStringLiteral("Norway"));

        ProfileController &controller = profileController();
        // Completeness is judged from the controller's copy of the profile, so this waits for the
        // controller and not for the server.
        STEP_VERIFY(TestSupport::waitUntil([&] { return controller.isComplete(); }));
        // With the profile complete, the timer no longer asks for it.
        auto *timer = destination<TimerScreen>(kTrackHours);
        // The screen must be on display for the next check to mean anything, since isVisible() is
        // also false for a child of a hidden screen.
        STEP_VERIFY(timer);
        STEP_VERIFY(!timer->findChild<QWidget *>(QStringLiteral("completenessBanner"))->isVisible());
    }

    void trackTheSession()
    {
        auto *screen = destination<TimerScreen>(kTrackHours);
        STEP_VERIFY(screen);
        // Found by object name. They are verified together before the first click, so a renamed
        // widget ends the step instead of crashing it.
        auto *status = screen->findChild<QLabel *>(QStringLiteral("timerStatus"));
        auto *play = screen->findChild<QToolButton *>(QStringLiteral("playButton"));
        auto *coffee = screen->findChild<QToolButton *>(QStringLiteral("coffeeButton"));
        auto *stop = screen->findChild<QToolButton *>(QStringLiteral("stopButton"));
        STEP_VERIFY(status && play && coffee && stop);

        // 09:00 start, two hours of work, half an hour of coffee, two more hours.
        Lookup::click(play);
        STEP_COMPARE(status->text(), QStringLiteral("SESSION ACTIVE"));
        // Time passes by moving the fake clock, so hours of work take no real time and the totals
        // come out exact.
        m_clock->advanceSecs(2 * 3600);
        Lookup::click(coffee);
        STEP_COMPARE(status->text(), QStringLiteral("COFFEE BREAK ACTIVE"));
        m_clock->advanceSecs(30 * 60);
        Lookup::click(play); // resume work
        STEP_COMPARE(status->text(), QStringLiteral("SESSION ACTIVE"));
        m_clock->advanceSecs(2 * 3600);
        TimerController &timer = m_root->controllers().get<TimerController>();
        // The work before and after the coffee adds up to 2 + 2 = 4 hours; the 30 minutes in
        // between are counted apart.
        STEP_COMPARE(timer.time(), QStringLiteral("04:00:00"));
        STEP_COMPARE(timer.bMins(), 30);

        Lookup::click(stop);
        auto *finish = qobject_cast<FinishSessionDialog *>(dialog());
        STEP_VERIFY(finish);
        Lookup::type(Lookup::field(finish, QStringLiteral("New Project Name")), QStringLiteral("Harbor Website"));
        // The label contains the currency symbol, so finding the field at all proves that the
        // dialog took over the "$" chosen in the settings.
        QLineEdit *rate = Lookup::field(finish, QStringLiteral("$/hour"));
        STEP_VERIFY2(rate, QStringLiteral("the rate field shows the chosen currency"));
        Lookup::type(rate, QStringLiteral("50"));
        // This tax is what the dialog offers by itself. Nothing is typed over it, and the stored
        // log must carry the same 21.
        STEP_COMPARE(Lookup::field(finish, QStringLiteral("Tax %"))->text(), QStringLiteral("21"));
        Lookup::click(Lookup::button(finish, QStringLiteral("SAVE")));
        STEP_VERIFY(dialogClosed());
        // Saving has to put the timer back to its idle state, ready for a new session.
        STEP_COMPARE(timer.time(), QStringLiteral("00:00:00"));
        STEP_VERIFY(!timer.sessionStart());

        const Json logs = stored(QStringLiteral("/work-logs"));
        STEP_VERIFY2(logs.is_array() && logs.size() == 1, shown(logs));
        const Json &log = logs[0];
        STEP_COMPARE(text(log, "project_name"), QStringLiteral("Harbor Website"));
        // The first 19 characters reach to the seconds, so fractions or a zone suffix do not
        // matter. From 09:00 the clock moved 2 h, 30 min and 2 h, which gives the end at 13:30.
        STEP_COMPARE(text(log, "start_time").left(19), QStringLiteral("2025-03-07T09:00:00"));
        STEP_COMPARE(text(log, "end_time").left(19), QStringLiteral("2025-03-07T13:30:00"));
        STEP_COMPARE(number(log, "break_minutes"), 30.0);
        // The fallback is the opposite of what is expected, so a log without the key fails.
        STEP_COMPARE(log.value("include_break", true), false);
        STEP_COMPARE(number(log, "hourly_rate"), 50.0);
        STEP_COMPARE(number(log, "daily_flat_rate"), 0.0);
        STEP_COMPARE(number(log, "saved_tax"), 21.0);
    }

    void seeTheLogInHistory()
    {
        auto *history = destination<HistoryScreen>(kHistory);
        STEP_VERIFY(history);
        QAbstractItemModel *model = history->model();
        // The history is filled by a reload after the save, so the row may arrive a moment after
        // the screen does.
        STEP_VERIFY(TestSupport::waitUntil([&] { return model->rowCount() == 1; }));
        STEP_COMPARE(model->index(0, 0).data().toString(), QStringLiteral("Harbor Website"));
        // The subtitle shows 04:00 and not the 04:30 between start and end, as the break is taken
        // off.
        STEP_COMPARE(model->index(0, 0).data(CardRole::Subtitles).toStringList(),
                     QStringList{QStringLiteral("Mar 7 • 04:00 hours")});
    }

    void addClient()
    {
        auto *panel = subTab<ClientsPanel>(StatsScreen::clients);
        STEP_VERIFY(panel);
        Lookup::click(panel->addButton());
        // The cast also checks that the button opened the right dialog: another one, or none,
        // gives null.
        auto *editor = qobject_cast<ClientDialog *>(dialog());
        STEP_VERIFY(editor);
        const std::pair<const char *, const char *> form[] = {
            {"Company/Client Name *", "Fjordline Ltd"}, {"Email Address", "ap@fjordline.test"},
            {"Street Address", "Dock 4"},               {"Postal Code", "2000"},
            {"Town / City", "Harborville"},             {"Country", "Denmark"},
        };
        for (const auto &[label, value] : form) {
            QLineEdit *field = Lookup::field(editor, QString::fromUtf8(label));
            STEP_VERIFY2(field, QString::fromUtf8(label));
            Lookup::type(field, QString::fromUtf8(value));
        }
        Lookup::click(Lookup::button(editor, QStringLiteral("SAVE CLIENT")));
        STEP_VERIFY(dialogClosed());
        // The closed dialog does not promise a refreshed list, so the row is waited for before its
        // text is read.
        STEP_VERIFY(TestSupport::waitUntil([&] { return panel->list()->model()->rowCount() == 1; }));
        STEP_COMPARE(panel->list()->model()->index(0, 0).data().toString(), QStringLiteral("Fjordline Ltd"));

        const Json clients = stored(QStringLiteral("/clients"));
        STEP_VERIFY2(clients.is_array() && clients.size() == 1, shown(clients));
        STEP_COMPARE(text(clients[0], "name"), QStringLiteral("Fjordline Ltd"));
        STEP_COMPARE(text(clients[0], "email"), QStringLiteral("ap@fjordline.test"));
        // The address is stored as JSON text. Parsing without exceptions turns bad text into a
        // discarded value, which fails the is_object() check below with the raw text in the
        // message.
        const Json address = Json::parse(text(clients[0], "address").toStdString(), nullptr, false);
        STEP_VERIFY2(address.is_object(), text(clients[0], "address"));
        STEP_COMPARE(text(address, "street"), QStringLiteral("Dock 4"));
        STEP_COMPARE(text(address, "city"), QStringLiteral("Harborville"));
    }

    void logExpense()
    {
        auto *panel = subTab<ExpensesPanel>(StatsScreen::expenses);
        STEP_VERIFY(panel);
        Lookup::click(panel->addButton());
        auto *editor = qobject_cast<ExpenseDialog *>(dialog());
        STEP_VERIFY(editor);
        Lookup::type(Lookup::field(editor, QStringLiteral("Expense Description")), QStringLiteral("Drawing tablet"));
        auto *category = Lookup::named<QComboBox>(editor, QStringLiteral("Category"));
        // The entry chosen here is the long name shown to the user. The server keeps the short
        // "Hardware", which is also the category the profit-and-loss report prints.
        STEP_VERIFY(category && Lookup::choose(category, QStringLiteral("Hardware & Equipment")));
        QLineEdit *amount = Lookup::field(editor, QStringLiteral("Gross Amount ($)"));
        STEP_VERIFY2(amount, QStringLiteral("the amount field shows the chosen currency"));
        Lookup::type(amount, QStringLiteral("121"));
        Lookup::type(Lookup::field(editor, QStringLiteral("Included Tax (%)")), QStringLiteral("21"));

        // The picture has to be waiting in the fake picker before the button is clicked, because
        // the click is what asks for it.
        m_picker->next = PickedFile{QStringLiteral("receipt.png"), pngBytes(kReceiptColour, QSize(40, 60))};
        Lookup::click(Lookup::button(editor, QStringLiteral("ADD RECEIPT")));
        auto *receipt = editor->findChild<RecordImageView *>();
        STEP_VERIFY(receipt);
        // The preview marks the moment the picture has been taken in. Submitting earlier could log
        // the expense without its receipt.
        STEP_VERIFY2(TestSupport::waitUntil([&] { return receipt->isVisible(); }), QStringLiteral("the receipt preview"));
        m_picker->next.reset();
        Lookup::click(Lookup::button(editor, QStringLiteral("LOG EXPENSE")));
        STEP_VERIFY(dialogClosed());
        STEP_VERIFY(TestSupport::waitUntil([&] { return panel->list()->model()->rowCount() == 1; }));

        const Json expenses = stored(QStringLiteral("/expenses"));
        STEP_VERIFY2(expenses.is_array() && expenses.size() == 1, shown(expenses));
        STEP_COMPARE(text(expenses[0], "description"), QStringLiteral("Drawing tablet"));
        STEP_COMPARE(text(expenses[0], "category"), QStringLiteral("Hardware"));
        STEP_COMPARE(number(expenses[0], "amount"), 121.0);
        STEP_COMPARE(number(expenses[0], "tax_percent"), 21.0);
        // The receipt is stored with the expense: the picture that was picked.
        const Json expense = stored(QStringLiteral("/expenses/") + text(expenses[0], "id"));
        const QImage image = QImage::fromData(QByteArray::fromBase64(text(expense, "receipt_url").toLatin1()));
        STEP_VERIFY2(!image.isNull(), QStringLiteral("no readable receipt stored"));
        // Compares the centre pixel and leaves the size alone, so a receipt that was scaled on the
        // way still passes while a different picture does not.
        STEP_COMPARE(image.pixelColor(image.width() / 2, image.height() / 2).name(), kReceiptColour.name());
    }

    void createInvoice()
    {
        auto *panel = subTab<InvoicesPanel>(StatsScreen::invoices);
        STEP_VERIFY(panel);
        Lookup::click(panel->addButton());
        auto *editor = qobject_cast<InvoiceDialog *>(dialog());
        STEP_VERIFY(editor);
        // Choosing a saved client has to fill in the client's fields; the e-mail checked next was
        // never typed in this dialog.
        STEP_VERIFY(editor->savedClients() && Lookup::choose(editor->savedClients(), QStringLiteral("Fjordline Ltd")));
        STEP_COMPARE(Lookup::field(editor, QStringLiteral("Client Email"))->text(), QStringLiteral("ap@fjordline.test"));
        STEP_VERIFY(editor->pullToggle());
        // Opens the list of logged sessions that can be billed. It must offer exactly the one
        // session of the day.
        Lookup::click(editor->pullToggle());
        STEP_VERIFY(editor->pullList() && editor->pullList()->model()->rowCount() == 1);
        STEP_VERIFY(Lookup::pressRowAction(editor->pullList(), 0, QStringLiteral("Add")));
        STEP_COMPARE(editor->lineItems().size(), qsizetype(1));
        STEP_COMPARE(editor->lineItems()[0].description, QStringLiteral("Service rendering: Harbor Website"));
        STEP_COMPARE(editor->lineItems()[0].hours, 4.0);
        STEP_COMPARE(editor->lineItems()[0].rate, 50.0);
        // 4 hours at 50 make 200, and 21 % tax adds 42, which gives 242. The later figures and
        // both printed documents build on this total.
        STEP_COMPARE(editor->totalLabel()->text(), QStringLiteral("Total Amount: $242.00"));
        // The dialog makes up the number itself, so it is read here and remembered for the stored
        // invoice and for the name and text of the printed one.
        m_invoiceNumber = Lookup::field(editor, QStringLiteral("Invoice Number"))->text();
        STEP_VERIFY(!m_invoiceNumber.isEmpty());
        Lookup::click(Lookup::button(editor, QStringLiteral("SAVE")));
        STEP_VERIFY(dialogClosed());
        STEP_VERIFY(TestSupport::waitUntil([&] { return panel->list()->model()->rowCount() == 1; }));

        const Json invoices = stored(QStringLiteral("/invoices"));
        STEP_VERIFY2(invoices.is_array() && invoices.size() == 1, shown(invoices));
        const Json &invoice = invoices[0];
        STEP_COMPARE(text(invoice, "invoice_number"), m_invoiceNumber);
        STEP_COMPARE(text(invoice, "client_name"), QStringLiteral("Fjordline Ltd"));
        STEP_COMPARE(text(invoice, "client_email"), QStringLiteral("ap@fjordline.test"));
        // No status was chosen in the dialog, so this checks the one a new invoice gets.
        // `markPaid` starts from it.
        STEP_COMPARE(text(invoice, "status"), QStringLiteral("Sent"));
        STEP_COMPARE(number(invoice, "tax_percent"), 21.0);
        STEP_COMPARE(number(invoice, "total_amount"), 242.0);
        STEP_VERIFY2(invoice.contains("line_items") && invoice["line_items"].size() == 1, shown(invoice));
        const Json &item = invoice["line_items"][0];
        STEP_COMPARE(text(item, "description"), QStringLiteral("Service rendering: Harbor Website"));
        STEP_COMPARE(number(item, "hours"), 4.0);
        STEP_COMPARE(number(item, "rate"), 50.0);
        STEP_COMPARE(number(item, "amount"), 200.0);
    }

    void printInvoice()
    {
        auto *panel = subTab<InvoicesPanel>(StatsScreen::invoices);
        STEP_VERIFY(panel && panel->list()->model()->rowCount() == 1);
        // Taken before the click, because a new document is recognised by not being in this list.
        const QStringList before = documentNames();
        STEP_VERIFY(Lookup::pressRowAction(panel->list(), 0, QStringLiteral("Print")));
        const QByteArray pdf = newDocument(before, QStringLiteral("Invoice_") + m_invoiceNumber);
        STEP_VERIFY2(!pdf.isEmpty(), shown(documentNames()));
        // From here to the end of the function this name hides the helper `text`. The steps that
        // print documents therefore do not read stored JSON after this point.
        const QString text = PdfReader(pdf).allText();
        // The texts depend on what earlier steps entered: the client's address lines, the issuer's
        // tax number, and 4.00 hours at 50.00. The date is the fake clock's day, not the real one.
        // A failure prints the whole text of the document beside the piece that was not found.
        for (const QString &expected :
             {QStringLiteral("Invoice #: ") + m_invoiceNumber, QStringLiteral("Date: 2025-03-07"),
              QStringLiteral("LIND STUDIO"), QStringLiteral("VAT/Tax ID: NO-998877"),
              QStringLiteral("BILLED TO:\nFjordline Ltd\nap@fjordline.test\nDock 4\n2000 Harborville"),
              QStringLiteral("Service rendering: Harbor Website 4.00 $50.00 $200.00"),
              QStringLiteral("Tax (21.0%): $42.00"), QStringLiteral("TOTAL DUE: $242.00")})
            STEP_VERIFY2(text.contains(expected), expected + QStringLiteral(" in: ") + text);
        STEP_VERIFY2(showsColour(pdf, kLogoColour), QStringLiteral("the company logo is on the invoice"));
    }

    void markPaid()
    {
        auto *panel = subTab<InvoicesPanel>(StatsScreen::invoices);
        STEP_VERIFY(panel);
        STEP_VERIFY(Lookup::pressRowAction(panel->list(), 0, QStringLiteral("Mark as paid")));
        BookkeepingController &bookkeeping = m_root->controllers().get<BookkeepingController>();
        // Waits for the load to end and for the new status. The size is tested before front(),
        // because a reload may leave the list empty for a moment and front() on an empty list is
        // undefined.
        STEP_VERIFY(TestSupport::waitUntil([&] {
            return !bookkeeping.isLoading() && bookkeeping.invoices().size() == 1
                && bookkeeping.invoices().front().status == QStringLiteral("Paid");
        }));
        const Json invoices = stored(QStringLiteral("/invoices"));
        STEP_VERIFY2(invoices.is_array() && invoices.size() == 1, shown(invoices));
        STEP_COMPARE(text(invoices[0], "status"), QStringLiteral("Paid"));
    }

    void overrideInTheTaxVault()
    {
        auto *vault = subTab<TaxVaultPanel>(StatsScreen::taxVault);
        STEP_VERIFY(vault);
        // The label follows the profile's currency, here "$"; the second account must later see
        // its own symbol in the same place.
        STEP_COMPARE(vault->rateField()->labelText(), QStringLiteral("$/hour Override"));
        Lookup::type(vault->rateField()->edit(), QStringLiteral("60"));
        Lookup::type(vault->taxField()->edit(), QStringLiteral("25"));
        // Both entries are valid, so neither field may show its problem text. isHidden() asks
        // about the widget's own flag and does not depend on whether its parents are on display.
        STEP_VERIFY(vault->rateProblem()->isHidden() && vault->taxProblem()->isHidden());

        // 4 h at the overridden 60, 25 % of it put by; the paid invoice of 242 holds 42 of VAT.
        const PeriodFigures &figures = statsScreen()->figures();
        STEP_COMPARE(figures.hours, 4.0);
        STEP_COMPARE(figures.workEarnings, 240.0);
        STEP_COMPARE(figures.workTaxReserve, 60.0);
        STEP_COMPARE(figures.invoicesTotal, 242.0);
        // Tax taken out of a gross total leaves a tiny binary remainder, so it is rounded to
        // cents: 242 - 242 / 1.21 = 42.
        STEP_COMPARE(std::round(figures.invoicesVat * 100) / 100, 42.0);
        STEP_COMPARE(figures.expensesTotal, 121.0);
        // Gross is the work plus the invoice, 240 + 242 = 482. Net takes off the expense of 121
        // and the taxes 60 + 42 = 102, which leaves 259.
        STEP_COMPARE(std::round(figures.gross * 100) / 100, 482.0);
        STEP_COMPARE(std::round(figures.net * 100) / 100, 259.0);

        // The dashboard shows the same figures, whole.
        StatsScreen *stats = statsScreen();
        // The buttons carry their tab number in a property, so the loop does not depend on their
        // order or caption.
        for (QPushButton *button : stats->tabButtons())
            if (button->property("subTabIndex").toInt() == StatsScreen::desk)
                Lookup::click(button);
        DashboardView *dashboard = nullptr;
        STEP_VERIFY(TestSupport::waitUntil([&] { return (dashboard = stats->dashboard()) != nullptr; }));
        STEP_COMPARE(dashboard->monthHours()->text(), QStringLiteral("4"));
        STEP_COMPARE(dashboard->cashFlow()->text(), QStringLiteral("$482"));
        // 102 is the 60 reserved for the work plus the 42 of VAT, so both kinds of tax have to be
        // in the one number.
        STEP_COMPARE(dashboard->taxLiability()->text(), QStringLiteral("$102"));
    }

    void workReport()
    {
        // Comes back to the vault after the dashboard. The report must still use the 60 and 25
        // typed there: 4 * 60 = 240, a quarter of it, 60, as tax, and 180 left.
        auto *vault = subTab<TaxVaultPanel>(StatsScreen::taxVault);
        STEP_VERIFY(vault);
        const QStringList before = documentNames();
        Lookup::click(vault->workReportButton());
        // The file name starts with the company name, its space turned into an underscore. A
        // document with another name yields no bytes and fails the next check.
        const QByteArray pdf = newDocument(before, QStringLiteral("Lind_Studio_Work_Report_"));
        STEP_VERIFY2(!pdf.isEmpty(), shown(documentNames()));
        const QString text = PdfReader(pdf).allText();
        for (const QString &expected :
             {QStringLiteral("Lind Studio"), QStringLiteral("2025-03-07 Harbor Website 4.00 EUR 60.00 EUR 240.00 EUR 180.00"),
              QStringLiteral("TOTAL WORKED: 4.00 hrs"), QStringLiteral("TOTAL TAX PAID: EUR 60.00"),
              QStringLiteral("GROSS TOTAL: EUR 240.00"), QStringLiteral("NET TAKE HOME: EUR 180.00")})
            STEP_VERIFY2(text.contains(expected), expected + QStringLiteral(" in: ") + text);
        STEP_VERIFY2(showsColour(pdf, kLogoColour), QStringLiteral("the company logo is on the work report"));
    }

    void profitAndLoss()
    {
        auto *vault = subTab<TaxVaultPanel>(StatsScreen::taxVault);
        STEP_VERIFY(vault);
        const QStringList before = documentNames();
        Lookup::click(vault->profitAndLossButton());
        // The prefix tells this document from the work report, which lies in the same folder.
        const QByteArray pdf = newDocument(before, QStringLiteral("Profit_Loss_Report_"));
        STEP_VERIFY2(!pdf.isEmpty(), shown(documentNames()));
        const QString text = PdfReader(pdf).allText();
        // The period's work at the overridden rate, the invoice, the expense, the tax put by
        // for the work (25 %) and the VAT inside the invoice.
        for (const QString &expected :
             {QStringLiteral("Period: Feb 5, 2025 - Mar 7, 2025"), QStringLiteral("LIND STUDIO"),
              QStringLiteral("Service Hourly Billing (Work Logs) $240.00"),
              QStringLiteral("Client Invoices Issued $242.00"), QStringLiteral("TOTAL GROSS REVENUE $482.00"),
              QStringLiteral("Category: Hardware $121.00"), QStringLiteral("TOTAL BUSINESS EXPENSES $121.00"),
              QStringLiteral("TOTAL LIABILITIES $102.00"), QStringLiteral("NET INCOME (TAKE HOME MARGIN): $259.00")})
            STEP_VERIFY2(text.contains(expected), expected + QStringLiteral(" in: ") + text);
        STEP_VERIFY2(showsColour(pdf, kLogoColour), QStringLiteral("the company logo is on the statement"));
    }

    void signOut()
    {
        pressSignOut();
        STEP_VERIFY(waitForScreen(Screen::signIn));
        // Gone the moment the session ended, before anyone else signs in.
        STEP_VERIFY(m_root->controllers().get<WorkLogsController>().logs().empty());
        STEP_VERIFY(m_root->controllers().get<BookkeepingController>().invoices().isEmpty());
        STEP_VERIFY(!profileController().logoBase64());
        // Back to the default currency. Were the "$" to stay, the next account would start with
        // the first one's setting.
        STEP_COMPARE(profileController().currency(), QStringLiteral("€"));
        STEP_VERIFY(m_auth->status() == AuthStatus::loggedOut);
        // Without a token the client can no longer ask for the first account's data, even if
        // something still tries to reload.
        STEP_VERIFY(!ApiClient::instance().hasAccessToken());
    }

    void secondAccountSignsIn()
    {
        // Whatever the controllers hold while the second account is signed in, at every change.
        auto watch = [this](const char *when) {
            // Changes made while nobody, or still the first account, is signed in are not judged;
            // clearing the old data sends such signals as well.
            if (m_auth->userEmail().value_or(QString()).toLower() != kEmailB)
                return;
            // The markers contain no line break, so joining with one cannot create a match across
            // two neighbouring texts.
            const QString seen = controllerTexts().join(QLatin1Char('\n'));
            for (const QString &marker : kFirstAccountTexts)
                if (seen.contains(marker, Qt::CaseInsensitive))
                    m_leaks << QStringLiteral("%1: %2").arg(QLatin1String(when), marker);
            if (profileController().logoBase64())
                m_leaks << QStringLiteral("%1: a logo").arg(QLatin1String(when));
            // The first account chose "$" and the 12-hour clock. Either one showing up here means
            // its settings outlived it.
            if (profileController().currency() == QStringLiteral("$") || !profileController().is24h())
                m_leaks << QStringLiteral("%1: the settings").arg(QLatin1String(when));
        };
        AppControllers &controllers = m_root->controllers();
        // Connected before the second account registers, so data that shows up briefly and is then
        // overwritten is caught too. The watcher is the context object: destroying it in `cleanup`
        // ends the connections.
        connect(&controllers.get<WorkLogsController>(), &WorkLogsController::changed, m_watcher.get(), [=] { watch("work logs"); });
        connect(&controllers.get<BookkeepingController>(), &BookkeepingController::changed, m_watcher.get(),
                [=] { watch("bookkeeping"); });
        connect(&controllers.get<ProfileController>(), &ProfileController::changed, m_watcher.get(), [=] { watch("profile"); });
        connect(m_auth.get(), &AuthController::changed, m_watcher.get(), [=] { watch("session"); });

        auto *screen = qobject_cast<AuthScreen *>(m_root->currentScreen());
        STEP_VERIFY(screen);
        // The sign-in form keeps nothing the first account typed.
        STEP_VERIFY2(!screen->passwordField()->text().contains(kPassword), QStringLiteral("the password stayed"));
        // Registers a new account through the same window, so whatever the controllers and screens
        // still hold is carried into it.
        Lookup::type(screen->emailField()->edit(), kEmailB);
        Lookup::type(screen->passwordField()->edit(), QStringLiteral("other-secret-2"));
        Lookup::click(screen->registerButton());
        STEP_VERIFY(waitForScreen(Screen::main));
        STEP_COMPARE(m_auth->userEmail().value_or(QString()).toLower(), kEmailB);
        // Waits for the new account's profile and work logs. Looking earlier could find empty
        // screens that only later fill with something wrong.
        STEP_VERIFY(TestSupport::waitUntil([&] {
            return profileController().hasRecord() && !controllers.get<WorkLogsController>().isLoading();
        }));
    }

    void secondAccountSeesNothing()
    {
        // The server holds nothing of the first account for the second.
        for (const char *path : {"/work-logs", "/clients", "/expenses", "/invoices"}) {
            // `stored` uses the token of whoever is signed in now, so these are the second
            // account's lists. A failed request gives null, which is not an array and so cannot
            // pass as an empty list.
            const Json list = stored(QString::fromLatin1(path));
            STEP_VERIFY2(list.is_array() && list.empty(), QString::fromLatin1(path) + QStringLiteral(": ") + shown(list));
        }
        const Json profile = stored(QStringLiteral("/profiles/me"));
        for (const QString &marker : kFirstAccountTexts)
            STEP_VERIFY2(!shown(profile).contains(marker, Qt::CaseInsensitive), shown(profile));
        // The currency is checked by itself because it is a setting and not one of the marker
        // texts.
        STEP_VERIFY2(text(profile, "currency") != QStringLiteral("$"), shown(profile));

        visitEveryScreen();
        // A failure inside the visit returns from the visit only; without this the step would go
        // on and report the leaks as a second failure.
        if (QTest::currentTestFailed())
            return;
        STEP_VERIFY2(m_leaks.isEmpty(), m_leaks.join(QStringLiteral("; ")));
    }

    void norAfterReloads()
    {
        AppControllers &controllers = m_root->controllers();
        // Sends the refresh signal and reloads the bookkeeping and the profile explicitly. The
        // handlers from the sign-in step are still connected, so the changes these reloads cause
        // are inspected as well.
        tolvarRefresh().send();
        await(controllers.get<BookkeepingController>().loadData());
        await(profileController().loadProfile());
        STEP_VERIFY(TestSupport::waitUntil([&] { return !controllers.get<WorkLogsController>().isLoading(); }));
        visitEveryScreen();
        if (QTest::currentTestFailed())
            return;
        STEP_VERIFY2(m_leaks.isEmpty(), m_leaks.join(QStringLiteral("; ")));
    }

    // Every destination and sub-tab of the second account, and what each shows.
    void visitEveryScreen()
    {
        // The screens are visited with the timer early on and the vault last, because the vault
        // also prints the statement checked at the end.
        auto *history = destination<HistoryScreen>(kHistory);
        STEP_VERIFY(history);
        STEP_COMPARE(history->model()->rowCount(), 0);
        expectNothingOfTheFirst(QStringLiteral("Logs History"));

        auto *timer = destination<TimerScreen>(kTrackHours);
        STEP_VERIFY(timer);
        // The new profile is empty, so the banner that `completeProfile` found hidden has to be
        // back.
        STEP_VERIFY(timer->findChild<QWidget *>(QStringLiteral("completenessBanner"))->isVisible());
        auto *logo = timer->findChild<QLabel *>(QStringLiteral("timerLogo"));
        // Passes when there is no logo label, when it is hidden, when it holds no picture, or when
        // the picture's centre is another colour. The order keeps the later parts from touching a
        // missing label or an empty picture.
        STEP_VERIFY2(!logo || !logo->isVisible() || logo->pixmap().isNull()
                         || logo->pixmap().toImage().pixelColor(logo->pixmap().width() / 2, logo->pixmap().height() / 2)
                                != kLogoColour,
                     QStringLiteral("the first account's logo on the timer"));
        expectNothingOfTheFirst(QStringLiteral("Track Hours"));
        // Pressed without a running session, it still opens the dialog, which is how the project
        // list and the rate label can be inspected.
        Lookup::click(timer->findChild<QToolButton *>(QStringLiteral("stopButton")));
        auto *finish = qobject_cast<FinishSessionDialog *>(dialog());
        STEP_VERIFY(finish);
        // The first account's project must not be offered; this account has none, so the list is
        // empty.
        STEP_COMPARE(finish->findChild<QComboBox *>()->count(), 0);
        STEP_VERIFY2(Lookup::field(finish, QStringLiteral("€/hour")), QStringLiteral("the rate in the default currency"));
        expectNothingOfTheFirst(QStringLiteral("FINISH SESSION"));
        // Closed through the overlay instead of SAVE, so the visit leaves no work log behind and
        // can be repeated after the reloads.
        ModalOverlay::top(m_root.get())->closeOverlay();
        STEP_VERIFY(dialogClosed());

        auto *settings = destination<ProfileScreen>(kSettings);
        STEP_VERIFY(settings);
        // Waits for the load, because a form that has not been filled yet would look empty and
        // pass for the wrong reason.
        STEP_VERIFY(TestSupport::waitUntil([&] { return !settings->isLoading() && settings->isFormLoaded(); }, 10000));
        STEP_VERIFY(settings->findChild<LogoBox *>()->state() == LogoBox::State::none);
        STEP_COMPARE(Lookup::named<QComboBox>(settings, QStringLiteral("Currency Symbol"))->currentText(),
                     QStringLiteral("€"));
        STEP_VERIFY(Lookup::named<ToggleSwitch>(settings, QStringLiteral("Clock Format: 24h"))->isChecked());
        for (const char *label : {"First Name", "Company Name", "Address", "City", "VAT / TAX ID"})
            STEP_COMPARE(settings->field(QString::fromUtf8(label))->text(), QString());
        expectNothingOfTheFirst(QStringLiteral("Settings"));

        StatsScreen *stats = statsScreen();
        STEP_VERIFY(stats);
        const PeriodFigures &figures = stats->figures();
        // Compared with 0 exactly: sums over no records involve no rounding.
        STEP_VERIFY2(figures.hours == 0 && figures.gross == 0 && figures.expensesTotal == 0 && figures.taxTotal == 0,
                     QStringLiteral("the dashboard's figures are the second account's, all 0"));
        expectNothingOfTheFirst(QStringLiteral("Dashboard"));
        // The braces are evaluated in full before the first pass, so all three sub-tabs are opened
        // in this order and the loop then examines the panels with Clients on display. The panels
        // have to outlive the switch to the next tab.
        for (auto *panel : {static_cast<BookkeepingPanel *>(subTab<InvoicesPanel>(StatsScreen::invoices)),
                            static_cast<BookkeepingPanel *>(subTab<ExpensesPanel>(StatsScreen::expenses)),
                            static_cast<BookkeepingPanel *>(subTab<ClientsPanel>(StatsScreen::clients))}) {
            STEP_VERIFY(panel);
            STEP_COMPARE(panel->list()->model()->rowCount(), 0);
            expectNothingOfTheFirst(panel->accessibleName());
        }
        auto *vault = subTab<TaxVaultPanel>(StatsScreen::taxVault);
        STEP_VERIFY(vault);
        // The 60 and 25 typed by the first account must not wait here for the next one.
        STEP_COMPARE(vault->rateField()->text(), QString());
        STEP_COMPARE(vault->taxField()->text(), QString());
        STEP_COMPARE(vault->rateField()->labelText(), QStringLiteral("€/hour Override"));
        expectNothingOfTheFirst(QStringLiteral("Tax Vault"));

        // The second account's statement: its own issuer (none yet), no logo, no expenses.
        const QStringList before = documentNames();
        Lookup::click(vault->profitAndLossButton());
        const QByteArray pdf = newDocument(before, QStringLiteral("Profit_Loss_Report_"));
        STEP_VERIFY2(!pdf.isEmpty(), shown(documentNames()));
        const QString statement = PdfReader(pdf).allText();
        for (const QString &marker : kFirstAccountTexts)
            STEP_VERIFY2(!statement.contains(marker, Qt::CaseInsensitive), marker + QStringLiteral(" in: ") + statement);
        // Without a logo the statement has no picture at all, a stricter check than looking for
        // the first logo's colour.
        STEP_COMPARE(imageObjects(pdf), 0);
    }

    // Nothing the window holds — labels, fields, buttons, list rows, names read to a screen
    // reader — carries anything of the first account.
    void expectNothingOfTheFirst(const QString &where)
    {
        // Hidden widgets are searched too, so a leftover fails even where it is not on display at
        // the moment. The comparison ignores case because some texts are shown in capitals.
        const QString seen = windowTexts().join(QLatin1Char('\n'));
        for (const QString &marker : kFirstAccountTexts)
            STEP_VERIFY2(!seen.contains(marker, Qt::CaseInsensitive), QStringLiteral("\"%1\" shows in %2").arg(marker, where));
    }

    // --- the application

    void startApplication()
    {
        m_auth = std::make_unique<AuthController>();
        // The session is initialised before the window exists, so the window's first screen is
        // chosen from a settled state.
        await(m_auth->init());
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        // The test keeps its own share of the clock and the picker, and the window gets the same
        // objects. That is how a step can move time or put a file in place while the window runs.
        m_clock = std::make_shared<FakeClock>();
        services.clock = m_clock;
        m_picker = std::make_shared<FakeFilePicker>();
        services.filePicker = m_picker;
        // Documents land in a folder, as in a headless run of the application.
        services.printShare = std::make_shared<FolderPrintShare>(m_documents.path());
        // Takes the session by reference, so m_auth has to outlive the window.
        m_root = std::make_unique<TolvarSuiteApp>(*m_auth, std::move(services));
        m_root->resize(1100, 800);
        m_root->show();
    }

    bool waitForScreen(Screen screen)
    {
        return TestSupport::waitUntil([&] { return m_root->screen() == screen; }, 10000);
    }

    // Null while the sign-in screen is up, which is how `destination` notices that there is no
    // navigation to use.
    MainContainer *container() const { return qobject_cast<MainContainer *>(m_root->currentScreen()); }

    ProfileController &profileController() { return m_root->controllers().get<ProfileController>(); }

    // Clicks the navigation tile and waits for its screen.
    template <typename T>
    T *destination(int index)
    {
        MainContainer *main = container();
        // Covers a missing main screen and an index beyond the tiles; both give null, and the
        // callers verify the result.
        if (!main || index >= main->navButtons().size())
            return nullptr;
        // Returns at once when the screen is already showing, without a click, so a step can ask
        // for its screen whatever the previous one left open.
        if (auto *shown = qobject_cast<T *>(main->currentScreen()))
            return shown;
        Lookup::click(main->navButtons().at(index));
        T *screen = nullptr;
        // Each attempt asks for the current screen again and overwrites `screen`, so a timeout
        // leaves null.
        TestSupport::waitUntil([&] { return (screen = qobject_cast<T *>(container()->currentScreen())) != nullptr; });
        return screen;
    }

    StatsScreen *statsScreen() { return destination<StatsScreen>(kDashboard); }

    // Shows the dashboard, clicks the sub-tab button and waits for its body.
    template <typename T>
    T *subTab(int index)
    {
        StatsScreen *stats = statsScreen();
        if (!stats)
            return nullptr;
        // The tab is clicked only when another one is active, so returning to a sub-tab does not
        // disturb what is on it.
        if (stats->activeSubTab() != index)
            for (QPushButton *button : stats->tabButtons())
                if (button->property("subTabIndex").toInt() == index)
                    Lookup::click(button);
        T *body = nullptr;
        // While the screen shows progress its body is not taken as the result. A body of another
        // type counts as not there yet, so a wrong tab ends in null after the timeout.
        TestSupport::waitUntil(
            [&] { return !stats->isShowingProgress() && (body = qobject_cast<T *>(stats->body())) != nullptr; });
        return body;
    }

    QWidget *dialog()
    {
        ModalOverlay *overlay = nullptr;
        // Waits for an overlay, as a dialog may open a moment after the click, and hands out the
        // card inside it, which the callers cast to the dialog they expect.
        TestSupport::waitUntil([&] { return (overlay = ModalOverlay::top(m_root.get())) != nullptr; });
        return overlay ? overlay->card() : nullptr;
    }

    bool dialogClosed()
    {
        // Null means that no overlay is left at all, so a second dialog on top of the first also
        // keeps this waiting.
        return TestSupport::waitUntil([&] { return ModalOverlay::top(m_root.get()) == nullptr; }, 10000);
    }

    bool waitForBar(const QString &text)
    {
        // The text must match exactly, so an error message in the same bar does not count; it runs
        // into the timeout and fails the step.
        return TestSupport::waitUntil(
            [&] { return MessageBar::current(m_root.get()) && MessageBar::current(m_root.get())->text() == text; },
            10000);
    }

    void pressSignOut()
    {
        auto *settings = destination<ProfileScreen>(kSettings);
        // Does nothing when the screen or the button is missing. The callers notice, because they
        // wait for the sign-in screen right afterwards.
        if (QAbstractButton *out = settings ? Lookup::button(settings, QStringLiteral("Sign out")) : nullptr)
            Lookup::click(out);
    }

    // What the server keeps for the signed-in account: a plain request with its token.
    Json stored(const QString &path)
    {
        QUrl url = m_backend.apiUrl();
        // The path is appended to the API's base path, so callers pass it from there on, for
        // example "/work-logs".
        url.setPath(url.path() + path);
        QNetworkRequest request(url);
        // The request goes around the application's own calls and borrows just the token, so it
        // shows what the server has and not what a controller remembers.
        request.setRawHeader("Authorization",
                             "Bearer " + ApiClient::instance().accessToken().value_or(QString()).toUtf8());
        std::unique_ptr<QNetworkReply> reply(m_network.get(request));
        await(qCoro(reply.get()).waitForFinished());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        if (status == 204) // nothing stored yet
            return Json();
        // An unexpected status is logged with its body and returned as null, so the step's own
        // check fails and the log tells why.
        if (status != 200) {
            qWarning("GET %s answered %d: %s", qPrintable(path), status, body.constData());
            return Json();
        }
        // Text that is not JSON gives a discarded value instead of an exception. It is neither an
        // array nor an object, so the callers' type checks reject it.
        return Json::parse(body.toStdString(), nullptr, false);
    }

    // Lists the folder afresh at each call, which lets `newDocument` poll it.
    QStringList documentNames() const { return QDir(m_documents.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files); }

    // The bytes of the one document that appeared since `before`, if its name starts so.
    QByteArray newDocument(const QStringList &before, const QString &namePrefix)
    {
        QString name;
        // The first new file ends the wait, whatever its name; the prefix is tested afterwards. A
        // wrongly named document therefore fails at once instead of using up the whole timeout.
        TestSupport::waitUntil(
            [&] {
                for (const QString &file : documentNames())
                    if (!before.contains(file)) {
                        name = file;
                        return true;
                    }
                return false;
            },
            10000);
        // No bytes stand for no document, a wrong name or an unreadable file. The callers then
        // print the folder's file names to tell these apart.
        if (name.isEmpty() || !name.startsWith(namePrefix))
            return {};
        QFile file(QDir(m_documents.path()).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Every text the window's widgets hold or name, list rows included.
    QStringList windowTexts() const
    {
        QStringList out;
        // Finds children at any depth, and hidden ones as well, so pages that are kept but not
        // shown are included.
        for (QWidget *widget : m_root->findChildren<QWidget *>()) {
            // Read for every widget whatever its type, since a custom-drawn one may carry its text
            // only here.
            out << widget->accessibleName() << widget->accessibleDescription() << widget->toolTip();
            if (auto *label = qobject_cast<QLabel *>(widget))
                out << label->text();
            else if (auto *edit = qobject_cast<QLineEdit *>(widget))
                out << edit->text();
            else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
                out << plain->toPlainText();
            else if (auto *button = qobject_cast<QAbstractButton *>(widget))
                out << button->text();
            else if (auto *combo = qobject_cast<QComboBox *>(widget))
                for (int i = 0; i < combo->count(); ++i)
                    out << combo->itemText(i);
            else if (auto *view = qobject_cast<QAbstractItemView *>(widget); view && view->model())
                for (int row = 0; row < view->model()->rowCount(); ++row) {
                    // The rows are read from the model, so rows scrolled out of view count too.
                    // The first column's main text and its subtitles are taken.
                    const QModelIndex index = view->model()->index(row, 0);
                    out << index.data().toString() << index.data(CardRole::Subtitles).toStringList();
                }
        }
        return out;
    }

    // Every text the controllers hold for the screens.
    QStringList controllerTexts()
    {
        AppControllers &controllers = m_root->controllers();
        QStringList out;
        // Records go out as their whole JSON where possible, so a marker is found in any field.
        // Expenses and invoices are listed by the fields that hold texts the user typed.
        for (const WorkLog &log : controllers.get<WorkLogsController>().logs())
            out << TestSupport::jsonText(log.toJson());
        const BookkeepingController &bookkeeping = controllers.get<BookkeepingController>();
        for (const Client &client : bookkeeping.clients())
            out << TestSupport::jsonText(client.toJson());
        for (const Expense &expense : bookkeeping.expenses())
            out << expense.description;
        for (const Invoice &invoice : bookkeeping.invoices()) {
            out << invoice.invoiceNumber << invoice.clientName << invoice.clientEmail.value_or(QString())
                << invoice.clientAddress.value_or(QString());
            for (const InvoiceLineItem &item : invoice.lineItems)
                out << item.description;
        }
        out << TestSupport::jsonText(profileController().profile());
        return out;
    }

    QString failure(const QString &what) const
    {
        // Both values are filled in with one arg() call, so a percent sign and digit inside the
        // first cannot be mistaken for a placeholder.
        return what.isEmpty() ? QStringLiteral("step \"%1\"").arg(m_step)
                              : QStringLiteral("step \"%1\": %2").arg(m_step, what);
    }

    // Members are destroyed in reverse order, so the server stays up until the window, the session
    // and the network manager are gone.
    BackendFixture m_backend{QStringLiteral(TOLVAR_SERVER_BIN)};
    QTemporaryDir m_documents;
    QNetworkAccessManager m_network;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<FakeFilePicker> m_picker;
    std::unique_ptr<AuthController> m_auth;
    std::unique_ptr<TolvarSuiteApp> m_root;
    std::unique_ptr<QObject> m_watcher = std::make_unique<QObject>(); // goes before the window
    // Written by `wholeDay` before each step and read by `failure`.
    QString m_step;
    QString m_invoiceNumber;
    // Filled by the change handlers from the second sign-in on and never cleared, so the last step
    // would also report what an earlier handler found.
    QStringList m_leaks;
};

// Creates the QApplication and runs the test object. The generated file included below it is
// needed because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TstWholeDay)
#include "tst_whole_day.moc"
