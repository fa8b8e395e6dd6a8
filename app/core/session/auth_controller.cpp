#include "core/session/auth_controller.h"

#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/session/account_scope.h"

#include <QDebug>
#include <QPointer>

namespace tolvar {

namespace {

bool emailVerified(const Json &user) { return !TolvarJson::isAbsent(user, "emailVerifiedAt"); }

} // namespace

AuthController::AuthController(QObject *parent) : QObject(parent) {}

std::optional<QString> AuthController::userEmail() const
{
    if (!m_user)
        return std::nullopt;
    const Json *email = TolvarJson::member(*m_user, "email");
    if (!email || !email->is_string())
        return std::nullopt;
    return QString::fromStdString(email->get<std::string>());
}

QCoro::Task<> AuthController::init()
{
    ApiClient &client = ApiClient::instance();
    QPointer<AuthController> self(this);
    try {
        co_await client.loadTokens();
    } catch (const TokenStorageError &e) {
        // Without readable storage there is no stored session; the start goes on signed out
        // instead of staying on the progress page, and the reason stays readable.
        if (!self)
            co_return;
        m_storageProblem = e.text();
        qWarning().noquote() << QStringLiteral("Session storage error: ") + e.text();
    }
    if (!self)
        co_return;
    client.setSessionExpiredCallback([self]() {
        if (!self)
            return;
        self->m_user.reset();
        self->m_sessionProblem.reset();
        // A reset link in progress stays in force, as it does for the session check in
        // refreshUser: the user opened it on purpose.
        if (self->m_status != AuthStatus::passwordRecovery)
            self->m_status = AuthStatus::loggedOut;
        Q_EMIT self->changed();
    });
    // Whoever the stored tokens sign in came from this computer's stored session.
    m_restoredSession = true;
    co_await refreshUser();
}

QCoro::Task<> AuthController::refreshUser()
{
    ApiClient &client = ApiClient::instance();
    AuthStatus resolved = AuthStatus::loggedOut;
    std::optional<QString> problem;
    if (client.hasAccessToken()) {
        QPointer<AuthController> self(this);
        const quint64 generation = m_generation;
        std::optional<Json> user;
        try {
            user = co_await client.fetchMe();
        } catch (...) {
            problem = errorText(std::current_exception());
            qWarning().noquote() << "Could not read the signed-in user: " + *problem;
        }
        if (!self)
            co_return;
        // Someone signed in or out while the check ran: their outcome stands.
        if (generation != m_generation)
            co_return;
        if (user) {
            m_user = *user;
            resolved = emailVerified(*user) ? AuthStatus::loggedIn : AuthStatus::pendingVerification;
        } else if (!problem && client.hasAccessToken()) {
            problem = QStringLiteral("The server sent no user record");
        }
        // A rejected session that could not be renewed clears the tokens: that is signed out,
        // not a problem to retry.
        if (!client.hasAccessToken())
            problem.reset();
    }
    m_sessionProblem = problem;
    // A reset link that arrived while the stored session was being checked stays in force:
    // the user opened it on purpose, and the session check only learnt what was stored.
    if (m_status != AuthStatus::passwordRecovery)
        m_status = resolved;
    Q_EMIT changed();
}

QCoro::Task<> AuthController::retrySession()
{
    if (!m_sessionProblem || m_status != AuthStatus::loggedOut)
        co_return;
    co_await refreshUser();
}

void AuthController::setSignedIn(Json user, bool forcePending)
{
    const bool verified = emailVerified(user);
    m_restoredSession = false;
    m_sessionProblem.reset();
    ++m_generation;
    m_user = std::move(user);
    m_status = (forcePending || !verified) ? AuthStatus::pendingVerification : AuthStatus::loggedIn;
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> AuthController::login(QString email, QString password)
{
    QPointer<AuthController> self(this);
    Json user;
    try {
        user = co_await ApiClient::instance().login(email, password);
    } catch (const ApiException &e) {
        co_return e.message;
    }
    if (self)
        self->setSignedIn(std::move(user), false);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AuthController::registerAccount(QString email, QString password)
{
    QPointer<AuthController> self(this);
    Json user;
    try {
        user = co_await ApiClient::instance().registerAccount(email, password);
    } catch (const ApiException &e) {
        co_return e.message;
    }
    if (self)
        self->setSignedIn(std::move(user), true);
    co_return std::nullopt;
}

QCoro::Task<> AuthController::logout()
{
    QPointer<AuthController> self(this);
    co_await ApiClient::instance().logout();
    if (!self)
        co_return;
    m_user.reset();
    m_sessionProblem.reset();
    ++m_generation;
    m_status = AuthStatus::loggedOut;
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> AuthController::resendVerification(QString email)
{
    try {
        co_await ApiClient::instance().resendVerification(email);
    } catch (const ApiException &e) {
        co_return e.message;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AuthController::requestPasswordReset(QString email)
{
    try {
        co_await ApiClient::instance().requestPasswordReset(email);
    } catch (const ApiException &e) {
        co_return e.message;
    }
    co_return std::nullopt;
}

void AuthController::beginPasswordRecovery(const QString &token)
{
    m_resetToken = token;
    m_status = AuthStatus::passwordRecovery;
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> AuthController::confirmPasswordReset(QString newPassword)
{
    if (!m_resetToken)
        co_return QStringLiteral("No password reset in progress");
    QPointer<AuthController> self(this);
    try {
        co_await ApiClient::instance().confirmPasswordReset(*m_resetToken, newPassword);
    } catch (const ApiException &e) {
        co_return e.message;
    }
    if (!self)
        co_return std::nullopt;
    // The reset may have been for another account than the stored session's; that session
    // must not come back signed in at the next start.
    try {
        co_await ApiClient::instance().clearTokens();
    } catch (...) {
        qWarning().noquote() << QStringLiteral("Password reset could not remove the stored session: ")
                                    + errorText(std::current_exception());
    }
    if (!self)
        co_return std::nullopt;
    m_resetToken.reset();
    m_user.reset();
    m_status = AuthStatus::loggedOut;
    Q_EMIT changed();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AuthController::deleteAccount(QString password,
                                                                  std::function<void(const QString &)> removeLocalData)
{
    // Taken before the request: the session-expired callback may clear the user meanwhile.
    const std::optional<QString> account = AccountScope::accountOf(*this);
    QPointer<AuthController> self(this);
    try {
        co_await ApiClient::instance().deleteAccount(password);
    } catch (const ApiException &e) {
        co_return e.message;
    }
    if (account && !account->isEmpty() && removeLocalData)
        removeLocalData(*account);
    try {
        co_await ApiClient::instance().clearTokens();
    } catch (...) {
        // The stored tokens name an account that no longer exists; the next start finds them
        // refused and signs out.
        qWarning().noquote() << QStringLiteral("Account deletion could not remove the stored session: ")
                                    + errorText(std::current_exception());
    }
    if (!self)
        co_return std::nullopt;
    m_user.reset();
    m_sessionProblem.reset();
    ++m_generation;
    m_status = AuthStatus::loggedOut;
    Q_EMIT changed();
    co_return std::nullopt;
}

QString authStatusName(AuthStatus status)
{
    switch (status) {
    case AuthStatus::unknown: return QStringLiteral("unknown");
    case AuthStatus::loggedOut: return QStringLiteral("loggedOut");
    case AuthStatus::loggedIn: return QStringLiteral("loggedIn");
    case AuthStatus::pendingVerification: return QStringLiteral("pendingVerification");
    case AuthStatus::passwordRecovery: return QStringLiteral("passwordRecovery");
    }
    return {};
}

} // namespace tolvar
