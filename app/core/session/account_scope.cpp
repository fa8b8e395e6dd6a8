/*
 * Reduces session changes to two signals, ended and started, for controllers that hold account
 * data. AuthController's changed signal leads to setAccount, which compares accounts and emits
 * only on a real difference; bind connects a controller's drop and load callbacks to the two
 * signals.
 */
#include "core/session/account_scope.h"

#include "core/backend/json.h"
#include "core/session/auth_controller.h"

namespace tolvar {

AccountScope::AccountScope(QObject *parent) : QObject(parent) {}

std::optional<QString> AccountScope::accountOf(const AuthController &auth)
{
    if (auth.status() != AuthStatus::loggedIn && auth.status() != AuthStatus::pendingVerification)
        return std::nullopt;
    // Signed in but unnamed is an empty text, distinct from nullopt for nobody.
    if (!auth.user())
        return QString();
    for (const char *key : {"id", "email"}) {
        if (const auto value = TolvarJson::optionalText(*auth.user(), key); value && !value->isEmpty())
            return value;
    }
    return QString();
}

void AccountScope::follow(AuthController &auth)
{
    // A direct connection: the drop happens inside the status change, before the root
    // rebuilds its screen from the event loop.
    connect(&auth, &AuthController::changed, this,
            [this, &auth]() { setAccount(accountOf(auth), auth.isRestoredSession()); });
    setAccount(accountOf(auth), auth.isRestoredSession());
}

void AccountScope::bind(QObject *receiver, std::function<void()> drop, std::function<void()> load)
{
    connect(this, &AccountScope::ended, receiver, [drop = std::move(drop)]() { drop(); });
    if (load)
        connect(this, &AccountScope::started, receiver, [load = std::move(load)]() { load(); });
}

void AccountScope::setAccount(std::optional<QString> account, bool restored)
{
    // Going from pending verification to logged in keeps the same id, so nothing is dropped or
    // reloaded.
    if (account == m_account)
        return;
    // From account A to B, listeners first see nobody signed in during ended, then B during
    // started. Both members are set before each signal because handlers read them.
    if (m_account) {
        m_account.reset();
        m_restored = false;
        Q_EMIT ended();
    }
    if (account) {
        m_account = std::move(account);
        m_restored = restored;
        Q_EMIT started();
    }
}

} // namespace tolvar
