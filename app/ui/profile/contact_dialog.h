#pragma once

#include "ui/widgets/action_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QPlainTextEdit;

namespace tolvar {
class TextField;

// The card of the support-contact dialog (opened by TolvarDialogs::showContact): a name, a
// message, and the account's e-mail read once when it opens. The ticket is sent as typed.
class ContactDialog : public ActionDialog
{
    Q_OBJECT

public:
    explicit ContactDialog(std::optional<QString> accountEmail, QWidget *parent = nullptr);

    bool isSending() const { return isBusy(); }
    TextField *nameField() const { return m_name; }
    QPlainTextEdit *messageEdit() const { return m_message; }

    // "SEND MESSAGE": sends the ticket; an empty message sends nothing.
    QCoro::Task<> _send();

protected:
    void act() override;
    void succeeded() override;

private:
    std::optional<QString> m_email;
    TextField *m_name;
    QPlainTextEdit *m_message;
};

} // namespace tolvar
