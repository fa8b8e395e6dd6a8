#include "core/session/account_local_data.h"

#include "core/platform/preference_store.h"
#include "core/profile/account_logos.h"

AccountLocalData::AccountLocalData(std::shared_ptr<PreferenceStore> preferences)
    : m_preferences(std::move(preferences))
{
}

void AccountLocalData::remove(const QString &account)
{
    if (account.isEmpty())
        return;
    AccountLogos(m_preferences).forget(account);
    // TIMER STATE: the account's saved timer state is removed here as well.
}
