/*
 * Puts a timer and its away watch on a private D-Bus, where small QObjects answer as the login
 * manager, the screen saver and the idle monitor. DesktopRig registers those the Desktop flags ask
 * for, then opens a second connection as the client and builds the watch on it. Tests drive the
 * rig by emitting the fakes' signals, setting their idle times and moving the shared clock.
 * countAnswers() has to be called before poll(), which waits for the counter it raises.
 */
#pragma once

#include "fake_clock.h"
#include "memory_stores.h"
#include "private_bus.h"
#include "core/platform/system_desktop_activity.h"
#include "core/timetracking/away_watch.h"
#include "core/timetracking/timer_controller.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QTest>

#include <memory>

namespace tolvar {

// The desktop services, as the test's own D-Bus services on a private bus.

class FakeLoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public Q_SLOTS:
    // Whatever the process id, the answer is the path where DesktopRig registers the session; the
    // two strings must stay the same.
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_7")); }

Q_SIGNALS:
    void PrepareForSleep(bool start);
};

class FakeLoginSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")

Q_SIGNALS:
    void Lock();
    void Unlock();
};

class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    uint idleMs = 0;
    // Lets a test check whether this service was queried at all.
    int asked = 0;

public Q_SLOTS:
    uint GetSessionIdleTime()
    {
        ++asked;
        return idleMs;
    }

Q_SIGNALS:
    void ActiveChanged(bool active);
};

class FakeIdleMonitor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")

public:
    qulonglong idleMs = 0;

public Q_SLOTS:
    // Returns 64 bits where the screen saver returns 32; the C++ type decides the D-Bus type the
    // caller receives.
    qulonglong GetIdletime() { return idleMs; }
};

// DesktopRig does not register this one; a test that needs notifications puts it on a bus itself.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        uint id;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> shown;

public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        // Ids start at 40, clear of 0, which in replacesId means a new notification. A replacement
        // keeps its id but is appended too: after 40 and its replacement, the next new one gets
        // 42.
        const uint id = replacesId ? replacesId : uint(shown.size() + 40);
        shown << Shown{id, summary, body, actions};
        return id;
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};

// Microseconds, in 64 bits: 36 minutes are 2,160,000,000, more than a 32-bit int holds.
inline constexpr qint64 kMinute = 60'000'000;
inline constexpr qint64 kSecond = 1'000'000;

// Which services the desktop has.
struct Desktop
{
    bool logind = true;
    bool screenSaver = true;
    bool mutter = false;
};

// A timer with an away watch on the desktop's signals, the desktop's services faked on a
// private bus.
struct DesktopRig
{
    // The bus knows the registered members by address and countAnswers() captures this, so a rig
    // must stay where it was built.
    DesktopRig(const DesktopRig &) = delete;
    explicit DesktopRig(Desktop desktop = {}, SystemDesktopActivity::IdleProbe fallback = {})
    {
        services = bus.connect(QStringLiteral("services"));
        if (desktop.logind) {
            // Each object is registered before its service name is claimed, so a client that sees
            // the name finds the object.
            services.registerObject(QStringLiteral("/org/freedesktop/login1"), &login, QDBusConnection::ExportAllContents);
            services.registerObject(QStringLiteral("/org/freedesktop/login1/session/_7"), &session,
                                    QDBusConnection::ExportAllSignals);
            services.registerService(QStringLiteral("org.freedesktop.login1"));
        }
        if (desktop.screenSaver) {
            services.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver,
                                    QDBusConnection::ExportAllContents);
            services.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
        }
        if (desktop.mutter) {
            services.registerObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), &mutter,
                                    QDBusConnection::ExportAllContents);
            services.registerService(QStringLiteral("org.gnome.Mutter.IdleMonitor"));
        }
        const QDBusConnection client = bus.connect(QStringLiteral("client"));
        auto activity = std::make_unique<SystemDesktopActivity>(client, client, std::move(fallback));
        watch = std::make_unique<AwayWatch>(timer, std::move(activity), preferences);
        // The session object is found by asking logind; give the answer time to arrive.
        QTest::qWait(desktop.logind ? 200 : 0);
    }

    // Work from 09:00 for `minutes`.
    void workFor(int minutes)
    {
        timer.toggle();
        clock->advanceMicros(minutes * kMinute);
    }
    // The wall clock moves, the monotonic one stands still, as on Linux while suspended.
    void sleepWall(qint64 micros) { clock->setNow(clock->now().addMSecs(micros / 1000)); }
    // Asks for the idle time and returns once a new answer has been counted. Without
    // countAnswers() the counter stands still and the wait ends in a test failure.
    void poll()
    {
        const int before = answers;
        watch->activity().queryIdle();
        QTRY_VERIFY(answers > before);
    }

    // Declared first so that it is destroyed last, after the connection and the objects registered
    // on it.
    PrivateBus bus;
    QDBusConnection services{QString()};
    FakeLoginManager login;
    FakeLoginSession session;
    FakeScreenSaver screenSaver;
    FakeIdleMonitor mutter;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    // Initialised from clock and handed to watch, so it must stay declared between them.
    TimerController timer{clock};
    std::unique_ptr<AwayWatch> watch;
    int answers = 0;

    // Counts the idle-time answers, for poll().
    void countAnswers()
    {
        QObject::connect(&watch->activity(), &DesktopActivity::idleTime, &watch->activity(),
                         [this](qint64) { ++answers; });
    }
};

} // namespace tolvar
