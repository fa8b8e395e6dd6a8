/*
 * Counts work and break time on two stopwatches driven by a monotonic clock, so a change of the
 * wall clock does not alter the totals; the wall clock serves only the session start and the
 * last-seen moment. The button actions move time from one stopwatch to the other and keep
 * m_isOnBreak in step with them. After a change of what runs, the one-second ticker is rebuilt or
 * cancelled first and changed() is emitted last, so listeners see a finished state. snapshot() and
 * restore() carry the same state out and back in.
 */
#include "core/timetracking/timer_controller.h"

#include <algorithm>

#include "core/app_controllers.h"
#include "core/platform/clock.h"

#include <QTimer>

namespace tolvar {

void TimerController::Stopwatch::start()
{
    // Starting again would move m_startedAt and lose the time counted since the first start.
    if (m_running)
        return;
    m_running = true;
    m_startedAt = m_clock.monotonicMicros();
}

void TimerController::Stopwatch::stop()
{
    if (!m_running)
        return;
    m_accumulated += m_clock.monotonicMicros() - m_startedAt;
    m_running = false;
}

void TimerController::Stopwatch::zero()
{
    // A running stopwatch keeps running and counts from this moment; without the new starting
    // point the old stretch would come back in elapsedMicros().
    m_accumulated = 0;
    if (m_running)
        m_startedAt = m_clock.monotonicMicros();
}

qint64 TimerController::Stopwatch::elapsedMicros() const
{
    return m_accumulated + (m_running ? m_clock.monotonicMicros() - m_startedAt : 0);
}

void TimerController::Stopwatch::set(qint64 micros, bool running)
{
    m_accumulated = qMax<qint64>(0, micros);
    m_running = running;
    // Set even when stopped, where it has no effect: elapsedMicros() looks at it only while
    // running, and start() sets it afresh.
    m_startedAt = m_clock.monotonicMicros();
}

// The stopwatches keep a reference to the clock, so m_clock has to be declared, and thus
// initialized, before them. A null clock is replaced by the system's, so the reference has a
// target in either case.
TimerController::TimerController(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      m_workWatch(*m_clock),
      m_breakWatch(*m_clock)
{
}

TimerController::~TimerController() { cancelTicker(); }

std::unique_ptr<TimerController> TimerController::create(AppControllers &controllers)
{
    return std::make_unique<TimerController>(controllers.services().clock);
}

void TimerController::toggle()
{
    if (!m_workWatch.isRunning() && !m_isOnBreak) {
        // Resuming a held session comes through here too and keeps its first start; only a fresh
        // session takes the current time.
        if (!m_sessionStart)
            m_sessionStart = m_clock->now();
        m_workWatch.start();
    } else if (m_isOnBreak) {
        m_isOnBreak = false;
        m_breakWatch.stop();
        m_workWatch.start();
    } else {
        m_workWatch.stop();
        m_breakWatch.stop();
        m_isOnBreak = false;
    }
    _ensureTimer();
    Q_EMIT changed();
}

void TimerController::pause()
{
    // A session held before any work was counted is turned away as well. One held with work
    // counted goes on break.
    if (!m_isOnBreak && !m_workWatch.isRunning() && m_workWatch.elapsedMicros() == 0)
        return;
    m_isOnBreak = !m_isOnBreak;
    if (m_isOnBreak) {
        m_workWatch.stop();
        m_breakWatch.start();
    } else {
        m_breakWatch.stop();
        // Ending a break starts work even if the session was held, not running, when the break
        // began.
        m_workWatch.start();
    }
    _ensureTimer();
    Q_EMIT changed();
}

void TimerController::reset()
{
    // The finish dialog stops the session before it resets; stopping here as well keeps
    // the invariants whoever calls it.
    m_workWatch.stop();
    m_breakWatch.stop();
    m_workWatch.zero();
    m_breakWatch.zero();
    m_isOnBreak = false;
    m_sessionStart.reset();
    cancelTicker();
    Q_EMIT changed();
}

void TimerController::stopForFinishing()
{
    m_workWatch.stop();
    m_breakWatch.stop();
    m_isOnBreak = false;
    cancelTicker();
    Q_EMIT changed();
}

void TimerController::cancelTicker()
{
    if (!m_ticker)
        return;
    // The ticker may be the sender of the signal being handled right now: stop it at once,
    // let the event loop delete it.
    m_ticker->stop();
    // Without a parent the ticker is no longer deleted together with the controller, which leaves
    // deleteLater() as the one thing that deletes it.
    m_ticker->setParent(nullptr);
    m_ticker->deleteLater();
    m_ticker = nullptr;
}

void TimerController::_ensureTimer()
{
    // The ticker is replaced, not kept, so the next tick comes a full second after the change and
    // two tickers never run together.
    cancelTicker();
    if (!m_workWatch.isRunning() && !m_breakWatch.isRunning())
        return;
    m_ticker = new QTimer(this);
    m_ticker->setInterval(1000);
    connect(m_ticker, &QTimer::timeout, this, &TimerController::changed);
    m_ticker->start();
}

QString TimerController::totalText(qint64 micros)
{
    // For 3,725,000,000 microseconds this gives 1 hour, 62 % 60 = 2 minutes and 3725 % 60 = 5
    // seconds: "01:02:05". Fractions of a second are cut off.
    const qint64 hours = micros / 3'600'000'000LL;
    const qint64 minutes = (micros / 60'000'000LL) % 60;
    const qint64 seconds = (micros / 1'000'000LL) % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

QString TimerController::time() const { return totalText(m_workWatch.elapsedMicros()); }
QString TimerController::bTime() const { return totalText(m_breakWatch.elapsedMicros()); }
int TimerController::bMins() const { return int(m_breakWatch.elapsedMicros() / 60'000'000LL); }

void TimerController::Stopwatch::add(qint64 micros)
{
    m_accumulated += micros;
    // The total is tested, not m_accumulated, which may turn negative while the stopwatch runs.
    // With 10 accumulated and 5 running, adding -20 leaves -10 and a total of -5; taking that -5
    // away again makes m_accumulated -5 and the total 0.
    if (const qint64 total = elapsedMicros(); total < 0)
        m_accumulated -= total;
}

void TimerController::adjustTotals(qint64 workDeltaMicros, qint64 breakDeltaMicros)
{
    m_workWatch.add(workDeltaMicros);
    m_breakWatch.add(breakDeltaMicros);
    Q_EMIT changed();
}

void TimerController::dropTime(qint64 countedMicros, qint64 spanMicros)
{
    m_workWatch.add(-countedMicros);
    // A saved log runs from the session's start to its end, less the break: the start moves
    // later by the whole span, so the dropped time is out of the log too.
    if (m_sessionStart && spanMicros > 0)
        m_sessionStart = std::min(m_sessionStart->addMSecs(spanMicros / 1000), m_clock->now());
    Q_EMIT changed();
}

TimerState::Phase TimerController::phaseOf(bool workRunning, bool onBreak, qint64 work, qint64 breakTotal,
                                           bool hasStart)
{
    // The order decides: a running or on-break timer also has totals or a start, so the test for
    // held has to come after both.
    if (workRunning)
        return TimerState::Phase::running;
    if (onBreak)
        return TimerState::Phase::onBreak;
    // Started and held at once still has a session start: it is held, not idle.
    if (work > 0 || breakTotal > 0 || hasStart)
        return TimerState::Phase::held;
    return TimerState::Phase::idle;
}

TimerState TimerController::snapshot() const
{
    TimerState state;
    state.workMicros = m_workWatch.elapsedMicros();
    state.breakMicros = m_breakWatch.elapsedMicros();
    state.phase = phaseOf(m_workWatch.isRunning(), m_isOnBreak, state.workMicros, state.breakMicros,
                          m_sessionStart.has_value());
    state.sessionStart = m_sessionStart;
    state.lastSeen = m_clock->now().toUTC();
    return state;
}

void TimerController::restore(const TimerState &state, qint64 gapMicros)
{
    if (state.phase == TimerState::Phase::idle) {
        // reset() has already emitted changed(); returning here keeps it to one notification.
        reset();
        return;
    }
    const qint64 gap = qMax<qint64>(0, gapMicros);
    const bool working = state.phase == TimerState::Phase::running;
    const bool onBreak = state.phase == TimerState::Phase::onBreak;
    // With 600 s of work saved while running and a gap of 60 s, work stands at 660 s and the break
    // total is unchanged. A held session gets the gap on neither stopwatch.
    m_workWatch.set(state.workMicros + (working ? gap : 0), working);
    m_breakWatch.set(state.breakMicros + (onBreak ? gap : 0), onBreak);
    m_isOnBreak = onBreak;
    m_sessionStart = state.sessionStart;
    _ensureTimer();
    Q_EMIT changed();
}

} // namespace tolvar
