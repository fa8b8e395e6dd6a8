#pragma once

#include "core/timetracking/timer_state.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QTimer;

namespace tolvar {

class AccountScope;
class AppControllers;
class SessionStore;
class TimerController;

// Keeps the signed-in account's session on disk while it counts, so it outlives the app.
//
// Every state change of the timer is written at once, and every 30 s while a stopwatch runs;
// an idle timer (finished or discarded) removes the file. A session belongs to the account that
// started it: when that account's session ends it is kept for it and the timer goes back to
// idle, and it comes back when the same account signs in again. A session the user kept (a
// quit, an update) resumes on its own, counting the time between; one the app lost (a crash)
// waits in recovered() for the user's answer.
class SessionKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kPeriodMicros = 30'000'000;

    SessionKeeper(TimerController &timer, AccountScope &scope, std::shared_ptr<SessionStore> store,
                  QObject *parent = nullptr);
    ~SessionKeeper() override;
    static std::unique_ptr<SessionKeeper> create(AppControllers &controllers);

    // The session the app lost, waiting for RESUME, FINISH AT or DISCARD; none otherwise.
    const std::optional<TimerState> &recovered() const { return m_recovered; }
    // RESUME: the session goes on; the time since it was last seen counts.
    void resume();
    // FINISH AT: the session stands held with its totals as last seen; returns what it was.
    std::optional<TimerState> takeUpToLastSeen();
    // DISCARD: the lost session is gone.
    void discard();

    // Saves the session as one the user keeps (quitting, updating): the next start of this
    // account resumes it without asking. Nothing when the timer is idle or nobody is signed in.
    void keep();

    // The account is gone (deleted): its session, counting or lost, is dropped and its file
    // removed, so nothing of it comes back or is kept when the account's session ends.
    void forget(const QString &account);

    // Where sessions are kept; without one they live in memory only. Taking one up loads the
    // signed-in account's saved session.
    void setStore(std::shared_ptr<SessionStore> store);

    // Microseconds from `lastSeen` to the timer's now; never negative.
    qint64 microsSince(const QDateTime &lastSeen) const;

Q_SIGNALS:
    // A lost session of the signed-in account waits in recovered().
    void recoveryWaiting();
    // A kept session of the signed-in account was taken up and counts on.
    void restored();

private:
    void timerChanged();
    void accountEnded();
    void accountStarted();
    void write(const TimerState &state);

    TimerController &m_timer;
    AccountScope &m_scope;
    std::shared_ptr<SessionStore> m_store;
    std::optional<QString> m_account;      // whose session the timer holds
    std::optional<TimerState> m_recovered;
    std::optional<TimerState> m_written;   // the last state written
    qint64 m_writtenAt = 0;                // monotonic time of that write
    QTimer *m_heartbeat;                   // keeps "last seen" fresh while a session is held
};

} // namespace tolvar
