#pragma once

#include "core/platform/clock.h"

namespace tolvar {

// A clock the test moves by hand: advance() moves both the wall clock and the monotonic one.
class FakeClock : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2025, 3, 7), QTime(9, 0), Qt::LocalTime))
        : m_now(std::move(start)) {}

    QDateTime now() const override { return m_now; }
    qint64 monotonicMicros() const override { return m_micros; }

    void advanceMicros(qint64 micros)
    {
        m_micros += micros;
        m_now = m_now.addMSecs(micros / 1000);
    }
    void advanceSecs(qint64 seconds) { advanceMicros(seconds * 1'000'000); }
    // Moves the wall clock alone (the user changed the system time).
    void setNow(QDateTime now) { m_now = std::move(now); }

private:
    QDateTime m_now;
    qint64 m_micros = 1'000'000'000; // any origin: only differences matter
};

} // namespace tolvar
