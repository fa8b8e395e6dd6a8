#pragma once

#include "ui/widgets/message_bar.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tolvar {

class AuthController;
class TextField;

// The sign-in screen shown while nobody is signed in: sign in, register, resend the
// verification e-mail, ask for a password-reset e-mail. It never navigates by itself;
// the root replaces it when the session status changes.
class AuthScreen : public QWidget
{
    Q_OBJECT

public:
    explicit AuthScreen(AuthController &auth, QWidget *parent = nullptr);

    TextField *emailField() const { return m_email; }
    TextField *passwordField() const { return m_password; }
    QPushButton *loginButton() const { return m_login; }
    QPushButton *registerButton() const { return m_register; }
    QPushButton *resendButton() const { return m_resend; }
    QPushButton *forgotButton() const { return m_forgot; }
    // Shown while a stored session could not be checked; TRY AGAIN checks it again.
    QWidget *sessionNotice() const { return m_sessionNotice; }
    QPushButton *retryButton() const { return m_retry; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _login();
    void _register();
    void _resendEmail();
    void _forgotPassword();

    // Runs one account operation and reports its outcome, if this screen is still displayed.
    QCoro::Task<> _report(QCoro::Task<std::optional<QString>> operation, QString failurePrefix,
                          std::optional<QString> successText, MessageBar::Tone successTone);
    bool _requireEmail(const QString &refusal);
    void _showSessionProblem();
    QCoro::Task<> _retrySession();

    AuthController &m_auth;
    TextField *m_email;
    TextField *m_password;
    QPushButton *m_login;
    QPushButton *m_register;
    QPushButton *m_resend;
    QPushButton *m_forgot;
    QLabel *m_version;
    QWidget *m_sessionNotice;
    QLabel *m_sessionText;
    QPushButton *m_retry;
};

} // namespace tolvar
