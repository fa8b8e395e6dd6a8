#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class QPushButton;
class QStackedWidget;

namespace tolvar {

class AuthController;
class BusyIndicator;
class TextField;

// Sets a new password with the token of a reset link. Shown while the session status is
// passwordRecovery; a successful reset signs nobody in, and the root then shows the sign-in
// screen. There is no way back from here but a successful reset or a new start.
class ResetPasswordScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinimumPasswordLength = 6;

    explicit ResetPasswordScreen(AuthController &auth, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    TextField *passwordField() const { return m_password; }
    QPushButton *updateButton() const { return m_update; }
    BusyIndicator *busyIndicator() const { return m_indicator; }

private:
    void _updatePassword();
    QCoro::Task<> _confirm(QString newPassword);
    void _setBusy(bool busy);

    AuthController &m_auth;
    TextField *m_password;
    QStackedWidget *m_action;
    QPushButton *m_update;
    BusyIndicator *m_indicator;
    bool m_busy = false;
};

} // namespace tolvar
