#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tolvar {

class AuthController;

// Where one account's data begins and ends in memory. Every controller that holds records of
// the signed-in account follows it (through AppControllers::account()):
//   - `ended`: the session left the signed-in states (sign-out, expired session, a reset
//     link, another account). Drop everything held for the account, at once: the signal comes
//     before any screen of the next state is built, so nothing of it is ever shown again.
//   - `started`: a session entered the signed-in states (sign-in, registration, a stored
//     session found at start). Load for the new account.
//   - A reply to a request started before either change belongs to another account (or to
//     nobody): a ReloadSequence invalidated on `ended` drops it.
// The company logo is account data too (each account keeps its own on this computer); the
// module toggles and the running timer belong to the installation and stay.
class AccountScope : public QObject
{
    Q_OBJECT

public:
    explicit AccountScope(QObject *parent = nullptr);

    // Follows the session from now on, starting from its present state.
    void follow(AuthController &auth);

    // Calls `drop` on every `ended` and `load` (when given) on every `started` while
    // `receiver` exists.
    void bind(QObject *receiver, std::function<void()> drop, std::function<void()> load = {});

    bool isSignedIn() const { return m_account.has_value(); }
    // The signed-in account: the user record's "id", else its "email"; none when signed out.
    const std::optional<QString> &account() const { return m_account; }
    // The signed-in account came from the session stored on this computer, found at start,
    // rather than from a sign-in or registration in this run.
    bool isRestored() const { return m_restored; }

    // Moves to `account` (none: nobody signed in), emitting `ended` and `started` as the
    // change requires. AuthController drives it; tests may too.
    void setAccount(std::optional<QString> account, bool restored = false);

    // The account a session status and user record stand for; none outside the signed-in states.
    static std::optional<QString> accountOf(const AuthController &auth);

Q_SIGNALS:
    void ended();
    void started();

private:
    std::optional<QString> m_account;
    bool m_restored = false;
};

} // namespace tolvar
