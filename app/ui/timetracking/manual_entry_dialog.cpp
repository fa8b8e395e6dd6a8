/*
 * Creates a work log by hand or edits an existing one. The members hold the date, times, break and
 * rates, where an empty optional means that the value is unknown; rebuild() copies them to the
 * widgets, and the field handlers and picker callbacks copy changes back. The project name and tax
 * are read straight from their fields when entry() assembles the log. On saving, act() checks that
 * log and passes it to store(), which updates the record if there is an id, creates one otherwise,
 * and then signals the refresh.
 */
#include "ui/timetracking/manual_entry_dialog.h"

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/backend/date_time.h"
#include "core/backend/decimal.h"
#include "core/detached.h"
#include "core/platform/clock.h"
#include "core/profile/profile_controller.h"
#include "core/timetracking/timer_controller.h"
#include "core/timetracking/tolvar_refresh.h"
#include "core/timetracking/tolvar_utils.h"
#include "core/timetracking/work_log_entry.h"
#include "core/timetracking/work_logs_controller.h"
#include "ui/widgets/failure_text.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvar {

namespace {

const QString kDash = QStringLiteral("—");
// The earliest day passed to the date picker; the latest is the day the dialog was opened.
const QDate kFirstDay(2020, 1, 1);

// Puts the widgets side by side and moves them from their old parent into the new container. Each
// has the same stretch factor, so three fields share the spare width equally.
QWidget *row(QWidget *parent, std::initializer_list<QWidget *> widgets, int spacing = 12)
{
    auto *container = new QWidget(parent);
    auto *layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *w : widgets) {
        w->setParent(container);
        layout->addWidget(w, 1);
    }
    return container;
}

// A moment of the record as the local date and time of day it fell on.
QDateTime localMoment(std::optional<qint64> micros)
{
    // Gives an invalid QDateTime for a missing moment, which the constructor tests with isValid().
    if (!micros)
        return {};
    // The record counts in microseconds and QDateTime in milliseconds, hence the conversion.
    return QDateTime::fromMSecsSinceEpoch(WorkLog::floorToMSecs(*micros), Qt::LocalTime);
}

} // namespace

// With no editLog the form starts from the current time and default values; with one it starts
// from the record and keeps missing values apart from zero.
ManualEntryDialog::ManualEntryDialog(AppControllers &controllers, std::optional<WorkLog> editLog)
    : ActionDialog(QStringLiteral("ENTRY"), Look{}),
      m_controllers(controllers),
      m_editLog(std::move(editLog)),
      m_knownLogs(controllers.get<WorkLogsController>().logs())
{
    setObjectName(QStringLiteral("manualEntryDialog"));
    const ProfileController &profile = controllers.get<ProfileController>();
    m_is24h = profile.is24h();
    const QString currency = profile.currency();
    const QDateTime now = controllers.get<TimerController>().clock().now();
    // Fixed at opening: it stays the picker's last day even if the dialog is still open after
    // midnight.
    m_today = now.date();

    QString taxText = QStringLiteral("21");
    QString projectText;
    if (!m_editLog) {
        // Start and end both begin at the current minute with the seconds dropped, so 14:37:52
        // gives 14:37 for each.
        m_date = now.date();
        m_start = QTime(now.time().hour(), now.time().minute());
        m_end = m_start;
        m_breakMinutes = 60;
        m_hourlyRate = 0.0;
        m_flatRate = 0.0;
    } else {
        const WorkLog &log = *m_editLog;
        // A value the record lacks stays unknown and shows a dash. The times are shown as the
        // local date and time of day they fell on, so a record written with a zone comes back
        // as the same moments when it is saved.
        if (const QDateTime start = localMoment(log.startMicros()); start.isValid()) {
            m_date = start.date();
            m_start = QTime(start.time().hour(), start.time().minute());
        }
        // Only the end's time of day is kept, as m_date comes from the start alone. A log from 3
        // May 22:00 to 4 May 02:00 is held as 3 May, 22:00 and 02:00, and entry() puts the end
        // back on 4 May because it is earlier than the start.
        if (const QDateTime end = localMoment(log.endMicros()); end.isValid())
            m_end = QTime(end.time().hour(), end.time().minute());
        m_breakMinutes = log.breakMinutes();
        // The checkbox has no unknown state, so a record without this flag shows as unticked and
        // is saved as false.
        m_paidBreak = log.includeBreak().value_or(false);
        m_hourlyRate = log.hourlyRate();
        m_flatRate = log.dailyFlatRate();
        m_selectedProject = log.projectName();
        projectText = m_selectedProject.value_or(QString());
        // "saved_tax" as the backend wrote it (21 or 21.0), as the finish dialog's look-up shows it.
        taxText = TolvarJson::optionalText(log.toJson(), "saved_tax").value_or(QString());
    }

    auto *close = Ui::iconButton(QStringLiteral("close"), Theme::color(0xFFFFFFFF, 0.7), 22, QStringLiteral("Close"));
    addHeaderWidget(close);
    scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    QWidget *content = bodyWidget();
    m_project = TimeTracking::projectDropdown(m_knownLogs.projectNames(), m_selectedProject, content);
    m_newProject = new TextField(QStringLiteral("New Project"), content);
    m_newProject->setText(projectText);
    auto *projectBox = new QWidget(content);
    {
        // The dropdown lines up with the field under the field's label.
        auto *box = new QVBoxLayout(projectBox);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(4);
        box->addWidget(Ui::label(QStringLiteral("Project"), Theme::font(12), Theme::color(0xFFFFFFFF, 0.7), projectBox));
        box->addWidget(m_project);
        m_project->setParent(projectBox);
    }
    bodyLayout()->addWidget(row(content, {projectBox, m_newProject}));

    m_dateRow = new TimeTracking::PickerRow(QStringLiteral("calendar_today"), Theme::color(Theme::kAccent), content);
    m_dateRow->setObjectName(QStringLiteral("dateRow"));
    bodyLayout()->addWidget(m_dateRow);

    m_startRow = new TimeTracking::PickerRow(QStringLiteral("schedule"), Theme::color(0xFFFFFFFF, 0.54), content);
    m_startRow->setObjectName(QStringLiteral("startRow"));
    m_endRow = new TimeTracking::PickerRow(QStringLiteral("schedule"), Theme::color(0xFFFFFFFF, 0.54), content);
    m_endRow->setObjectName(QStringLiteral("endRow"));
    bodyLayout()->addWidget(row(content, {m_startRow, m_endRow}));

    m_break = new TextField(QStringLiteral("Break (m)"), content);
    m_hourly = new TextField(currency + QStringLiteral("/h"), content);
    m_flat = new TextField(currency + QStringLiteral("/flat"), content);
    for (TextField *field : {m_break, m_hourly, m_flat}) {
        field->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        field->setHint(kDash); // shows only while the value is unknown
    }
    bodyLayout()->addWidget(row(content, {m_break, m_hourly, m_flat}));

    m_tax = new TextField(QStringLiteral("Tax %"), content);
    m_tax->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // The tax has no member of its own: this field holds the value, and entry() parses its text
    // when the log is built.
    m_tax->setText(taxText);
    m_paid = TimeTracking::paidBreakBox(content);
    m_paid->setChecked(m_paidBreak);
    auto *taxRow = new QWidget(content);
    {
        auto *layout = new QHBoxLayout(taxRow);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(16);
        m_tax->setParent(taxRow);
        m_paid->setParent(taxRow);
        layout->addWidget(m_tax, 1);
        layout->addWidget(m_paid, 1, Qt::AlignBottom);
    }
    bodyLayout()->addWidget(taxRow);

    // The full-width button stays below the scrolling fields, so a short window never hides it.
    QPushButton *saveButton = setAction(QStringLiteral("SAVE SESSION"), QStringLiteral("Saving"), false);
    saveButton->setObjectName(QStringLiteral("saveSessionButton"));
    setFooter(actionSlot());

    setCancel(close);
    connect(m_project, &QComboBox::activated, this, &ManualEntryDialog::chooseProject);
    connect(m_dateRow, &QAbstractButton::clicked, this, &ManualEntryDialog::pickDate);
    connect(m_startRow, &QAbstractButton::clicked, this, &ManualEntryDialog::pickStart);
    connect(m_endRow, &QAbstractButton::clicked, this, &ManualEntryDialog::pickEnd);
    // Text that is not a whole number sets the break to 0. The m_refilling test skips changes that
    // rebuild() makes itself.
    connect(m_break, &TextField::textChanged, this, [this](const QString &text) {
        if (!m_refilling)
            m_breakMinutes = TolvarDecimal::parseInteger(text).value_or(0);
    });
    // Unlike the break, a rate keeps its last parsed value when the new text does not parse: after
    // 45, an unreadable text leaves 45 in place, and the next rebuild() writes it back into the
    // field. The flat rate below works the same way.
    connect(m_hourly, &TextField::textChanged, this, [this](const QString &text) {
        if (m_refilling)
            return;
        if (const auto value = TolvarDecimal::parseTyped(text))
            m_hourlyRate = value;
    });
    connect(m_flat, &TextField::textChanged, this, [this](const QString &text) {
        if (m_refilling)
            return;
        if (const auto value = TolvarDecimal::parseTyped(text))
            m_flatRate = value;
    });
    connect(m_paid, &QCheckBox::toggled, this, [this](bool on) {
        m_paidBreak = on;
        rebuild();
    });
    actOnEnter({m_newProject->edit(), m_break->edit(), m_hourly->edit(), m_flat->edit(), m_tax->edit()});
    watch({m_project, m_newProject, m_break, m_hourly, m_flat, m_tax, m_paid});

    // The picker rows and the three numeric fields have no values up to here; this first call
    // fills them from the members.
    rebuild();
}

// Copies the members to the widgets, so call it after changing one of them in code. An unknown
// value shows as a dash, in the numeric fields by way of the hint behind an empty text, while a
// known zero break shows as 0.
void ManualEntryDialog::rebuild()
{
    m_dateRow->setTexts(QStringLiteral("Date: ") + (m_date ? TolvarDates::writeDate(*m_date) : kDash));
    m_startRow->setTexts(QStringLiteral("Start"), m_start ? TimeTracking::timeText(*m_start, m_is24h) : kDash);
    m_endRow->setTexts(QStringLiteral("End"), m_end ? TimeTracking::timeText(*m_end, m_is24h) : kDash);
    // While this is set the field handlers return early; otherwise the formatted text would be
    // parsed back over the very value it was made from.
    m_refilling = true;
    m_break->setText(m_breakMinutes ? QString::number(*m_breakMinutes) : QString());
    m_hourly->setText(m_hourlyRate ? TolvarDecimal::text(*m_hourlyRate) : QString());
    m_flat->setText(m_flatRate ? TolvarDecimal::text(*m_flatRate) : QString());
    m_refilling = false;
}

// Keeps the choice in m_selectedProject, which entry() uses when no name is typed. The tax field
// changes only if a tax is saved for that project.
void ManualEntryDialog::chooseProject(int index)
{
    if (index < 0)
        return;
    const QString project = m_project->itemText(index);
    m_selectedProject = project;
    if (const auto tax = m_knownLogs.savedTaxTextOf(project))
        m_tax->setText(*tax);
    rebuild();
}

// Opens on the current choice, or on m_today when the record had no date. m_date changes only when
// the picker calls back.
void ManualEntryDialog::pickDate()
{
    TimeTracking::pickDate(this, m_date.value_or(m_today), kFirstDay, m_today, [this](QDate date) {
        m_date = date;
        rebuild();
    });
}

// An unknown start opens the picker at the present time, but the member stays empty until a time
// is picked, so entry() still returns nothing.
void ManualEntryDialog::pickStart()
{
    const QTime initial = m_start.value_or(m_controllers.get<TimerController>().clock().now().time());
    TimeTracking::pickTime(this, QStringLiteral("START"), initial, m_is24h, [this](QTime time) {
        m_start = time;
        rebuild();
    });
}

// A time earlier than the start is allowed here: entry() takes it as the next day.
void ManualEntryDialog::pickEnd()
{
    const QTime initial = m_end.value_or(m_controllers.get<TimerController>().clock().now().time());
    TimeTracking::pickTime(this, QStringLiteral("END"), initial, m_is24h, [this](QTime time) {
        m_end = time;
        rebuild();
    });
}

// The date and times are chosen through the picker rows, which are not among the widgets given to
// watch(), so they are listed here. An unknown one is given as an invalid QDate or QTime.
QVariantList ManualEntryDialog::extraState() const
{
    return {m_date.value_or(QDate()), m_start.value_or(QTime()), m_end.value_or(QTime())};
}

// Only a missing date, start or end prevents a log. Unknown rates and an unknown break are
// accepted and become 0.
std::optional<WorkLogEntry> ManualEntryDialog::entry() const
{
    if (!m_date || !m_start || !m_end)
        return std::nullopt;
    // On 31 May, 22:00 to 02:00 ends on 1 June at 02:00. Equal times are not moved, as the
    // comparison below is strict: 14:37 to 14:37 stays a log of zero length.
    const QDateTime start(*m_date, *m_start, Qt::LocalTime);
    QDateTime end(*m_date, *m_end, Qt::LocalTime);
    // Past midnight: the end is the same time of day on the next calendar day (also on the
    // night the clocks change, when that day is not 24 hours long).
    if (end < start)
        end = QDateTime(m_date->addDays(1), *m_end, Qt::LocalTime);

    QString project = m_newProject->text();
    // The typed name comes first, then the project held in m_selectedProject, and "Manual" if
    // there is neither.
    if (project.isEmpty())
        project = m_selectedProject.value_or(QStringLiteral("Manual"));
    WorkLogEntry entry;
    entry.projectName = project;
    entry.start = start;
    entry.end = end;
    entry.hourlyRate = m_hourlyRate.value_or(0.0);
    entry.dailyFlatRate = m_flatRate.value_or(0.0);
    entry.breakMinutes = m_breakMinutes.value_or(0);
    entry.includeBreak = m_paidBreak;
    entry.savedTax = TolvarDecimal::parseTyped(m_tax->text()).value_or(0.0);
    return entry;
}

// Runs its checks before any request starts: first that the date and times are known, then the
// entry's own rules, then the id of an edited record. The first one that fails shows its message
// and ends the call.
void ManualEntryDialog::act()
{
    const std::optional<WorkLogEntry> log = entry();
    if (!log) {
        MessageBar::show(this, QStringLiteral("Choose the date, start and end before saving."), MessageBar::Tone::error);
        return;
    }
    if (const auto problem = log->problem()) {
        MessageBar::show(this, *problem, MessageBar::Tone::error);
        return;
    }
    std::optional<QString> id;
    // For a new log the id stays empty, which makes store() create a record. An edited log without
    // an id has to stop here, or store() would add a second record instead of replacing the first.
    if (m_editLog) {
        id = m_editLog->id();
        if (!id) {
            MessageBar::show(this, QStringLiteral("Not saved: the entry has no id"), MessageBar::Tone::error);
            return;
        }
    }
    // The dialog keeps its values when the save fails: "SAVE SESSION" can be pressed again.
    run(store(std::move(id), log->toJson()),
        {.logPrefix = QStringLiteral("Work log save failed: "), .barPrefix = QStringLiteral("Not saved: ")});
}

// Static and given its own id and record, so it does not touch the dialog while the request runs.
QCoro::Task<> ManualEntryDialog::store(std::optional<QString> id, Json record)
{
    if (id)
        co_await ApiClient::instance().updateWorkLog(*id, std::move(record));
    else
        co_await ApiClient::instance().createWorkLog(std::move(record));
    // Reached only after the backend call has returned normally; an exception skips it, so a
    // failed save triggers no reload.
    tolvarRefresh().send();
}

} // namespace tolvar
