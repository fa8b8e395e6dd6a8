#include "ui/shell/tolvar_suite_app.h"

#include "core/app_controllers.h"
#include "core/platform/clock.h"
#include "core/platform/preference_store.h"
#include "core/session/auth_controller.h"
#include "core/timetracking/away_watch.h"
#include "core/timetracking/long_run_watch.h"
#include "core/timetracking/session_keeper.h"
#include "core/timetracking/timer_controller.h"
#include "ui/shell/auth_screen.h"
#include "ui/shell/main_container.h"
#include "ui/shell/reset_password_screen.h"
#include "ui/shell/tray_icon.h"
#include "ui/timetracking/away_dialog.h"
#include "ui/timetracking/finish_session_dialog.h"
#include "ui/timetracking/session_quit_question.h"
#include "ui/timetracking/session_recovery_dialog.h"
#include "ui/timetracking/timer_screen.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvar {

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
    setMinimumSize(480, 560);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The first frame is always the progress page; the screen for the status follows.
    m_screen = _build(Screen::progress);
    layout->addWidget(m_screen);
    // The page shows once the window is up: a child shown with the window makes Qt start its
    // accessibility bridge, with a blocking connection to the session bus, before mapping the
    // window. The page is in the window's own colour; its busy indicator follows a moment later.
    m_screen->hide();

    connect(&m_auth, &AuthController::changed, this, &TolvarSuiteApp::_scheduleRebuild);
    _scheduleRebuild();

    // What the window need not wait for follows from the event loop, once it is up.
    QTimer::singleShot(0, this, &TolvarSuiteApp::_setUpAfterFirstFrame);

    // The running session outlives the app: kept on disk for its account from the start.
    m_keeper = &m_controllers->get<SessionKeeper>();
    connect(m_keeper, &SessionKeeper::recoveryWaiting, this, [this]() {
        // Shown once the signed-in screen stands: a rebuild closes the dialogs of the screen left.
        QTimer::singleShot(0, this, &TolvarSuiteApp::_offerRecovery);
    });
    connect(m_keeper, &SessionKeeper::restored, this, [this]() {
        MessageBar::show(this, QStringLiteral("Your session was restored and went on counting while Tolvar Hours was closed."),
                         MessageBar::Tone::info);
    });
    // Ending without a question (the desktop session ends, an update restarts the app) keeps
    // the session for the next start.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this]() { m_keeper->keep(); });
        connect(app, &QCoreApplication::aboutToQuit, this, [this]() { m_keeper->keep(); });
    }
}

void TolvarSuiteApp::_setUpAfterFirstFrame()
{
    if (m_screen)
        m_screen->show();

    // Reading and scaling the logo loads the image readers, and the desktop's watches and tray
    // each talk to the session bus (connecting to it first): all waits the window need not show.
    const QPixmap logo = Theme::logo(256);
    setWindowIcon(logo.isNull() ? Theme::icon(QStringLiteral("shield"), Theme::color(Theme::kAccent)) : QIcon(logo));

    // Time away from the desk and a timer left running are the user's to decide.
    AwayDialog::follow(this, m_controllers->get<AwayWatch>());
    LongRunWatch &longRun = m_controllers->get<LongRunWatch>();
    connect(&longRun, &LongRunWatch::finishRequested, this, &TolvarSuiteApp::finishSession);
    connect(&longRun, &LongRunWatch::unshown, this, [this, &longRun](const QString &text) {
        MessageBar::show(this, text, MessageBar::Tone::info,
                         {QStringLiteral("FINISH"), [&longRun]() { Q_EMIT longRun.finishRequested(); }});
    });

    if (TrayIcon::isAvailable()) {
        m_tray = new TrayIcon(*this);
        // The tray keeps the app when the window goes; quitting is then always said out loud.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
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
    if (m_kind == Screen::main)
        _offerRecovery();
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

bool TolvarSuiteApp::_sessionCounts() const
{
    return m_controllers->get<TimerController>().snapshot().phase != TimerState::Phase::idle;
}

void TolvarSuiteApp::_offerRecovery()
{
    if (m_kind != Screen::main || m_rebuildQueued || !m_keeper->recovered())
        return;
    if (m_recoveryDialog && !m_recoveryDialog->isClosing())
        return;
    SessionRecoveryDialog::Answers answers;
    answers.resume = [this]() { m_keeper->resume(); };
    answers.finishAtLastSeen = [this]() { _finishRecovered(); };
    answers.discard = [this]() { m_keeper->discard(); };
    m_recoveryDialog = SessionRecoveryDialog::open(this, *m_keeper->recovered(), std::move(answers));
}

void TolvarSuiteApp::_finishRecovered()
{
    const std::optional<TimerState> state = m_keeper->takeUpToLastSeen();
    if (!state)
        return;
    auto *container = qobject_cast<MainContainer *>(m_screen.data());
    if (!container)
        return;
    container->setSelectedIndex(kTimerDestination);
    auto *screen = qobject_cast<TimerScreen *>(container->currentScreen());
    if (!screen)
        return;
    TimerController &timer = m_controllers->get<TimerController>();
    FinishSessionDialog::Session session;
    session.end = state->lastSeen.toLocalTime();
    session.start = timer.sessionStart().value_or(*session.end);
    session.breakMinutes = timer.bMins();
    FinishSessionDialog::open(screen, *m_controllers, std::make_shared<FinishSessionMemory>(), session);
}

void TolvarSuiteApp::finishSession()
{
    bringToFront();
    if (m_kind != Screen::main)
        return;
    if (m_keeper->recovered()) {
        _offerRecovery();
        return;
    }
    if (!_sessionCounts())
        return;
    for (FinishSessionDialog *open : findChildren<FinishSessionDialog *>()) {
        if (ModalOverlay *overlay = ModalOverlay::enclosing(open); overlay && !overlay->isClosing())
            return; // already being finished
    }
    auto *container = qobject_cast<MainContainer *>(m_screen.data());
    if (!container)
        return;
    container->setSelectedIndex(kTimerDestination);
    if (auto *screen = qobject_cast<TimerScreen *>(container->currentScreen()))
        screen->_save();
}

void TolvarSuiteApp::closeEvent(QCloseEvent *event)
{
    const bool quitting = m_quitRequested;
    m_quitRequested = false;
    if (m_quitConfirmed || !_sessionCounts()) {
        QWidget::closeEvent(event);
        if (m_tray) // the tray alone would keep the app
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return;
    }
    event->ignore();
    const PreferenceStore *preferences = m_controllers->services().preferences.get();
    const bool toTray = !preferences || preferences->flag(QStringLiteral("timer/closeToTray")).value_or(true);
    if (!quitting && m_tray && m_tray->isVisible() && toTray) {
        hide();
        return;
    }
    _askBeforeQuit();
}

void TolvarSuiteApp::quitFromTray()
{
    m_quitRequested = true;
    if (isVisible()) {
        close();
        return;
    }
    // A hidden window gets no close event; the same choice is made here.
    if (_sessionCounts())
        _askBeforeQuit();
    else
        QCoreApplication::quit();
}

void TolvarSuiteApp::_askBeforeQuit()
{
    bringToFront();
    if (m_quitQuestion && !m_quitQuestion->isClosing())
        return;
    SessionQuitQuestion::Answers answers;
    answers.keepRunning = [this]() {
        m_keeper->keep();
        m_quitConfirmed = true;
        close(); // with a tray, closing quits too
    };
    answers.finishNow = [this]() { finishSession(); };
    answers.cancel = [this]() { m_quitRequested = false; };
    m_quitQuestion = SessionQuitQuestion::open(this, std::move(answers));
}

void TolvarSuiteApp::setSessionStore(std::shared_ptr<SessionStore> store)
{
    m_keeper->setStore(std::move(store));
    if (m_keeper->recovered())
        QTimer::singleShot(0, this, &TolvarSuiteApp::_offerRecovery);
}

} // namespace tolvar
