#include "ui/profile/contact_dialog.h"

#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "core/session/auth_controller.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tolvar_dialogs.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

ContactDialog::ContactDialog(std::optional<QString> accountEmail, QWidget *parent)
    : DialogCard(QStringLiteral("CONTACT SUPPORT"),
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
    m_message->setTabChangesFocus(true);
    m_message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Four lines high: the lines, the document margin and the style sheet's padding and border.
    const int lines = 4 * QFontMetrics(m_message->font()).lineSpacing();
    m_message->setFixedHeight(lines + 2 * int(m_message->document()->documentMargin()) + 2 * 8 + 2);
    messageLabel->setBuddy(m_message);
    messageLayout->addWidget(messageLabel);
    messageLayout->addWidget(m_message);
    bodyLayout()->addWidget(messageBlock);

    auto *footer = new QWidget(this);
    auto *actions = new QHBoxLayout(footer);
    actions->setSpacing(12);
    actions->addStretch(1);
    m_cancel = Ui::textButton(QStringLiteral("CANCEL"), footer);
    m_cancel->setFont(Theme::font(14, QFont::Bold));
    m_cancel->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(0xFFFFFFFF, 0.7)));
    actions->addWidget(m_cancel);
    // The progress indicator takes the place of "SEND MESSAGE" without moving anything.
    m_sendSlot = new QStackedWidget(footer);
    m_sendButton = Ui::primaryButton(QStringLiteral("SEND MESSAGE"));
    m_sendSlot->addWidget(m_sendButton);
    auto *busyPage = new QWidget;
    auto *busyLayout = new QHBoxLayout(busyPage);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    m_busy = new BusyIndicator(28);
    m_busy->setAccessibleName(QStringLiteral("Sending"));
    busyLayout->addWidget(m_busy, 0, Qt::AlignCenter);
    m_sendSlot->addWidget(busyPage);
    actions->addWidget(m_sendSlot);
    setFooter(footer);

    connect(m_cancel, &QPushButton::clicked, this, [this]() {
        if (ModalOverlay *overlay = ModalOverlay::enclosing(this))
            overlay->closeOverlay();
    });
    connect(m_sendButton, &QPushButton::clicked, this,
            [this]() { detached(_send(), QStringLiteral("Support ticket error: ")); });
    connect(m_name->edit(), &QLineEdit::returnPressed, m_sendButton, &QPushButton::click);
}

bool ContactDialog::isOpen() const
{
    const ModalOverlay *overlay = ModalOverlay::enclosing(const_cast<ContactDialog *>(this));
    return overlay && !overlay->isClosing();
}

void ContactDialog::setSending(bool sending)
{
    m_sending = sending;
    m_sendSlot->setCurrentIndex(sending ? 1 : 0);
}

QCoro::Task<> ContactDialog::_send()
{
    const QString message = m_message->toPlainText();
    if (message.isEmpty() || m_sending)
        co_return;
    const QString name = m_name->text();
    setSending(true);

    // A reply that arrives after the dialog was closed ("CANCEL", a tap outside, Escape) shows
    // nothing: the user has left, and the request cannot be called back. Its outcome goes to
    // the debug log only.
    QPointer<ContactDialog> self(this);
    QPointer<QWidget> window(this->window());
    try {
        co_await ApiClient::instance().createSupportTicket(m_email, message, name);
        if (!self || !isOpen()) {
            qDebug().noquote() << QStringLiteral("Support ticket sent after its dialog was closed");
            co_return;
        }
        ModalOverlay::enclosing(this)->closeOverlay();
        if (window)
            MessageBar::show(window, QStringLiteral("Message sent! We will contact you soon."),
                             MessageBar::Tone::success);
    } catch (...) {
        const QString reason = errorText(std::current_exception());
        if (!self || !isOpen()) {
            qDebug().noquote() << QStringLiteral("Support ticket error: ") + reason;
            co_return;
        }
        MessageBar::show(this, QStringLiteral("Error: ") + reason, MessageBar::Tone::error);
    }
    if (self)
        setSending(false);
}

ModalOverlay *TolvarDialogs::showContact(QWidget *context, AuthController &auth)
{
    auto *dialog = new ContactDialog(auth.userEmail());
    ModalOverlay::Options options;
    options.maxWidth = 480;
    return ModalOverlay::open(context, dialog, options);
}
