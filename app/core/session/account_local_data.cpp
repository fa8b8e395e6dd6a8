/*
 * Clears an account's logo data from the preference store and, when a session keeper was given,
 * its saved timer sessions.
 */
#include "core/session/account_local_data.h"

#include "core/platform/preference_store.h"
#include "core/profile/account_logos.h"
#include "core/timetracking/session_keeper.h"

namespace tolvar {

AccountLocalData::AccountLocalData(std::shared_ptr<PreferenceStore> preferences, SessionKeeper *sessions)
    : m_preferences(std::move(preferences)), m_sessions(sessions)
{
}

void AccountLocalData::remove(const QString &account)
{
    // accountOf gives an empty name when no id or email is known.
    if (account.isEmpty())
        return;
    AccountLogos(m_preferences).forget(account);
    if (m_sessions)
        m_sessions->forget(account);
}

} // namespace tolvar
