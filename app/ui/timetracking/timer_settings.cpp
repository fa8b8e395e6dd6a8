/*
 * Builds a settings section with two numeric thresholds, each a switch, a number field and a
 * hidden error note, plus one plain switch for the tray. Both thresholds share one path: load()
 * fills the controls from the preferences, after which switched() and edited() write each change
 * straight back. Off is stored as the number 0 under the same key, so switch and number share a
 * single preference. Without a preference store the controls still show defaults, but nothing is
 * saved.
 */
#include "ui/timetracking/timer_settings.h"

#include "core/platform/preference_store.h"
#include "core/timetracking/away_watch.h"
#include "core/timetracking/long_run_watch.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tolvar {

namespace {

// A label with a control at the trailing edge, as the other settings rows.
QHBoxLayout *timerSettingRow(const QString &text, QWidget *control)
{
    // The row gets no parent here; the caller's addLayout() takes it over together with its
    // widgets. The buddy ties the label to its control for assistive technologies.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 2, 0, 2);
    auto *label = Ui::label(Ui::literal(text), Theme::font(14), Theme::color(0xFFFFFFFF, 0.87));
    label->setWordWrap(true);
    label->setBuddy(control);
    row->addWidget(label, 1);
    row->addWidget(control);
    return row;
}

// Accepts 1 to max and gives nullopt for everything else. With max 1440, "45" gives 45, while "0",
// "1441" and an empty text give nullopt.
std::optional<int> wholeNumber(const QString &text, int max)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 1 || value > max)
        return std::nullopt;
    return value;
}

} // namespace

TimerSettings::TimerSettings(std::shared_ptr<PreferenceStore> preferences, QWidget *parent)
    : QWidget(parent), m_preferences(std::move(preferences))
{
    setObjectName(QStringLiteral("timerSettings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Set apart from the rows above, as the module toggles are.
    layout->addSpacing(4);
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::css(0xFFFFFFFF, 0.12)));
    layout->addWidget(line);
    layout->addSpacing(4);
    auto *heading = Ui::label(QStringLiteral("TIMER"), Theme::font(12, QFont::Bold, 1.2), Theme::color(Theme::kAccent));
    layout->addWidget(heading);

    // The connections keep a reference to the threshold, so it must live as long as this widget;
    // that is why both are members and not locals. load() runs before the signals are connected,
    // so showing the stored value does not write it back.
    auto addThreshold = [this, layout](Threshold &threshold, const QString &switchText, const QString &fieldText) {
        threshold.on = new ToggleSwitch(switchText);
        layout->addLayout(timerSettingRow(switchText, threshold.on));
        threshold.field = new TextField(fieldText);
        threshold.field->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
        // Digits only; a number out of range stays as typed and is said to be wrong.
        threshold.field->edit()->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,5}")), threshold.field));
        layout->addWidget(threshold.field);
        threshold.problem = Ui::label(threshold.problemText, Theme::font(12), Theme::color(Theme::kRed));
        threshold.problem->setWordWrap(true);
        threshold.problem->hide();
        layout->addWidget(threshold.problem);
        load(threshold);
        // Toggled rather than clicked: assistive technologies flip a switch without a click.
        connect(threshold.on, &ToggleSwitch::toggled, this, [this, &threshold](bool on) { switched(threshold, on); });
        connect(threshold.field, &TextField::textChanged, this, [this, &threshold]() { edited(threshold); });
    };

    // The key, limits and note text must be in place before addThreshold() reads them; it fills in
    // the three null widget pointers.
    m_away = Threshold{AwayWatch::kAwayMinutesKey, AwayWatch::kDefaultAwayMinutes, kMaxAwayMinutes, nullptr, nullptr,
                       nullptr, QStringLiteral("Whole minutes from 1 to %1. The last whole number stays in use.").arg(kMaxAwayMinutes)};
    addThreshold(m_away, QStringLiteral("Ask about time away"), QStringLiteral("Away after (minutes without input)"));
    m_awayOn = m_away.on;
    m_awayMinutes = m_away.field;

    m_longRun = Threshold{LongRunWatch::kLongRunHoursKey, LongRunWatch::kDefaultLongRunHours, kMaxLongRunHours, nullptr,
                          nullptr, nullptr, QStringLiteral("Whole hours from 1 to %1. The last whole number stays in use.").arg(kMaxLongRunHours)};
    addThreshold(m_longRun, QStringLiteral("Remind me of work left running"), QStringLiteral("Remind after (hours of work)"));
    m_longRunOn = m_longRun.on;
    m_longRunHours = m_longRun.field;

    const QString trayText = QStringLiteral("Keep running in the tray when the window is closed");
    m_closeToTray = new ToggleSwitch(trayText);
    // Set before the connection below, so opening the settings stores nothing. A missing
    // preference counts as on.
    m_closeToTray->setChecked(m_preferences ? m_preferences->flag(kCloseToTrayKey).value_or(true) : true);
    layout->addLayout(timerSettingRow(trayText, m_closeToTray));
    connect(m_closeToTray, &ToggleSwitch::toggled, this, [this](bool on) {
        if (m_preferences)
            m_preferences->setFlag(kCloseToTrayKey, on);
    });
}

// Uses isHidden(), not isVisible(): the note counts as shown even while the whole section is off
// screen. An unknown field gives nullptr too.
QLabel *TimerSettings::problem(TextField *field) const
{
    for (const Threshold *threshold : {&m_away, &m_longRun}) {
        if (threshold->field == field)
            return threshold->problem->isHidden() ? nullptr : threshold->problem;
    }
    return nullptr;
}

// Text that is not a number falls back to the default, and a negative number counts as 0, which
// means off. A number above the maximum is only capped in the field: a stored 2000 with a maximum
// of 1440 shows 1440, and the preference keeps 2000 until something is changed.
void TimerSettings::load(Threshold &threshold)
{
    int value = threshold.defaultValue;
    if (m_preferences) {
        if (const std::optional<QString> stored = m_preferences->text(threshold.key)) {
            bool ok = false;
            const int number = stored->trimmed().toInt(&ok);
            if (ok)
                value = qMax(0, number);
        }
    }
    threshold.on->setChecked(value > 0);
    // Off keeps the default in view, so switching on again has a number to start from.
    threshold.field->setText(QString::number(value > 0 ? qMin(value, threshold.max) : threshold.defaultValue));
    threshold.field->setEnabled(value > 0);
}

// Switching off stores 0 but leaves the typed number in the field, so switching on again in the
// same session brings it back.
void TimerSettings::switched(Threshold &threshold, bool on)
{
    threshold.field->setEnabled(on);
    if (!m_preferences)
        return;
    if (!on) {
        threshold.problem->hide();
        m_preferences->setText(threshold.key, QStringLiteral("0"));
        return;
    }
    // An unusable number left from before is replaced by the default, so the switch never turns on
    // with an error showing.
    if (!wholeNumber(threshold.field->text(), threshold.max))
        threshold.field->setText(QString::number(threshold.defaultValue));
    // Called directly because textChanged does not fire when the field's text stayed the same, and
    // the stored 0 must still be replaced by the number.
    edited(threshold);
}

// While the switch is off this does nothing, so a change of the field's text cannot overwrite the
// stored 0. A number out of range only shows the note; the preference keeps the last good one.
void TimerSettings::edited(Threshold &threshold)
{
    if (!threshold.on->isChecked())
        return;
    const std::optional<int> value = wholeNumber(threshold.field->text(), threshold.max);
    threshold.problem->setVisible(!value);
    if (value && m_preferences)
        m_preferences->setText(threshold.key, QString::number(*value));
}

} // namespace tolvar
