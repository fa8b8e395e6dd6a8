/*
 * Checks the date and the work total on each timer change and sends a desktop notification when
 * midnight or the next multiple of the threshold has passed. What was last seen is kept between
 * changes, so each reminder goes out once per crossing. The notifier's replies are passed on as
 * signals; the timer itself is only read here.
 */
#include "core/timetracking/long_run_watch.h"

#include "core/app_controllers.h"
#include "core/platform/clock.h"
#include "core/platform/preference_store.h"
#include "core/timetracking/timer_controller.h"

namespace tolvar {

LongRunWatch::LongRunWatch(TimerController &timer, std::unique_ptr<DesktopNotifier> notifier,
                           std::shared_ptr<PreferenceStore> preferences, QObject *parent)
    : QObject(parent), m_timer(timer), m_notifier(std::move(notifier)), m_preferences(std::move(preferences))
{
    connect(&m_timer, &TimerController::changed, this, &LongRunWatch::onTimerChanged);
    // The other button needs no handling, as the next multiple was already set when the reminder
    // went out.
    connect(m_notifier.get(), &DesktopNotifier::actionInvoked, this, [this](const QString &key) {
        if (key == kFinishKey)
            Q_EMIT finishRequested();
    });
    connect(m_notifier.get(), &DesktopNotifier::unshown, this,
            [this](const QString &body, const DesktopNotifier::Actions &) { Q_EMIT unshown(body); });
    // Takes the current day and running state as the starting point; m_wasRunning is still false,
    // so this call cannot remind.
    onTimerChanged();
}

LongRunWatch::~LongRunWatch() = default;

std::unique_ptr<LongRunWatch> LongRunWatch::create(AppControllers &controllers)
{
    return std::make_unique<LongRunWatch>(controllers.get<TimerController>(),
                                          std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus()),
                                          controllers.services().preferences);
}

int LongRunWatch::longRunHours() const
{
    const std::optional<QString> stored = m_preferences ? m_preferences->text(kLongRunHoursKey) : std::nullopt;
    if (!stored)
        return kDefaultLongRunHours;
    bool ok = false;
    const int hours = stored->trimmed().toInt(&ok);
    return ok ? qMax(0, hours) : kDefaultLongRunHours;
}

QString LongRunWatch::longRunText(qint64 hours)
{
    return QStringLiteral("Work has been running for %1 h. Finish the session, or keep it running.").arg(hours);
}

QString LongRunWatch::midnightText()
{
    return QStringLiteral("Work is still running past midnight. Finish the session, or keep it running.");
}

void LongRunWatch::onTimerChanged()
{
    const QDate today = m_timer.clock().now().date();
    // A break counts as running for the midnight reminder, although the threshold looks at work
    // time alone.
    const bool running = m_timer.isRunning() || m_timer.isOnBreak();
    const bool wasRunning = m_wasRunning;
    m_wasRunning = running;
    if (!m_timer.sessionStart()) {
        m_nextMultiple = 1;
        m_day = today;
        return;
    }
    const QDate lastSeen = m_day;
    // Stored before the early return below, so a session resumed the next morning is not compared
    // with yesterday.
    m_day = today;
    const int hours = longRunHours();
    // A session held overnight did not run past midnight; switched off, nothing reminds.
    if (!running || !wasRunning || hours <= 0)
        return;
    if (lastSeen.isValid() && today > lastSeen)
        remind(midnightText());

    const qint64 threshold = qint64(hours) * 3'600'000'000LL;
    const qint64 work = m_timer.workMicros();
    if (work >= threshold * m_nextMultiple) {
        // Jumps past every multiple already reached: a session first seen running at 23 h with a
        // threshold of 10 sets 3 and sends one reminder, for 20 h.
        m_nextMultiple = work / threshold + 1;
        remind(longRunText(qint64(hours) * (m_nextMultiple - 1)));
    }
}

void LongRunWatch::remind(const QString &text)
{
    m_notifier->notify(QStringLiteral("Work timer still running"), text,
                       {{kFinishKey, QStringLiteral("FINISH")}, {kKeepRunningKey, QStringLiteral("KEEP RUNNING")}});
}

} // namespace tolvar
