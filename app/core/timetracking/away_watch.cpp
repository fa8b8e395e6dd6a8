/*
 * Merges sleep, lock and idle reports into one away span and turns it into a question whose answer
 * corrects the timer's totals. A report opens m_open or joins it through openAt; once no reason is
 * left, closeIfOver measures the span on the wall and monotonic clocks and hands it to offer,
 * which fills m_question. Timer changes run the same clocks against the last look, so a sleep
 * without a signal is found too. That comparison depends on rebase after a measured sleep, or the
 * same gap would be offered twice.
 */
#include "core/timetracking/away_watch.h"

#include "core/app_controllers.h"
#include "core/platform/clock.h"
#include "core/platform/desktop_activity.h"
#include "core/platform/preference_store.h"
#include "core/platform/system_desktop_activity.h"
#include "core/timetracking/timer_controller.h"

#include <QTimer>

#include <cmath>

namespace tolvar {

AwayWatch::AwayWatch(TimerController &timer, std::unique_ptr<DesktopActivity> activity,
                     std::shared_ptr<PreferenceStore> preferences, QObject *parent)
    : QObject(parent),
      m_timer(timer),
      m_activity(std::move(activity)),
      m_preferences(std::move(preferences)),
      m_poller(new QTimer(this))
{
    connect(&m_timer, &TimerController::changed, this, &AwayWatch::onTimerChanged);
    connect(m_activity.get(), &DesktopActivity::sleeping, this, &AwayWatch::onSleeping);
    connect(m_activity.get(), &DesktopActivity::locked, this, &AwayWatch::onLocked);
    connect(m_activity.get(), &DesktopActivity::idleTime, this, &AwayWatch::onIdleTime);
    // The poller only asks; the reading comes back through idleTime, so onIdleTime does the work.
    connect(m_poller, &QTimer::timeout, m_activity.get(), &DesktopActivity::queryIdle);
    // The first timer change needs a valid last look, and the timer may already be running here.
    rebase();
    updatePoller();
}

AwayWatch::~AwayWatch() = default;

std::unique_ptr<AwayWatch> AwayWatch::create(AppControllers &controllers)
{
    return std::make_unique<AwayWatch>(controllers.get<TimerController>(), SystemDesktopActivity::create(),
                                       controllers.services().preferences);
}

int AwayWatch::awayMinutes() const
{
    if (!m_preferences)
        return kDefaultAwayMinutes;
    const std::optional<QString> stored = m_preferences->text(kAwayMinutesKey);
    if (!stored)
        return kDefaultAwayMinutes;
    bool ok = false;
    const int minutes = stored->trimmed().toInt(&ok);
    if (!ok)
        return kDefaultAwayMinutes;
    // A negative setting becomes 0, which is off, while text that is no number gives the default:
    // "-5" yields 0, "abc" yields 10.
    return qMax(0, minutes);
}

QString AwayWatch::spanText(qint64 micros)
{
    // Rounding comes before the split into hours, so 59 min 40 s becomes 60 and reads "1 h", not
    // "60 min".
    const qint64 minutes = std::llround(double(micros) / 60'000'000.0);
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("%1 h").arg(minutes / 60);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString AwayWatch::questionText(const Away &away)
{
    const QString format = QStringLiteral("HH:mm");
    return QStringLiteral("You were away %1 (%2\u2013%3).")
        .arg(spanText(away.micros()), away.from.toString(format), away.to.toString(format));
}

void AwayWatch::answer(Answer answer)
{
    if (!m_question)
        return;
    // Copied and cleared before the timer is touched, so a change arriving from the calls below
    // finds no question left to withdraw.
    const Away away = *m_question;
    const std::optional<QDateTime> session = m_questionSession;
    m_question.reset();
    m_questionSession.reset();
    if (session && m_timer.sessionStart() == session) {
        // With 10 min locked and 30 min asleep, the work total already holds the 10. Keeping adds
        // 30 to work; a break takes 10 from work and adds 40 to breaks; dropping passes 10 and 40
        // to dropTime.
        switch (answer) {
        case Answer::keepAsWork:
            if (away.uncountedMicros > 0)
                m_timer.adjustTotals(away.uncountedMicros, 0);
            break;
        case Answer::countAsBreak:
            m_timer.adjustTotals(-away.countedMicros, away.micros());
            break;
        case Answer::dropIt:
            m_timer.dropTime(away.countedMicros, away.micros());
            break;
        }
    }
    Q_EMIT questionChanged();
}

void AwayWatch::rebase()
{
    m_lastWall = m_timer.clock().now();
    m_lastMono = m_timer.clock().monotonicMicros();
    m_lastRunning = m_timer.isRunning();
}

void AwayWatch::updatePoller()
{
    // Asked only while work runs: a held or idle timer has nothing to lose.
    if (!m_timer.isRunning()) {
        m_poller->stop();
        // -1 means no earlier reading, so the first one after a restart is not taken for a return
        // to the desk.
        m_lastIdleMs = -1;
        return;
    }
    const int interval = m_open && (m_open->idle || m_open->lock) ? kAwayPollMs : kPollMs;
    // Starting an active QTimer begins its interval again. This runs on every timer change, so an
    // unconditional start could keep pushing the timeout away.
    if (!m_poller->isActive() || m_poller->interval() != interval)
        m_poller->start(interval);
}

void AwayWatch::onTimerChanged()
{
    const QDateTime wall = m_timer.clock().now();
    const qint64 mono = m_timer.clock().monotonicMicros();
    const bool running = m_timer.isRunning();

    if (!m_timer.sessionStart()) {
        // Finished or reset: what was away belongs to a session that is gone.
        m_open.reset();
        if (m_question) {
            m_question.reset();
            m_questionSession.reset();
            Q_EMIT questionChanged();
        }
    } else if (running && m_lastRunning) {
        const qint64 wallMicros = m_lastWall.msecsTo(wall) * 1000;
        const qint64 monoMicros = mono - m_lastMono;
        // If the wall clock moved 1800 s and the monotonic clock 1 s, the gap is 1799 s of sleep.
        // Both looks must have been while running, since a held timer loses nothing.
        const qint64 gap = wallMicros - monoMicros;
        if (gap > kSleepGapMicros) {
            if (m_open && m_open->sleep) {
                // The wake-up signal has not come (yet): this is it.
                m_open->sleep = false;
                closeIfOver(wall, mono);
            } else if (!m_open) {
                Away away;
                away.from = wall.addMSecs(-(gap / 1000));
                away.to = wall;
                away.uncountedMicros = gap;
                offer(away);
            }
            // An open lock or idle span measures its sleep itself, from both clocks.
        }
    } else if (!running && m_open) {
        // Work stopped (a button was pressed): the user is back.
        m_open->sleep = m_open->lock = m_open->idle = false;
        // With every reason cleared the span closes now, up to the press of the button.
        closeIfOver(wall, mono);
    }

    m_lastWall = wall;
    m_lastMono = mono;
    m_lastRunning = running;
    updatePoller();
}

AwayWatch::Open &AwayWatch::openAt(const QDateTime &wall, qint64 mono)
{
    // A later reason joins the span without moving its start: locked at 12:00 and asleep at 12:10
    // is one span from 12:00.
    if (!m_open) {
        m_open = Open{};
        m_open->fromWall = wall;
        m_open->fromMono = mono;
    }
    return *m_open;
}

void AwayWatch::closeIfOver(const QDateTime &wall, qint64 mono)
{
    if (!m_open || m_open->any())
        return;
    const Open open = *m_open;
    // Cleared before offer, so whoever handles questionChanged already sees isAway() as false.
    m_open.reset();
    Away away;
    away.from = open.fromWall;
    // A wall clock set back during the span would put the end before the start; the clamp makes
    // the span's wall length zero instead.
    away.to = qMax(wall, open.fromWall);
    away.countedMicros = qMax<qint64>(0, mono - open.fromMono);
    // Locked at 12:00, asleep from 12:10, unlocked at 12:40: the monotonic clock moved 10 min and
    // the wall clock 40, so 10 are counted and 30 uncounted.
    away.uncountedMicros = qMax<qint64>(0, open.fromWall.msecsTo(away.to) * 1000 - away.countedMicros);
    offer(away);
    // The sleep is accounted for: the next tick must not find it again.
    rebase();
    updatePoller();
}

void AwayWatch::offer(const Away &away)
{
    // The minimum applies to each span by itself; several short ones do not add up to a question.
    if (!m_timer.sessionStart() || away.micros() < kShortestAwayMicros)
        return;
    // The times stretch but the amounts add up, so work done in between stays out: 12:00–12:20 and
    // 13:00–13:10 ask about 30 min (12:00–13:10).
    if (m_question && m_questionSession == m_timer.sessionStart()) {
        // One question for everything not yet answered.
        m_question->from = qMin(m_question->from, away.from);
        m_question->to = qMax(m_question->to, away.to);
        m_question->countedMicros += away.countedMicros;
        m_question->uncountedMicros += away.uncountedMicros;
    } else {
        m_question = away;
        m_questionSession = m_timer.sessionStart();
    }
    Q_EMIT questionChanged();
}

void AwayWatch::onSleeping(bool going)
{
    const QDateTime wall = m_timer.clock().now();
    const qint64 mono = m_timer.clock().monotonicMicros();
    if (going) {
        if (m_timer.isRunning())
            openAt(wall, mono).sleep = true;
        return;
    }
    if (!m_open || !m_open->sleep)
        return; // not asleep while working, or already noticed on the tick
    m_open->sleep = false;
    // Waking shows nothing about input; a lock or an idle span stays open.
    closeIfOver(wall, mono);
    // closeIfOver rebases only when it closes the span; with a lock still on, the clocks must be
    // taken again here.
    rebase();
}

void AwayWatch::onLocked(bool on)
{
    const QDateTime wall = m_timer.clock().now();
    const qint64 mono = m_timer.clock().monotonicMicros();
    if (on) {
        if (!m_timer.isRunning())
            return;
        openAt(wall, mono).lock = true;
        // The screen saver often locks after some idle minutes: those were away too.
        m_activity->queryIdle();
        updatePoller();
        return;
    }
    if (!m_open || !m_open->lock)
        return;
    // Unlocking takes input on an awake machine: whatever kept the user away has ended.
    m_open->lock = m_open->idle = m_open->sleep = false;
    // The end is the moment of unlocking, and the slept part falls out of the difference between
    // the clocks.
    closeIfOver(wall, mono);
}

void AwayWatch::onIdleTime(qint64 msecs)
{
    if (!m_timer.isRunning() || msecs < 0)
        return;
    const QDateTime wall = m_timer.clock().now();
    const qint64 mono = m_timer.clock().monotonicMicros();
    const QDateTime lastInput = wall.addMSecs(-msecs);
    // The last input is placed on both clocks, because a span's start needs the pair to split
    // counted from uncounted time.
    const qint64 lastInputMono = mono - msecs * 1000;
    const qint64 previous = m_lastIdleMs;
    m_lastIdleMs = msecs;

    if (m_open) {
        // Idle time only falls when input arrives: 720,000 ms and then 5,000 ms means the user
        // came back 5 s ago, and the span ends there.
        if (m_open->idle && !m_open->lock && !m_open->sleep && previous >= 0 && msecs < previous) {
            // Input came since the last look: back at the desk from that input on.
            m_open->idle = false;
            closeIfOver(lastInput, lastInputMono);
            return;
        }
        // The start only moves back: a lock at 12:10 with the last input at 12:05 makes the span
        // begin at 12:05.
        if ((m_open->lock || m_open->idle) && lastInput < m_open->fromWall) {
            m_open->fromWall = lastInput;
            m_open->fromMono = lastInputMono;
        }
        return;
    }

    const int minutes = awayMinutes();
    // At 10 minutes the span opens from 600,000 ms on, and it begins at the last input, so the
    // waiting time belongs to it.
    if (minutes > 0 && msecs >= qint64(minutes) * 60'000) {
        Open &open = openAt(lastInput, lastInputMono);
        open.idle = true;
        updatePoller();
    }
}

} // namespace tolvar
