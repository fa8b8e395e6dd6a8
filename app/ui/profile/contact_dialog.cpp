/*
 * Builds the support form and sends what was typed as a ticket. act() starts _send(), which reads
 * the fields, creates the request and passes it to perform() with a Report saying how its outcome
 * is shown and logged. succeeded() closes the card and thanks the user over the window it was in.
 */
#include "ui/profile/contact_dialog.h"

#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "core/session/auth_controller.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tolvar {

// The address may be absent; it is then passed to the request as an empty optional.
ContactDialog::ContactDialog(std::optional<QString> accountEmail, QWidget *parent)
    : ActionDialog(QStringLiteral("CONTACT SUPPORT"),
                 {.background = Theme::color(Theme::kWindow), .border = Theme::color(Theme::kAccent)}, parent),
      m_email(std::move(accountEmail))
{
    setObjectName(QStringLiteral("ContactDialog"));
    QWidget *body = bodyWidget();

    auto *intro = Ui::label(QStringLiteral("Having trouble? Send us a message and we'll get back to you."),
                            Theme::font(12), Theme::color(0xFFFFFFFF, 0.7), body);
    intro->setWordWrap(true);
    bodyLayout()->addWidget(intro);

    m_name = new TextField(QStringLiteral("Your Name"), body);
    bodyLayout()->addWidget(m_name);

    auto *messageBlock = new QWidget(body);
    auto *messageLayout = new QVBoxLayout(messageBlock);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(4);
    auto *messageLabel = Ui::label(QStringLiteral("How can we help?"), Theme::font(12), Theme::color(0xFFFFFFFF, 0.7));
    m_message = new QPlainTextEdit;
    m_message->setAccessibleName(QStringLiteral("How can we help?"));
    m_message->setFont(Theme::font(15));
    // Tab moves on to the next control instead of typing a tab character into the message.
    m_message->setTabChangesFocus(true);
    m_message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Four lines high: the lines, the document margin and the style sheet's padding and border.
    const int lines = 4 * QFontMetrics(m_message->font()).lineSpacing();
    // With a line spacing of 20 and a document margin of 4 this is 80 + 8 + 16 + 2 = 106 pixels.
    m_message->setFixedHeight(lines + 2 * int(m_message->document()->documentMargin()) + 2 * 8 + 2);
    messageLabel->setBuddy(m_message);
    messageLayout->addWidget(messageLabel);
    messageLayout->addWidget(m_message);
    bodyLayout()->addWidget(messageBlock);

    addCancel(QStringLiteral("CANCEL"));
    // The progress indicator takes the place of "SEND MESSAGE" without moving anything.
    setAction(QStringLiteral("SEND MESSAGE"), QStringLiteral("Sending"));
    // The message field is left out because Enter starts a new line there.
    actOnEnter({m_name->edit()});
    watch({m_name, m_message});
}

void ContactDialog::act() { detached(_send(), QStringLiteral("Support ticket error: ")); }

// The window is looked up before close(), since the card may no longer belong to it afterwards.
void ContactDialog::succeeded()
{
    QWidget *window = this->window();
    close();
    MessageBar::show(window, QStringLiteral("Message sent! We will contact you soon."), MessageBar::Tone::success);
}

QCoro::Task<> ContactDialog::_send()
{
    // The text is not trimmed, so a message of blanks alone counts as typed and is sent. The busy
    // test keeps a second call from creating another ticket while the first is under way.
    const QString message = m_message->toPlainText();
    if (message.isEmpty() || isSending())
        co_return;
    // A reply that arrives after the dialog was closed shows nothing: the user has left, and
    // the request cannot be called back. Its outcome goes to the debug log only.
    Report report{.logPrefix = QStringLiteral("Support ticket error: "),
                  .barPrefix = QStringLiteral("Error: "),
                  .reason = errorText,
                  .afterClose = false,
                  .lateSuccessLog = QStringLiteral("Support ticket sent after its dialog was closed")};
    // The name is read when the request is created and is not checked, so it may be empty.
    co_await perform(replyUnused(ApiClient::instance().createSupportTicket(m_email, message, m_name->text())),
                     std::move(report));
}

} // namespace tolvar
