/*
 * Asks for the password and a typed confirmation before an account is deleted. isReady() is the
 * single test for both: it sets the button as the user types and is repeated before the work
 * begins. The deletion runs through AuthController, which gets the password and a callback that
 * removes the account's data on this computer. The text to be typed is fixed when the dialog is
 * made.
 */
#include "ui/profile/delete_account_dialog.h"

#include "core/app_controllers.h"
#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "core/session/account_local_data.h"
#include "core/session/auth_controller.h"
#include "core/timetracking/session_keeper.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvar {

// The trimmed address of the account is what must be typed; a missing or blank one falls back to
// the word DELETE, so there is always something to confirm.
DeleteAccountDialog::DeleteAccountDialog(AuthController &auth, LocalDataRemover removeLocalData, QWidget *parent)
    : ActionDialog(QStringLiteral("DELETE ACCOUNT"),
                   {.background = Theme::color(Theme::kWindow), .border = Theme::color(Theme::kRedAccent)}, parent),
      m_auth(auth), m_removeLocalData(std::move(removeLocalData)),
      m_expected(auth.userEmail().value_or(QString()).trimmed())
{
    setObjectName(QStringLiteral("DeleteAccountDialog"));
    if (m_expected.isEmpty())
        m_expected = QStringLiteral("DELETE");
    // Chooses only the label of the field; the comparison uses m_expected in both cases.
    const bool byAddress = m_expected != QLatin1String("DELETE");
    QWidget *body = bodyWidget();

    auto *warning = Ui::label(QStringLiteral("This deletes your account and everything stored in it: work logs, clients, "
                                             "expenses, invoices, estimates, your profile and support messages. The "
                                             "company logo and the account's data on this computer are removed too. "
                                             "This cannot be undone."),
                              Theme::font(12), Theme::color(0xFFFFFFFF, 0.7), body);
    warning->setWordWrap(true);
    bodyLayout()->addWidget(warning);

    m_password = new TextField(QStringLiteral("Password"), body);
    m_password->setPassword(true);
    bodyLayout()->addWidget(m_password);

    m_confirmation = new TextField(byAddress ? QStringLiteral("Type your e-mail address to confirm")
                                             : QStringLiteral("Type DELETE to confirm"),
                                   body);
    m_confirmation->setHint(m_expected);
    bodyLayout()->addWidget(m_confirmation);

    addCancel(QStringLiteral("CANCEL"));
    setAction(QStringLiteral("DELETE ACCOUNT"), QStringLiteral("Deleting"));
    actOnEnter({m_password->edit(), m_confirmation->edit()});
    connect(m_password, &TextField::textChanged, this, &DeleteAccountDialog::updateAction);
    connect(m_confirmation, &TextField::textChanged, this, &DeleteAccountDialog::updateAction);
    // No text has changed yet, so this first call is what disables the button at the start.
    updateAction();
}

ModalOverlay *DeleteAccountDialog::open(QWidget *anyWidget, AppControllers &controllers, AuthController &auth)
{
    // The preference store, not the controllers: it outlives the signed-in screens, which the
    // sign-out at the end of a deletion takes down.
    AccountLocalData localData(controllers.services().preferences, &controllers.get<SessionKeeper>());
    // The callback owns a copy of localData, so it does not depend on this function's local
    // variable. It is mutable because captured copies are otherwise const inside a lambda.
    auto *dialog = new DeleteAccountDialog(auth, [localData](const QString &account) mutable { localData.remove(account); });
    ModalOverlay::Options options;
    options.maxWidth = 480;
    return ActionDialog::open(anyWidget, dialog, options);
}

// Case and surrounding blanks are forgiven: " delete " confirms DELETE, "delet" does not. An empty
// expectation matches nothing, as otherwise an untouched field would confirm.
bool DeleteAccountDialog::confirms(const QString &typed, const QString &expected)
{
    return !expected.isEmpty() && typed.trimmed().compare(expected, Qt::CaseInsensitive) == 0;
}

// The password is only tested for being non-empty and is not trimmed, so blanks count as
// characters.
bool DeleteAccountDialog::isReady() const
{
    return !m_password->text().isEmpty() && confirms(m_confirmation->text(), m_expected);
}

// Leaves the button alone while a deletion runs; _delete() calls this again afterwards to catch
// up.
void DeleteAccountDialog::updateAction()
{
    if (!isBusy())
        actionButton()->setEnabled(isReady());
}

// Tests the fields again and does not rely on the button having been disabled.
void DeleteAccountDialog::act()
{
    if (isReady())
        detached(_delete(), QStringLiteral("Account deletion error: "));
}

// The window is fetched first because the message must appear over it after the card has closed.
void DeleteAccountDialog::succeeded()
{
    QWidget *window = this->window();
    close();
    MessageBar::show(window, QStringLiteral("Your account was deleted."), MessageBar::Tone::success);
}

// Returns quietly when the fields are not ready or a deletion is already running, so a repeated
// call does not send a second request.
QCoro::Task<> DeleteAccountDialog::_delete()
{
    if (!isReady() || isBusy())
        co_return;
    // The dialog can be gone by the time the work ends, so it is touched afterwards only through
    // this pointer.
    QPointer<DeleteAccountDialog> self(this);
    // Takes everything as parameters, which a coroutine keeps in its own frame; captures would
    // stay in the lambda object instead. deleteAccount() returns a refusal as text, which is
    // thrown here so that perform() meets it like any other error.
    auto work = [](AuthController &auth, QString password, LocalDataRemover remove) -> QCoro::Task<> {
        // The password is sent exactly as typed.
        if (const std::optional<QString> refusal = co_await auth.deleteAccount(std::move(password), std::move(remove)))
            throw ApiException(*refusal);
    };
    // A failure is shown in the dialog while it is open, else over the window: the user must
    // learn that the account was not deleted.
    co_await perform(work(m_auth, m_password->text(), m_removeLocalData),
                     Report{.logPrefix = QStringLiteral("Account deletion error: "),
                            .barPrefix = QStringLiteral("Account not deleted: ")});
    // After a failure with the dialog still open, the button follows the fields again, including
    // edits made in the meantime.
    if (self)
        self->updateAction();
}

} // namespace tolvar
