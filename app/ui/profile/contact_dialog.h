#pragma once

#include "ui/widgets/dialog_card.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class BusyIndicator;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class TextField;

// The card of the support-contact dialog (opened by TolvarDialogs::showContact): a name, a
// message, and the account's e-mail read once when it opens. The ticket is sent as typed.
class ContactDialog : public DialogCard
{
    Q_OBJECT

public:
    explicit ContactDialog(std::optional<QString> accountEmail, QWidget *parent = nullptr);

    bool isSending() const { return m_sending; }
    TextField *nameField() const { return m_name; }
    QPlainTextEdit *messageEdit() const { return m_message; }

    // "SEND MESSAGE": sends the ticket; an empty message sends nothing.
    QCoro::Task<> _send();

private:
    void setSending(bool sending);
    bool isOpen() const;

    std::optional<QString> m_email;
    TextField *m_name;
    QPlainTextEdit *m_message;
    QPushButton *m_cancel;
    QStackedWidget *m_sendSlot;
    QPushButton *m_sendButton;
    BusyIndicator *m_busy;
    bool m_sending = false;
};
