#pragma once

#include "ui/widgets/action_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tolvar {

class AppControllers;
class AuthController;
class TextField;

// "DELETE ACCOUNT": asks for the password and for the account's e-mail address typed out
// (the word DELETE when the address is unknown) before the button is enabled. The server
// deletes the account and everything in it; then this computer forgets the account's own data
// and the app signs out. A refusal keeps the dialog open with the server's reason; without an
// answer from the server nothing is removed here either.
class DeleteAccountDialog : public ActionDialog
{
    Q_OBJECT

public:
    using LocalDataRemover = std::function<void(const QString &account)>;

    DeleteAccountDialog(AuthController &auth, LocalDataRemover removeLocalData, QWidget *parent = nullptr);

    // Opens the dialog over the window of `anyWidget` for the signed-in account.
    static ModalOverlay *open(QWidget *anyWidget, AppControllers &controllers, AuthController &auth);

    // What has to be typed to confirm, and whether `typed` is it (case and surrounding spaces
    // aside, as addresses compare).
    QString confirmationText() const { return m_expected; }
    static bool confirms(const QString &typed, const QString &expected);

    TextField *passwordField() const { return m_password; }
    TextField *confirmationField() const { return m_confirmation; }

    QCoro::Task<> _delete();

protected:
    void act() override;
    void succeeded() override;

private:
    bool isReady() const;
    void updateAction();

    AuthController &m_auth;
    LocalDataRemover m_removeLocalData;
    QString m_expected;
    TextField *m_password;
    TextField *m_confirmation;
};

} // namespace tolvar
