#pragma once

#include "core/platform/desktop_activity.h"

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <optional>

namespace tolvar {

// The desktop's own signals over D-Bus: logind's PrepareForSleep and the session's Lock and
// Unlock on the system bus; the screen saver's ActiveChanged and the idle time (GNOME's idle
// monitor, else the freedesktop screen saver) on the session bus. Where no D-Bus service tells
// the idle time, a fallback probe does (the X11 screen saver extension).
class SystemDesktopActivity : public DesktopActivity
{
    Q_OBJECT

public:
    using IdleProbe = std::function<std::optional<qint64>()>;

    SystemDesktopActivity(QDBusConnection system, QDBusConnection session, IdleProbe fallback = {},
                          QObject *parent = nullptr);
    // On the machine's own buses, with the X11 probe where there is one.
    static std::unique_ptr<SystemDesktopActivity> create();

    void queryIdle() override;

private:
    enum class IdleWay { mutter, screenSaver, fallback, none };

    void askIdle(IdleWay way);
    void watchSession(const QString &path);

private Q_SLOTS:
    void onPrepareForSleep(bool going);
    void onActiveChanged(bool active);
    void onLock();
    void onUnlock();

private:
    QDBusConnection m_system;
    QDBusConnection m_session;
    IdleProbe m_fallback;
    IdleWay m_idleWay = IdleWay::mutter;
    bool m_asking = false;
};

} // namespace tolvar
