#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace tolvar {

class PreferenceStore;

// The company logos kept on this computer, one per account, in the preference store (base64
// of a PNG, as "company_logo_base64" always was). Earlier versions kept one logo for the whole
// installation under the plain key; that logo waits, unclaimed, until an account takes it.
class AccountLogos
{
public:
    static inline const QString kUnclaimedKey = QStringLiteral("company_logo_base64");

    explicit AccountLogos(std::shared_ptr<PreferenceStore> store);

    // Where `account` keeps its logo. The account's name is percent-encoded, so no id or
    // e-mail address can reach into another account's entry or another setting.
    static QString keyOf(const QString &account);

    // The logo of `account`; none for an empty account name (nobody to keep it for).
    std::optional<QString> logo(const QString &account) const;
    // Stores (or, with none, removes) the logo of `account`; throws for an empty account name.
    void setLogo(const QString &account, const std::optional<QString> &base64);

    // The logo an earlier version stored for the whole installation, while nobody claimed it.
    std::optional<QString> unclaimed() const;
    // `account` said the unclaimed logo is not theirs: they are not asked again, it stays for
    // another account.
    bool hasDeclined(const QString &account) const;
    void decline(const QString &account);
    // The unclaimed logo becomes the logo of `account` (replacing any it had).
    void claim(const QString &account);
    // Removes everything kept for `account`: its logo and its answer about the unclaimed one
    // (the account was deleted). Nothing happens for an empty account name.
    void forget(const QString &account);

private:
    std::shared_ptr<PreferenceStore> m_store;
};

} // namespace tolvar
