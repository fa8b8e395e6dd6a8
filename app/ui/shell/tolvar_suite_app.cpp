#include "ui/shell/tolvar_suite_app.h"

#include "core/app_controllers.h"
#include "core/session/auth_controller.h"
#include "core/timetracking/away_watch.h"
#include "core/timetracking/long_run_watch.h"
#include "ui/shell/auth_screen.h"
#include "ui/shell/main_container.h"
#include "ui/shell/reset_password_screen.h"
#include "ui/timetracking/away_dialog.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QTimer>
#include <QVBoxLayout>

namespace {

QWidget *progressPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("ProgressPage"));
    page->setProperty("tolvarPage", true);
    page->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(new BusyIndicator(40, page), 0, Qt::AlignCenter);
    return page;
}

} // namespace

TolvarSuiteApp::TolvarSuiteApp(AuthController &auth, PlatformServices services, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_controllers(new AppControllers(std::move(services), &auth, this))
{
    setObjectName(QStringLiteral("TolvarRoot"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QStringLiteral("Tolvar Hours"));
    const QPixmap logo = Theme::logo(256);
    setWindowIcon(logo.isNull() ? Theme::icon(QStringLiteral("shield"), Theme::color(Theme::kAccent)) : QIcon(logo));
    setMinimumSize(480, 560);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The first frame is always the progress page; the screen for the status follows.
    m_screen = _build(Screen::progress);
    layout->addWidget(m_screen);

    connect(&m_auth, &AuthController::changed, this, &TolvarSuiteApp::_scheduleRebuild);
    _scheduleRebuild();

    // Time away from the desk and a timer left running are the user's to decide.
    AwayDialog::follow(this, m_controllers->get<AwayWatch>());
    LongRunWatch &longRun = m_controllers->get<LongRunWatch>();
    connect(&longRun, &LongRunWatch::finishRequested, this, &TolvarSuiteApp::bringToFront);
    connect(&longRun, &LongRunWatch::unshown, this, [this, &longRun](const QString &text) {
        MessageBar::show(this, text, MessageBar::Tone::info,
                         {QStringLiteral("FINISH"), [&longRun]() { Q_EMIT longRun.finishRequested(); }});
    });
}

TolvarSuiteApp::~TolvarSuiteApp()
{
    // Screens hold references to the controllers, so they go first.
    delete m_screen;
    delete m_controllers;
}

TolvarSuiteApp::Screen TolvarSuiteApp::screenFor(AuthStatus status)
{
    switch (status) {
    case AuthStatus::unknown: return Screen::progress;
    case AuthStatus::loggedOut: return Screen::signIn;
    case AuthStatus::passwordRecovery: return Screen::resetPassword;
    case AuthStatus::loggedIn:
    case AuthStatus::pendingVerification: return Screen::main;
    }
    return Screen::progress;
}

void TolvarSuiteApp::_scheduleRebuild()
{
    // Rebuilt from the event loop, like a new frame: the operation that changed the status
    // finishes first, so its screen can still report the outcome (a success message stays
    // visible across the change), and several changes in a row rebuild once.
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, &TolvarSuiteApp::_rebuild);
}

void TolvarSuiteApp::_rebuild()
{
    m_rebuildQueued = false;
    const Screen wanted = screenFor(m_auth.status());
    if (wanted == m_kind && m_screen)
        return;

    // Dialogs belong to the screen that is left.
    while (ModalOverlay *overlay = ModalOverlay::top(this))
        overlay->closeOverlay();

    QWidget *next = _build(wanted);
    layout()->replaceWidget(m_screen, next);
    delete m_screen;
    m_screen = next;
    m_kind = wanted;
    m_screen->show();
    m_screen->setFocus(Qt::OtherFocusReason);
}

QWidget *TolvarSuiteApp::_build(Screen kind)
{
    switch (kind) {
    case Screen::progress: return progressPage(this);
    case Screen::signIn: return new AuthScreen(m_auth, this);
    case Screen::resetPassword: return new ResetPasswordScreen(m_auth, this);
    case Screen::main: return new MainContainer(*m_controllers, m_auth, this);
    }
    return progressPage(this);
}

void TolvarSuiteApp::bringToFront()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}
