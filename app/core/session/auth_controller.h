#pragma once

#include "core/backend/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tolvar {

enum class AuthStatus { unknown, loggedOut, loggedIn, pendingVerification, passwordRecovery };

// Who is signed in and in which state the session is; performs every account operation.
// Operations that can fail for a reason the user should read return that reason and none on
// success; a failure without a backend answer (no connection, unreadable reply) is thrown.
class AuthController : public QObject
{
    Q_OBJECT

public:
    explicit AuthController(QObject *parent = nullptr);

    AuthStatus status() const { return m_status; }
    const std::optional<Json> &user() const { return m_user; }
    const std::optional<QString> &resetToken() const { return m_resetToken; }
    // The signed-in account's "email", when it is a text.
    std::optional<QString> userEmail() const;
    // Why `init` could not read the stored session (for example no keyring on this
    // computer); none when it could.
    const std::optional<QString> &storageProblem() const { return m_storageProblem; }
    // The signed-in session is the one found stored on this computer at start, not a sign-in
    // or registration of this run.
    bool isRestoredSession() const { return m_restoredSession && m_user.has_value(); }
    // Why the stored session could not be checked although it is still stored (the server did
    // not answer, or answered with an error or something unreadable): the status reads signed
    // out, but nothing ended the session, and `retrySession` may resume it. None otherwise.
    const std::optional<QString> &sessionProblem() const { return m_sessionProblem; }

    QCoro::Task<> init();
    QCoro::Task<> refreshUser();
    // Checks the stored session again when it could not be checked before; does nothing once
    // someone signed in or out meanwhile.
    QCoro::Task<> retrySession();
    QCoro::Task<std::optional<QString>> login(QString email, QString password);
    QCoro::Task<std::optional<QString>> registerAccount(QString email, QString password);
    QCoro::Task<> logout();
    QCoro::Task<std::optional<QString>> resendVerification(QString email);
    QCoro::Task<std::optional<QString>> requestPasswordReset(QString email);
    void beginPasswordRecovery(const QString &token);
    // On success the stored session ends too (signed out, tokens cleared).
    QCoro::Task<std::optional<QString>> confirmPasswordReset(QString newPassword);
    // Deletes the signed-in account on the server. Once the server has deleted it,
    // `removeLocalData` runs with the account (AccountScope::accountOf) for what this computer
    // keeps of it, then the stored session is removed and the status becomes signed out. A
    // refusal (wrong password) returns the server's text and changes nothing.
    QCoro::Task<std::optional<QString>> deleteAccount(QString password,
                                                      std::function<void(const QString &account)> removeLocalData = {});

Q_SIGNALS:
    void changed();

private:
    void setSignedIn(Json user, bool forcePending);

    AuthStatus m_status = AuthStatus::unknown;
    std::optional<Json> m_user;
    std::optional<QString> m_resetToken;
    std::optional<QString> m_storageProblem;
    std::optional<QString> m_sessionProblem;
    quint64 m_generation = 0; // counts sign-ins and sign-outs, so a late session check yields to them
    bool m_restoredSession = false;
};

QString authStatusName(AuthStatus status);

} // namespace tolvar
