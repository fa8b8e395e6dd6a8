#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QTimer;

namespace tolvar {

class AppControllers;
class DesktopActivity;
class PreferenceStore;
class TimerController;

// Notices time away from the desk while work runs and asks, on return, how to count it.
//
// Away starts when the machine goes to sleep, the session is locked, or no input has arrived
// for longer than the "timer/awayMinutes" setting ("0" switches the idle check off), and ends
// when the user is back. The work stopwatch runs on the monotonic clock, which does not advance
// while the machine sleeps, so an away span has two parts: what the stopwatch counted as work
// (locked, idle) and what it did not (asleep). Each answer names what happens to both:
// KEEP AS WORK counts all of it as work, COUNT AS BREAK counts all of it as break, DROP IT
// counts none of it.
//
// A sleep without a signal is still noticed: on the timer's tick, wall-clock progress well
// beyond monotonic progress is a sleep of that length.
class AwayWatch : public QObject
{
    Q_OBJECT

public:
    enum class Answer { keepAsWork, countAsBreak, dropIt };

    struct Away
    {
        QDateTime from;
        QDateTime to;
        qint64 countedMicros = 0;   // the work stopwatch counted it
        qint64 uncountedMicros = 0; // the stopwatch did not (the machine slept)
        qint64 micros() const { return countedMicros + uncountedMicros; }
    };

    static inline const QString kAwayMinutesKey = QStringLiteral("timer/awayMinutes");
    static constexpr int kDefaultAwayMinutes = 10;
    // How often the idle time is asked while work runs, and while the user is away (so the
    // question comes soon after the return).
    static constexpr int kPollMs = 30'000;
    static constexpr int kAwayPollMs = 2'000;
    // Wall-clock progress beyond monotonic progress that counts as an unannounced sleep.
    static constexpr qint64 kSleepGapMicros = 60'000'000;
    // Shorter spans are not worth a question.
    static constexpr qint64 kShortestAwayMicros = 60'000'000;

    AwayWatch(TimerController &timer, std::unique_ptr<DesktopActivity> activity,
              std::shared_ptr<PreferenceStore> preferences, QObject *parent = nullptr);
    ~AwayWatch() override;
    static std::unique_ptr<AwayWatch> create(AppControllers &controllers);

    // True while an away span is going on (asleep, locked or idle past the threshold).
    bool isAway() const { return m_open.has_value(); }
    // The open question, or none.
    const std::optional<Away> &question() const { return m_question; }
    // Changes the totals as the answer says and closes the question. Nothing changes when the
    // session the question was about has been finished or reset meanwhile.
    void answer(Answer answer);

    // The idle threshold in minutes; 0 = off.
    int awayMinutes() const;
    const QTimer *poller() const { return m_poller; }
    DesktopActivity &activity() const { return *m_activity; }

    // "You were away 47 min (12:03–12:50)."
    static QString questionText(const Away &away);
    // "47 min", "1 h 5 min", "2 h".
    static QString spanText(qint64 micros);

Q_SIGNALS:
    // A question was asked, grew by another span, or was answered or withdrawn.
    void questionChanged();

private:
    // An away span still going on. It may have several reasons at once (locked, then asleep).
    struct Open
    {
        QDateTime fromWall;
        qint64 fromMono = 0;
        bool sleep = false;
        bool lock = false;
        bool idle = false;
        bool any() const { return sleep || lock || idle; }
    };

    void onTimerChanged();
    void onSleeping(bool going);
    void onLocked(bool on);
    void onIdleTime(qint64 msecs);
    Open &openAt(const QDateTime &wall, qint64 mono);
    void closeIfOver(const QDateTime &wall, qint64 mono);
    void offer(const Away &away);
    void rebase();
    void updatePoller();

    TimerController &m_timer;
    std::unique_ptr<DesktopActivity> m_activity;
    std::shared_ptr<PreferenceStore> m_preferences;
    QTimer *m_poller;

    std::optional<Open> m_open;
    std::optional<Away> m_question;
    std::optional<QDateTime> m_questionSession;

    // The last look at the clocks, for sleeps nobody announced.
    QDateTime m_lastWall;
    qint64 m_lastMono = 0;
    bool m_lastRunning = false;
    qint64 m_lastIdleMs = -1;
};

} // namespace tolvar
