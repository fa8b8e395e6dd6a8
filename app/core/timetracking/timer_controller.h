#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include "core/timetracking/timer_state.h"

#include <memory>
#include <optional>

class QTimer;

namespace tolvar {

class AppControllers;
class Clock;

// The live stopwatch of one work session: work time and coffee-break time on two separate
// stopwatches, and the wall-clock moment the session was first started. It announces every
// change with changed(), and once a second while a stopwatch runs. What it is doing can be
// taken as a TimerState and given back after a restart (see SessionKeeper).
//
// States: idle (nothing counted), running, on break, held (stopped with work counted).
// The one-second ticker exists exactly while one of the stopwatches runs.
class TimerController : public QObject
{
    Q_OBJECT

public:
    explicit TimerController(std::shared_ptr<Clock> clock = nullptr, QObject *parent = nullptr);
    ~TimerController() override;
    static std::unique_ptr<TimerController> create(AppControllers &controllers);

    const std::optional<QDateTime> &sessionStart() const { return m_sessionStart; }
    bool isOnBreak() const { return m_isOnBreak; }
    bool isRunning() const { return m_workWatch.isRunning(); }

    // The play button: start, end a break and resume work, or hold the session.
    void toggle();
    // The coffee button: start a break or end it (nothing before the first start).
    void pause();
    // Back to idle: both totals zero, no session start, no break.
    void reset();
    // Finishing a session: both stopwatches stop, a break ends without work resuming.
    // Totals and the session start stay.
    void stopForFinishing();

    QString time() const;  // work total, "HH:MM:SS" (hours not wrapped: "100:00:00")
    QString bTime() const; // break total, same form
    int bMins() const;     // break total in whole minutes, truncated
    qint64 workMicros() const { return m_workWatch.elapsedMicros(); }
    qint64 breakMicros() const { return m_breakWatch.elapsedMicros(); }

    const Clock &clock() const { return *m_clock; }
    // The current one-second ticker, or nullptr.
    const QTimer *ticker() const { return m_ticker; }

    // "HH:MM:SS" of a number of microseconds.
    static QString totalText(qint64 micros);

    // What the timer is doing now; lastSeen is the wall clock's now, kept is false.
    TimerState snapshot() const;
    // Takes up a saved session in place of the current one: the totals as saved, plus `gapMicros`
    // on the stopwatch that was running (the time the app was away; never negative). An idle
    // state resets. Notifies once.
    void restore(const TimerState &state, qint64 gapMicros = 0);
    static TimerState::Phase phaseOf(bool workRunning, bool onBreak, qint64 work, qint64 breakTotal,
                                     bool hasStart);

Q_SIGNALS:
    void changed();

private:
    class Stopwatch
    {
    public:
        explicit Stopwatch(const Clock &clock) : m_clock(clock) {}
        void start();
        void stop();
        void zero();
        bool isRunning() const { return m_running; }
        qint64 elapsedMicros() const;
        // Stands at `micros`, running or not.
        void set(qint64 micros, bool running);

    private:
        const Clock &m_clock;
        bool m_running = false;
        qint64 m_startedAt = 0;
        qint64 m_accumulated = 0;

    public:
        // Corrects the total by `micros` (negative takes time away); it never goes below zero.
        void add(qint64 micros);
    };

    void _ensureTimer();
    void cancelTicker();

    std::shared_ptr<Clock> m_clock;
    Stopwatch m_workWatch;
    Stopwatch m_breakWatch;
    QTimer *m_ticker = nullptr;
    std::optional<QDateTime> m_sessionStart;
    bool m_isOnBreak = false;

public:
    // Corrects both totals after the fact (time away from the desk the user chose to count
    // otherwise); neither goes below zero. The state stays as it is.
    void adjustTotals(qint64 workDeltaMicros, qint64 breakDeltaMicros);
    // Time away the user dropped: `countedMicros` of it came off the work total, and the
    // session's start moves later by `spanMicros`, so it is out of the saved log as well.
    void dropTime(qint64 countedMicros, qint64 spanMicros);
};

} // namespace tolvar
