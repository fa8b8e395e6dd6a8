#pragma once

#include "core/platform/desktop_notifier.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <memory>

namespace tolvar {

class AppControllers;
class PreferenceStore;
class TimerController;

// Reminds of a timer left running: a desktop notification once work has run longer than the
// "timer/longRunHours" setting, and once when a running session goes past midnight ("0"
// switches both off). "FINISH" asks for the session to be finished; "KEEP RUNNING" leaves it, and the
// next reminder comes at the next multiple of the threshold (20 h, 30 h …) or midnight.
class LongRunWatch : public QObject
{
    Q_OBJECT

public:
    static inline const QString kLongRunHoursKey = QStringLiteral("timer/longRunHours");
    static constexpr int kDefaultLongRunHours = 10;
    static inline const QString kFinishKey = QStringLiteral("finish");
    static inline const QString kKeepRunningKey = QStringLiteral("keep-running");

    LongRunWatch(TimerController &timer, std::unique_ptr<DesktopNotifier> notifier,
                 std::shared_ptr<PreferenceStore> preferences, QObject *parent = nullptr);
    ~LongRunWatch() override;
    static std::unique_ptr<LongRunWatch> create(AppControllers &controllers);

    int longRunHours() const;
    DesktopNotifier &notifier() const { return *m_notifier; }

    static QString longRunText(qint64 hours);
    static QString midnightText();

Q_SIGNALS:
    // "FINISH" was pressed.
    void finishRequested();
    // No notification service took the reminder; the window shows `text` instead.
    void unshown(const QString &text);

private:
    void onTimerChanged();
    void remind(const QString &text);

    TimerController &m_timer;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::shared_ptr<PreferenceStore> m_preferences;
    // The multiple of the threshold the next reminder waits for.
    qint64 m_nextMultiple = 1;
    QDate m_day;
    bool m_wasRunning = false;
};

} // namespace tolvar
