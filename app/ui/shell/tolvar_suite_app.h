#pragma once

#include "core/platform/platform_services.h"

#include <QPointer>
#include <QWidget>

class AppControllers;
class AuthController;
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

private:
    void _scheduleRebuild();
    void _rebuild();
    QWidget *_build(Screen kind);

    AuthController &m_auth;
    AppControllers *m_controllers;
    QPointer<QWidget> m_screen;
    Screen m_kind = Screen::progress;
    bool m_rebuildQueued = false;
};
