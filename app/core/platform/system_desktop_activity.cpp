/*
 * Turns D-Bus signals about sleep and locking into the signals of DesktopActivity, and answers
 * idle queries by trying several sources in turn. The constructor subscribes on both buses; the
 * session's lock signals follow later, once logind has told the session's object path. An idle
 * query runs asynchronously: queryIdle starts at the source remembered in m_idleWay, and each
 * failure moves on to the next until one emits idleTime or none is left. The flag m_asking keeps a
 * single D-Bus question under way at a time.
 */
#include "core/platform/system_desktop_activity.h"

#include "core/platform/x11_idle.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

namespace tolvar {

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogin1Session = QStringLiteral("org.freedesktop.login1.Session");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kGnomeScreenSaver = QStringLiteral("org.gnome.ScreenSaver");
const QString kMutterIdle = QStringLiteral("org.gnome.Mutter.IdleMonitor");

} // namespace

SystemDesktopActivity::SystemDesktopActivity(QDBusConnection system, QDBusConnection session, IdleProbe fallback,
                                             QObject *parent)
    : DesktopActivity(parent), m_system(std::move(system)), m_session(std::move(session)), m_fallback(std::move(fallback))
{
    // A bus that is not connected is skipped, and the object works with what the other one offers.
    if (m_system.isConnected()) {
        // The slot is looked up by its text at run time, so renaming it or changing its parameters
        // still compiles but ends the delivery.
        m_system.connect(kLogin1, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
        // Lock and Unlock come from this program's own session object.
        QDBusMessage call = QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kLogin1Manager,
                                                           QStringLiteral("GetSessionByPID"));
        call << uint(QCoreApplication::applicationPid());
        // As a child of this object the watcher goes away with it, so the lambda cannot run on a
        // destroyed `this`.
        auto *watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            // An error reply, for instance when the process belongs to no logind session, leaves
            // only Lock and Unlock unwatched; the sleep signal was connected before.
            if (!reply.isError())
                watchSession(reply.value().path());
        });
    }
    if (m_session.isConnected()) {
        // KDE and others answer on either path; GNOME has its own name.
        for (const QString &path : {QStringLiteral("/ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver")})
            m_session.connect(kScreenSaver, path, kScreenSaver, QStringLiteral("ActiveChanged"), this,
                              SLOT(onActiveChanged(bool)));
        m_session.connect(kGnomeScreenSaver, QStringLiteral("/org/gnome/ScreenSaver"), kGnomeScreenSaver,
                          QStringLiteral("ActiveChanged"), this, SLOT(onActiveChanged(bool)));
    }
}

std::unique_ptr<SystemDesktopActivity> SystemDesktopActivity::create()
{
    // Stays empty on other platforms than X11, such as Wayland, and askIdle then treats the
    // fallback as having no answer. The platform name is known only once the QGuiApplication
    // exists, so create() has to come after it.
    IdleProbe fallback;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        fallback = &x11IdleMsecs;
    return std::make_unique<SystemDesktopActivity>(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                                   std::move(fallback));
}

void SystemDesktopActivity::watchSession(const QString &path)
{
    m_system.connect(kLogin1, path, kLogin1Session, QStringLiteral("Lock"), this, SLOT(onLock()));
    m_system.connect(kLogin1, path, kLogin1Session, QStringLiteral("Unlock"), this, SLOT(onUnlock()));
}

void SystemDesktopActivity::onPrepareForSleep(bool going) { Q_EMIT sleeping(going); }
// The screen saver and logind may both report the same lock. Nothing is filtered here, so
// receivers can get locked(true) twice in a row.
void SystemDesktopActivity::onActiveChanged(bool active) { Q_EMIT locked(active); }
void SystemDesktopActivity::onLock() { Q_EMIT locked(true); }
void SystemDesktopActivity::onUnlock() { Q_EMIT locked(false); }

void SystemDesktopActivity::queryIdle()
{
    // The question under way will answer this call too; a second one would race it through the
    // chain and over m_idleWay.
    if (m_asking)
        return;
    // A desktop that could not tell last time may have started its service since.
    askIdle(m_idleWay == IdleWay::none ? IdleWay::mutter : m_idleWay);
}

void SystemDesktopActivity::askIdle(IdleWay way)
{
    // Remembered before the outcome is known: a source that answers is asked first next time, one
    // that fails is overwritten by its successor. With no Mutter but a working screen saver, the
    // first query makes two calls and later ones a single call.
    m_idleWay = way;
    if (way == IdleWay::none)
        return;
    if (way == IdleWay::fallback) {
        const std::optional<qint64> idle = m_fallback ? m_fallback() : std::nullopt;
        if (!idle) {
            // This query ends without an idleTime signal; the next one starts over at Mutter.
            m_idleWay = IdleWay::none;
            return;
        }
        Q_EMIT idleTime(*idle);
        return;
    }
    const IdleWay next = way == IdleWay::mutter ? IdleWay::screenSaver : IdleWay::fallback;
    // Both D-Bus sources live on the session bus, so without it the two are passed over together.
    if (!m_session.isConnected()) {
        askIdle(IdleWay::fallback);
        return;
    }
    const QDBusMessage call =
        way == IdleWay::mutter
            ? QDBusMessage::createMethodCall(kMutterIdle, QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                             kMutterIdle, QStringLiteral("GetIdletime"))
            : QDBusMessage::createMethodCall(kScreenSaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                             kScreenSaver, QStringLiteral("GetSessionIdleTime"));
    m_asking = true;
    auto *watcher = new QDBusPendingCallWatcher(m_session.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, next](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // Cleared before the next source is tried, because the fallback step never touches the
        // flag; left set, it would make queryIdle return early for good.
        m_asking = false;
        const QDBusMessage reply = w->reply();
        bool ok = false;
        // An error, an empty reply or a value that is no number leaves ok false. The 0 is then
        // only a filler, while a 0 with ok true is a real idle time and is emitted.
        const qint64 idle = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                ? reply.arguments().constFirst().toLongLong(&ok)
                                : 0;
        if (!ok) {
            askIdle(next);
            return;
        }
        Q_EMIT idleTime(idle);
    });
}

} // namespace tolvar
