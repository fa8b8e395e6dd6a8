#pragma once

#include <QByteArray>
#include <QString>

namespace tolvar {

struct MailMessage
{
    QString to;
    QString subject;
    QString text;    // plain text; links stand on lines of their own
    QString replyTo; // optional, a plain address
};

// The message as RFC 5322 bytes with CRLF line ends. Header values lose any line breaks, so no
// value can add a header of its own.
QByteArray renderMessage(const MailMessage &message, const QString &from, qint64 nowMs);

// "Name <addr@host>" or "addr@host" -> "addr@host"
QString bareAddress(const QString &mailbox);

} // namespace tolvar
