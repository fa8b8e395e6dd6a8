#pragma once

#include "core/platform/platform_services.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tolvar {

class AppControllers;
class AuthController;
class ModalOverlay;
class SessionKeeper;
class SessionStore;
class TrayIcon;
enum class AuthStatus;

// The application root and its one window. It owns the application-wide controllers and
// shows the whole-window screen that the session status calls for: a progress page while
// the session is unknown, the sign-in screen, the password-reset screen or the signed-in
// container. A status that maps to the screen already shown keeps that screen and its state.
class TolvarSuiteApp : public QWidget
{
    Q_OBJECT

public:
    enum class Screen { progress, signIn, resetPassword, main };

    TolvarSuiteApp(AuthController &auth, PlatformServices services, QWidget *parent = nullptr);
    ~TolvarSuiteApp() override;

    static Screen screenFor(AuthStatus status);

    AppControllers &controllers() { return *m_controllers; }
    AuthController &auth() { return m_auth; }
    Screen screen() const { return m_kind; }
    QWidget *currentScreen() const { return m_screen; }

    // Brings the window to the front (another start asked for it).
    void bringToFront();

    SessionKeeper &sessionKeeper() { return *m_keeper; }
    // Where the running session is kept between runs (none: in memory only).
    void setSessionStore(std::shared_ptr<SessionStore> store);
    // Index of "Track Hours" in the signed-in container.
    static constexpr int kTimerDestination = 1;
    // The tray icon, where the desktop has a tray; nullptr otherwise.
    TrayIcon *trayIcon() const { return m_tray; }

public Q_SLOTS:
    // Finishing from outside the timer screen: the window comes to the front on the timer, and
    // the finish dialog opens as the stop button does. Nothing when no session counts (or
    // nobody is signed in); a lost session waiting for its answer is asked about first.
    void finishSession();
    // The tray's Quit: asks first while a session counts, as closing the window would.
    void quitFromTray();

protected:
    // With a session running or held: hides to the tray when that is set up, else asks first.
    void closeEvent(QCloseEvent *event) override;

private:
    void _offerRecovery();
    void _finishRecovered();
    void _askBeforeQuit();
    bool _sessionCounts() const;

    void _scheduleRebuild();
    void _rebuild();
    QWidget *_build(Screen kind);
    void _setUpAfterFirstFrame();

    AuthController &m_auth;
    AppControllers *m_controllers;
    QPointer<QWidget> m_screen;
    Screen m_kind = Screen::progress;
    bool m_rebuildQueued = false;
    SessionKeeper *m_keeper = nullptr;
    QPointer<ModalOverlay> m_recoveryDialog;
    QPointer<ModalOverlay> m_quitQuestion;
    bool m_quitConfirmed = false;
    bool m_quitRequested = false; // a real quit, not a close to the tray
    TrayIcon *m_tray = nullptr;
};

} // namespace tolvar
