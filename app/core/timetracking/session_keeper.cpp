#include "core/timetracking/session_keeper.h"

#include "core/app_controllers.h"
#include "core/platform/clock.h"
#include "core/session/account_scope.h"
#include "core/timetracking/session_store.h"
#include "core/timetracking/timer_controller.h"

#include <QDebug>
#include <QTimer>

namespace tolvar {

namespace {

// The ticker's notifications arrive a little late or early; a total that moved further than
// this from plain counting was changed by something else.
constexpr qint64 kDriftMicros = 2'000;

} // namespace

SessionKeeper::SessionKeeper(TimerController &timer, AccountScope &scope, std::shared_ptr<SessionStore> store,
                             QObject *parent)
    : QObject(parent), m_timer(timer), m_scope(scope), m_store(std::move(store)), m_heartbeat(new QTimer(this))
{
    // A held session has no ticker; the moment it was last seen still moves on.
    m_heartbeat->setInterval(int(kPeriodMicros / 1000));
    connect(m_heartbeat, &QTimer::timeout, this, [this]() {
        if (m_written && m_account && !m_recovered)
            write(m_timer.snapshot());
    });
    connect(&m_timer, &TimerController::changed, this, &SessionKeeper::timerChanged);
    // Direct: the session is put away before any screen of the next account is built.
    connect(&m_scope, &AccountScope::ended, this, &SessionKeeper::accountEnded);
    connect(&m_scope, &AccountScope::started, this, &SessionKeeper::accountStarted);
    if (m_scope.isSignedIn())
        accountStarted();
}

SessionKeeper::~SessionKeeper() = default;

std::unique_ptr<SessionKeeper> SessionKeeper::create(AppControllers &controllers)
{
    return std::make_unique<SessionKeeper>(controllers.get<TimerController>(), controllers.account(), nullptr);
}

void SessionKeeper::setStore(std::shared_ptr<SessionStore> store)
{
    m_store = std::move(store);
    m_account.reset();
    m_recovered.reset();
    m_written.reset();
    if (m_scope.isSignedIn())
        accountStarted();
}

qint64 SessionKeeper::microsSince(const QDateTime &lastSeen) const
{
    return qMax<qint64>(0, lastSeen.msecsTo(m_timer.clock().now()) * 1000);
}

void SessionKeeper::write(const TimerState &state)
{
    if (!m_store || !m_account)
        return;
    m_store->save(*m_account, state);
    m_written = state;
    m_writtenAt = m_timer.clock().monotonicMicros();
    m_heartbeat->start();
}

void SessionKeeper::timerChanged()
{
    // A lost session waiting for an answer is not overwritten by whatever the timer does.
    if (!m_account || m_recovered)
        return;
    const TimerState now = m_timer.snapshot();
    if (now.phase == TimerState::Phase::idle) {
        if (m_store)
            m_store->remove(*m_account);
        m_written.reset();
        m_heartbeat->stop();
        return;
    }
    if (m_written && m_written->phase == now.phase && m_written->sessionStart == now.sessionStart) {
        // A tick: the totals moved only by counting. Written again every 30 s.
        const qint64 since = m_timer.clock().monotonicMicros() - m_writtenAt;
        const qint64 work = m_written->workMicros + (now.phase == TimerState::Phase::running ? since : 0);
        const qint64 breaks = m_written->breakMicros + (now.phase == TimerState::Phase::onBreak ? since : 0);
        const bool counted = qAbs(now.workMicros - work) <= kDriftMicros && qAbs(now.breakMicros - breaks) <= kDriftMicros;
        if (counted && since < kPeriodMicros)
            return;
    }
    write(now);
}

void SessionKeeper::forget(const QString &account)
{
    if (m_account == account) {
        m_recovered.reset();
        m_timer.reset(); // idle: nothing to keep when the account's session ends right after
        m_written.reset();
        m_heartbeat->stop();
    }
    if (m_store)
        m_store->remove(account);
}

void SessionKeeper::keep()
{
    if (!m_account || m_recovered)
        return;
    TimerState state = m_timer.snapshot();
    if (state.phase == TimerState::Phase::idle)
        return;
    state.kept = true;
    write(state);
}

void SessionKeeper::accountEnded()
{
    if (!m_account)
        return;
    keep();
    m_account.reset();
    m_recovered.reset();
    m_written.reset();
    m_heartbeat->stop();
    // Never finished into, or shown to, the next account.
    if (m_timer.snapshot().phase != TimerState::Phase::idle)
        m_timer.reset();
}

void SessionKeeper::accountStarted()
{
    const std::optional<QString> &account = m_scope.account();
    // Without an id there is nobody to keep a session for.
    if (!account || account->isEmpty())
        return;
    m_account = *account;
    if (!m_store)
        return;
    std::optional<TimerState> saved = m_store->load(*m_account);
    if (!saved)
        return;
    if (!saved->kept) {
        qInfo().noquote() << "Session recovered: started"
                          << (saved->sessionStart ? saved->sessionStart->toString(Qt::ISODate) : QStringLiteral("-"))
                          << "last seen" << saved->lastSeen.toLocalTime().toString(Qt::ISODate);
        m_recovered = std::move(saved);
        Q_EMIT recoveryWaiting();
        return;
    }
    const qint64 gap = microsSince(saved->lastSeen);
    m_written.reset();
    // Written again as not kept: from here on, the app ending unasked is a loss again.
    m_timer.restore(*saved, gap);
    Q_EMIT restored();
}

void SessionKeeper::resume()
{
    if (!m_recovered)
        return;
    const TimerState state = *m_recovered;
    m_recovered.reset();
    m_written.reset();
    m_timer.restore(state, microsSince(state.lastSeen));
}

std::optional<TimerState> SessionKeeper::takeUpToLastSeen()
{
    if (!m_recovered)
        return std::nullopt;
    const TimerState state = *m_recovered;
    m_recovered.reset();
    m_written.reset();
    m_timer.restore(state, 0);
    m_timer.stopForFinishing();
    return state;
}

void SessionKeeper::discard()
{
    if (!m_recovered)
        return;
    m_recovered.reset();
    if (m_store && m_account)
        m_store->remove(*m_account);
}

} // namespace tolvar
