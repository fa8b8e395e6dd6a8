#pragma once

#include <QObject>

namespace tolvar {

// What the desktop tells about the user being at the computer: the machine going to sleep and
// waking, the session being locked and unlocked, and how long no input has arrived.
class DesktopActivity : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Asks how long no input has arrived; answered later with idleTime(), or not at all when
    // the desktop cannot tell.
    virtual void queryIdle() = 0;

Q_SIGNALS:
    // The machine is about to sleep (true) or has woken (false).
    void sleeping(bool going);
    // The session was locked or the screen saver came on (true), or the user is back (false).
    void locked(bool on);
    // Milliseconds since the last input, the answer to queryIdle().
    void idleTime(qint64 msecs);
};

} // namespace tolvar
