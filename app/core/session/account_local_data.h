#pragma once

#include <QString>

#include <memory>

namespace tolvar {

class PreferenceStore;
class SessionKeeper;

// What this computer keeps of one account besides its session tokens (those go with the
// session): removed when the account is deleted, so nothing of it is left behind.
class AccountLocalData
{
public:
    // `sessions`: the keeper of the saved timer sessions, when there is one.
    explicit AccountLocalData(std::shared_ptr<PreferenceStore> preferences, SessionKeeper *sessions = nullptr);

    // Removes what is kept for `account` (AccountScope::accountOf); nothing for an empty name.
    void remove(const QString &account);

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    SessionKeeper *m_sessions;
};

} // namespace tolvar
