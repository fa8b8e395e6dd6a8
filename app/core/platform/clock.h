#pragma once

#include <QDateTime>
#include <QElapsedTimer>

namespace tolvar {

// Wall clock and monotonic clock, replaceable in tests.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;              // local date-time
    virtual qint64 monotonicMicros() const = 0;     // only differences matter
};

class SystemClock : public Clock
{
public:
    SystemClock() { m_elapsed.start(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMicros() const override { return m_elapsed.nsecsElapsed() / 1000; }

private:
    QElapsedTimer m_elapsed;
};

} // namespace tolvar
