/*
 * Turns the stopped timer session into one work log. The constructor fills the form from the known
 * logs and from the memory shared with the caller, and its signal handlers write later edits
 * either to that memory or to members of the dialog. On SAVE, act() builds the log with entry(),
 * checks it and hands its JSON to store(), which sends it, resets the timer and then signals the
 * refresh. DISCARD goes straight to the timer reset and sends nothing.
 */
#include "ui/timetracking/finish_session_dialog.h"

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/backend/decimal.h"
#include "core/detached.h"
#include "core/platform/clock.h"
#include "core/profile/profile_controller.h"
#include "ui/timetracking/time_tracking_widgets.h"
#include "core/timetracking/timer_controller.h"
#include "core/timetracking/tolvar_refresh.h"
#include "core/timetracking/work_log_entry.h"
#include "core/timetracking/work_logs_controller.h"
#include "ui/widgets/failure_text.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvar {

// The constructor is private, so a dialog is always created here, on its way into an overlay with
// a maximum width of 520.
ModalOverlay *FinishSessionDialog::open(QWidget *context, AppControllers &controllers,
                                        std::shared_ptr<FinishSessionMemory> memory, Session session)
{
    auto *dialog = new FinishSessionDialog(controllers, std::move(memory), std::move(session));
    ModalOverlay::Options options;
    options.maxWidth = 520;
    return ActionDialog::open(context, dialog, options);
}

// m_knownLogs is filled once, here, so the project dropdown and the later tax look-up in
// chooseProject() work from the same list of logs.
FinishSessionDialog::FinishSessionDialog(AppControllers &controllers, std::shared_ptr<FinishSessionMemory> memory,
                                         Session session)
    : ActionDialog(QStringLiteral("FINISH SESSION"), {.radius = 20, .titleColor = Qt::white}),
      m_timer(controllers.get<TimerController>()),
      m_memory(std::move(memory)),
      m_session(std::move(session)),
      m_knownLogs(controllers.get<WorkLogsController>().logs())
{
    setObjectName(QStringLiteral("finishSessionDialog"));
    const QString currency = controllers.get<ProfileController>().currency();
    QWidget *body = bodyWidget();
    scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_project = TimeTracking::projectDropdown(m_knownLogs.projectNames(), m_memory->selectedProject, body);
    bodyLayout()->addWidget(m_project);

    m_newProject = new TextField(QStringLiteral("New Project Name"), body);
    m_newProject->setText(m_memory->newProjectName);
    bodyLayout()->addWidget(m_newProject);

    m_tax = new TextField(QStringLiteral("Tax %"), body);
    m_tax->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_tax->setText(m_memory->taxPercent);
    bodyLayout()->addWidget(m_tax);

    auto *paid = TimeTracking::paidBreakBox(body);
    bodyLayout()->addWidget(paid);

    auto *rates = new QWidget(body);
    auto *ratesLayout = new QHBoxLayout(rates);
    ratesLayout->setContentsMargins(0, 0, 0, 0);
    ratesLayout->setSpacing(12);
    m_hourly = new TextField(currency + QStringLiteral("/hour"), rates);
    m_hourly->setHint(QStringLiteral("Hourly"));
    m_hourly->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_flat = new TextField(currency + QStringLiteral("/flat"), rates);
    m_flat->setHint(QStringLiteral("Override"));
    m_flat->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    ratesLayout->addWidget(m_hourly, 1);
    ratesLayout->addWidget(m_flat, 1);
    bodyLayout()->addWidget(rates);

    auto *note = Ui::label(QStringLiteral("Flat rate overrides hourly rate if set."), Theme::font(10),
                           Theme::color(0xFFFFFFFF, 0.38), body);
    bodyLayout()->addWidget(note);

    auto *discardButton = addFooterButton(QStringLiteral("DISCARD"));
    setAction(QStringLiteral("SAVE"), QStringLiteral("Saving"));

    // Connected after the fields got their first texts, so filling the form runs none of these
    // handlers. QComboBox::activated reports only a choice by the user, not a change made by code.
    connect(m_project, &QComboBox::activated, this, &FinishSessionDialog::chooseProject);
    // The new name and the tax text go to the shared memory on each edit, so they outlive this
    // dialog. The paid-break flag and both rates are plain members and start again at false and
    // 0.0 with the next dialog.
    connect(m_newProject, &TextField::textChanged, this, [this](const QString &text) { m_memory->newProjectName = text; });
    connect(m_tax, &TextField::textChanged, this, [this](const QString &text) { m_memory->taxPercent = text; });
    connect(paid, &QCheckBox::toggled, this, [this](bool on) { m_paidBreak = on; });
    // Text that does not parse sets the rate to 0.0; the last good number is not kept.
    connect(m_hourly, &TextField::textChanged, this,
            [this](const QString &text) { m_hourlyRate = TolvarDecimal::parseTyped(text).value_or(0.0); });
    connect(m_flat, &TextField::textChanged, this,
            [this](const QString &text) { m_flatRate = TolvarDecimal::parseTyped(text).value_or(0.0); });
    connect(discardButton, &QPushButton::clicked, this, &FinishSessionDialog::discard);
    // Enter in any field saves, as the primary button.
    actOnEnter({m_newProject->edit(), m_tax->edit(), m_hourly->edit(), m_flat->edit()});
    watch({m_project, m_newProject, m_tax, paid, m_hourly, m_flat});
}

// Remembers the choice for the next opening and takes over the tax text saved with that project. A
// project without one leaves the tax field as it is.
void FinishSessionDialog::chooseProject(int index)
{
    if (index < 0)
        return;
    const QString project = m_project->itemText(index);
    m_memory->selectedProject = project;
    if (const auto tax = m_knownLogs.savedTaxTextOf(project))
        m_tax->setText(*tax);
}

// Reads the fields, the memory and the clock at the time of the call, so two calls can give
// different logs. Tax text that does not parse counts as 0.0.
WorkLogEntry FinishSessionDialog::entry() const
{
    QString project = m_newProject->text();
    // A typed name wins over the dropdown. The dropdown's choice counts only while the field is
    // empty, and "Unnamed" is used when neither is there.
    if (project.isEmpty())
        project = m_memory->selectedProject.value_or(QStringLiteral("Unnamed"));
    WorkLogEntry entry;
    entry.projectName = project;
    entry.start = m_session.start;
    // A session without a fixed end runs until this call: started at 09:00, it ends at 17:30 when
    // saved then, and at 17:35 if that save failed and SAVE is pressed five minutes later.
    entry.end = m_session.end.value_or(m_timer.clock().now());
    entry.hourlyRate = m_hourlyRate;
    entry.dailyFlatRate = m_flatRate;
    entry.breakMinutes = m_session.breakMinutes;
    entry.includeBreak = m_paidBreak;
    entry.savedTax = TolvarDecimal::parseTyped(m_tax->text()).value_or(0.0);
    return entry;
}

void FinishSessionDialog::discard()
{
    m_timer.reset();
    close();
}

// Builds the log once, so the log that is checked is also the one sent, although entry() reads the
// clock. A problem is shown as a message and no request starts.
void FinishSessionDialog::act()
{
    const WorkLogEntry log = entry();
    if (const auto problem = log.problem()) {
        MessageBar::show(this, *problem, MessageBar::Tone::error);
        return;
    }
    // The dialog, its values and the timer stay when the save fails: SAVE again or DISCARD.
    run(store(log.toJson(), &m_timer),
        {.logPrefix = QStringLiteral("Work log save failed: "), .barPrefix = QStringLiteral("Not saved: ")});
}

// Static, with its arguments held by value, so it uses no member of the dialog after the wait. The
// timer comes as a QPointer because it too may be gone by then.
QCoro::Task<> FinishSessionDialog::store(Json record, QPointer<TimerController> timer)
{
    // When this throws, the reset and the refresh below are skipped and the session stays held.
    co_await ApiClient::instance().createWorkLog(std::move(record));
    // The log is stored: the session is over even if the dialog was closed meanwhile.
    if (timer)
        timer->reset();
    tolvarRefresh().send();
}

} // namespace tolvar
