/*
 * Runs the application's window against a private message bus, a fake backend and a clock the test
 * moves, and checks what appears when the timer's user was away or has worked very long. The bus
 * and its screen saver are set up once and shared by the tests, while each test gets a new
 * backend, clock and window. A test starts the timer, advances the clock or sends a lock signal,
 * and waits for the result, since the signal reaches the window through the event loop.
 */
#include "fake_backend.h"
#include "fake_desktop.h"
#include "test_helpers.h"
#include "core/app_controllers.h"
#include "core/session/auth_controller.h"
#include "core/timetracking/long_run_watch.h"
#include "ui/shell/tolvar_suite_app.h"
#include "ui/timetracking/away_dialog.h"
#include "ui/widgets/message_bar.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace tolvar;

// The application window with the desktop's buses pointed at a private one: the screen saver
// is there, a notification service is not.
class TstTimerRemindersWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY(m_bus->isRunning());
        // Read on the first use of either bus, which is below.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus->address().toUtf8());
        m_services = m_bus->connect(QStringLiteral("services"));
        // Exporting the contents includes the signals, so emitting ActiveChanged on m_screenSaver
        // goes out on the bus. The object is registered before the service name, so whoever finds
        // the name finds the object too.
        m_services.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &m_screenSaver,
                                  QDBusConnection::ExportAllContents);
        QVERIFY(m_services.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        m_storage = TestSupport::useFakeBackend(*m_backend);
        m_auth = std::make_unique<AuthController>();
        m_clock = std::make_shared<FakeClock>(QDateTime(QDate(2025, 3, 7), QTime(8, 0)));
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.clock = m_clock;
        m_root = std::make_unique<TolvarSuiteApp>(*m_auth, services);
        m_root->resize(1100, 800);
        m_root->show();
        QTest::qWait(100);
    }
    void cleanup()
    {
        // Reverse order of init(): the window was given a reference to *m_auth, so it has to go
        // before the controller.
        m_root.reset();
        m_auth.reset();
        m_backend.reset();
    }
    void cleanupTestCase() { m_services = QDBusConnection(QString()); }

    void awayQuestionOverTheWindow()
    {
        TimerController &timer = m_root->controllers().get<TimerController>();
        timer.toggle();
        m_clock->advanceMicros(5 * kMinute);
        Q_EMIT m_screenSaver.ActiveChanged(true);
        // The clock may move only once the lock has arrived. Work began at 08:00 and the lock
        // comes at 08:05; advancing too early would make the span start at 08:25.
        QTRY_VERIFY(m_root->controllers().get<AwayWatch>().isAway());
        m_clock->advanceMicros(20 * kMinute);
        Q_EMIT m_screenSaver.ActiveChanged(false);
        QTRY_VERIFY(AwayDialog::current(m_root.get()));
        QCOMPARE(AwayDialog::current(m_root.get())->question()->text(),
                 QStringLiteral("You were away 20 min (08:05–08:25)."));
        QTest::mouseClick(AwayDialog::current(m_root.get())->breakButton(), Qt::LeftButton);
        QCOMPARE(timer.breakMicros(), 20 * kMinute);
    }

    void reminderWithoutANotificationServiceShowsInTheWindow()
    {
        TimerController &timer = m_root->controllers().get<TimerController>();
        timer.toggle();
        // Ten hours in a single step, the number passed to longRunText() below.
        m_clock->advanceMicros(10 * kMinute * 60);
        QTRY_VERIFY(MessageBar::current(m_root.get()));
        MessageBar *bar = MessageBar::current(m_root.get());
        QCOMPARE(bar->text(), LongRunWatch::longRunText(10));
        QVERIFY(bar->actionButton());
        QCOMPARE(bar->actionButton()->text(), QStringLiteral("FINISH"));
        QSignalSpy finish(&m_root->controllers().get<LongRunWatch>(), &LongRunWatch::finishRequested);
        QTest::mouseClick(bar->actionButton(), Qt::LeftButton);
        QCOMPARE(finish.size(), 1);
    }

private:
    std::unique_ptr<PrivateBus> m_bus;
    // QDBusConnection has no default constructor; an empty name gives an unconnected one until
    // initTestCase() replaces it.
    QDBusConnection m_services{QString()};
    FakeScreenSaver m_screenSaver;
    std::unique_ptr<FakeBackend> m_backend;
    std::shared_ptr<MemoryTokenStorage> m_storage;
    std::unique_ptr<AuthController> m_auth;
    std::shared_ptr<FakeClock> m_clock;
    std::unique_ptr<TolvarSuiteApp> m_root;
};

QTEST_MAIN(TstTimerRemindersWindow)
#include "tst_timer_reminders_window.moc"
