/*
 * Maps each account to its own entries in the preference store: a logo and a flag for having
 * declined the unclaimed one. Reads and forget() take an empty account name or a missing store as
 * nothing kept, whereas setLogo, decline and claim throw for an empty name, even without a store.
 * Claiming moves the installation-wide logo under the account's key.
 */
#include "core/profile/account_logos.h"

#include "core/backend/api_exception.h"
#include "core/platform/preference_store.h"

#include <QUrl>

namespace tolvar {

namespace {

QString accountPrefix(const QString &account)
{
    // A slash in the name is encoded as well: "a/b" gives "accounts/a%2Fb/", still a single level
    // below "accounts/".
    return QStringLiteral("accounts/") + QString::fromLatin1(QUrl::toPercentEncoding(account)) + QLatin1Char('/');
}

QString declinedKey(const QString &account) { return accountPrefix(account) + QStringLiteral("company_logo_declined"); }

void requireAccount(const QString &account)
{
    if (account.isEmpty())
        throw TolvarError(QStringLiteral("No account is signed in"));
}

} // namespace

AccountLogos::AccountLogos(std::shared_ptr<PreferenceStore> store) : m_store(std::move(store)) {}

QString AccountLogos::keyOf(const QString &account) { return accountPrefix(account) + kUnclaimedKey; }

std::optional<QString> AccountLogos::logo(const QString &account) const
{
    if (!m_store || account.isEmpty())
        return std::nullopt;
    return m_store->text(keyOf(account));
}

void AccountLogos::setLogo(const QString &account, const std::optional<QString> &base64)
{
    requireAccount(account);
    if (!m_store)
        return;
    if (base64)
        m_store->setText(keyOf(account), *base64);
    else
        m_store->remove(keyOf(account));
}

std::optional<QString> AccountLogos::unclaimed() const
{
    if (!m_store)
        return std::nullopt;
    return m_store->text(kUnclaimedKey);
}

bool AccountLogos::hasDeclined(const QString &account) const
{
    // An account that never answered has no flag and counts as not having declined.
    return m_store && !account.isEmpty() && m_store->flag(declinedKey(account)).value_or(false);
}

void AccountLogos::decline(const QString &account)
{
    requireAccount(account);
    if (m_store)
        m_store->setFlag(declinedKey(account), true);
}

void AccountLogos::forget(const QString &account)
{
    if (!m_store || account.isEmpty())
        return;
    m_store->remove(keyOf(account));
    m_store->remove(declinedKey(account));
}

void AccountLogos::claim(const QString &account)
{
    requireAccount(account);
    const std::optional<QString> logo = unclaimed();
    // None also stands for a missing store, so m_store is set from here on. With nothing to claim,
    // the account keeps the logo it has.
    if (!logo)
        return;
    // Written to the account first: a failure between the two steps leaves a copy, never none.
    m_store->setText(keyOf(account), *logo);
    m_store->remove(kUnclaimedKey);
}

} // namespace tolvar
