#pragma once

#include <QWidget>

#include <memory>

class QLabel;

namespace tolvar {

class PreferenceStore;
class TextField;
class ToggleSwitch;

// The "TIMER" section of the Settings screen: when to ask about time away, when to remind of
// work left running, and whether closing the window keeps the timer in the tray. Each change
// is stored at once; a number that is not a whole number in range is kept in its field, said
// to be wrong and not stored.
class TimerSettings : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kCloseToTrayKey = QStringLiteral("timer/closeToTray");
    static constexpr int kMaxAwayMinutes = 1440;
    static constexpr int kMaxLongRunHours = 99;

    explicit TimerSettings(std::shared_ptr<PreferenceStore> preferences, QWidget *parent = nullptr);

    ToggleSwitch *awaySwitch() const { return m_awayOn; }
    TextField *awayMinutes() const { return m_awayMinutes; }
    ToggleSwitch *longRunSwitch() const { return m_longRunOn; }
    TextField *longRunHours() const { return m_longRunHours; }
    ToggleSwitch *closeToTray() const { return m_closeToTray; }
    // The note under a field whose number is not stored, or nullptr.
    QLabel *problem(TextField *field) const;

private:
    struct Threshold
    {
        QString key;
        int defaultValue;
        int max;
        ToggleSwitch *on;
        TextField *field;
        QLabel *problem;
        QString problemText;
    };

    void load(Threshold &threshold);
    void switched(Threshold &threshold, bool on);
    void edited(Threshold &threshold);

    std::shared_ptr<PreferenceStore> m_preferences;
    ToggleSwitch *m_awayOn = nullptr;
    TextField *m_awayMinutes = nullptr;
    ToggleSwitch *m_longRunOn = nullptr;
    TextField *m_longRunHours = nullptr;
    ToggleSwitch *m_closeToTray = nullptr;
    Threshold m_away;
    Threshold m_longRun;
};

} // namespace tolvar
