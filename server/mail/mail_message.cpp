/*
 * Turns a mail into the bytes that go on the wire or into a file. Header values are first
 * flattened to one line and encoded where needed; the body gets CRLF line ends and goes out as it
 * is or as quoted-printable, whichever its content allows. The helpers rely on that order: the
 * quoted-printable encoder recognises a line end only as CRLF.
 */
#include "mail/mail_message.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

#include <sodium.h>

namespace tolvar {

namespace {

// Each control character becomes a space, so the words on both sides of a line break stay apart.
QString oneLine(QString value)
{
    for (QChar &c : value) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return value.trimmed();
}

// DEL (0x7f) counts as not plain, so a text holding it gets encoded.
bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) > 0x7e)
            return false;
    }
    return true;
}

// RFC 2047 encoded word for headers that are not plain ASCII.
QByteArray headerText(const QString &value)
{
    const QByteArray utf8 = oneLine(value).toUtf8();
    if (isAscii(utf8))
        return utf8;
    return "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

QByteArray quotedPrintable(const QByteArray &text)
{
    QByteArray out;
    int lineLength = 0;
    // A piece goes in whole, so an escape is never split over two lines. At 74 characters "=C3"
    // would make 77, so a soft break comes first; 75 plus its "=" gives the limit of 76.
    auto append = [&](const QByteArray &piece) {
        if (lineLength + piece.size() > 75) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += int(piece.size());
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Trailing white space before a line end must be encoded to survive transport.
            if (!out.isEmpty() && (out.endsWith(' ') || out.endsWith('\t'))) {
                // The blank is taken back and written again as an escape. With 74 characters on
                // the line, 73 remain and the escape moves to a new line after a soft break.
                const char last = out.back();
                out.chop(1);
                --lineLength;
                append(last == ' ' ? "=20" : "=09");
            }
            out += "\r\n";
            lineLength = 0;
            ++i;
        } else if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t') {
            append(QByteArray(1, char(c)));
        } else {
            // Two digits are required, so byte 7 becomes "=07"; "=" itself becomes "=3D".
            append("=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0'));
        }
    }
    return out;
}

} // namespace

QString bareAddress(const QString &mailbox)
{
    // The last brackets count, so a "<" inside the display name does no harm. Without a proper
    // pair the whole text is taken as the address.
    const int open = mailbox.lastIndexOf(QLatin1Char('<'));
    const int close = mailbox.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open)
        return mailbox.mid(open + 1, close - open - 1).trimmed();
    return mailbox.trimmed();
}

QByteArray renderMessage(const MailMessage &message, const QString &from, qint64 nowMs)
{
    QString text = message.text;
    // CRLF must be replaced before the lone CR, or each CRLF would turn into two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QByteArray body = text.toUtf8().replace("\n", "\r\n");
    // 7bit needs ASCII and short lines. The pieces still carry their CR, so a line of 997
    // characters passes and one of 998 followed by a line end goes out as quoted-printable.
    bool plain = isAscii(body);
    for (const QByteArray &line : body.split('\n'))
        plain = plain && line.size() <= 998;

    // 12 random bytes give 24 hex digits, which keeps the ids of different mails apart.
    unsigned char idBytes[12];
    randombytes_buf(idBytes, sizeof idBytes);
    const QString domain = bareAddress(from).section(QLatin1Char('@'), 1);
    const QByteArray messageId = "<" + QByteArray(reinterpret_cast<const char *>(idBytes), sizeof idBytes).toHex()
        + "@" + (domain.isEmpty() ? QByteArray("localhost") : oneLine(domain).toUtf8()) + ">";

    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC);
    // The header needs English day and month names whatever the server's locale. The time is
    // already UTC, hence the fixed offset.
    const QByteArray date = QLocale(QLocale::English, QLocale::UnitedStates)
                                .toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"))
                                .toLatin1()
        + " +0000";

    // The From display name may need encoding; the address part stays as given.
    QByteArray fromHeader;
    const QString fromLine = oneLine(from);
    const int open = fromLine.lastIndexOf(QLatin1Char('<'));
    if (open > 0)
        fromHeader = headerText(fromLine.left(open).trimmed()) + " <" + bareAddress(fromLine).toUtf8() + ">";
    else
        fromHeader = fromLine.toUtf8();

    QByteArray out;
    out += "From: " + fromHeader + "\r\n";
    out += "To: " + oneLine(message.to).toUtf8() + "\r\n";
    if (!message.replyTo.isEmpty())
        out += "Reply-To: " + oneLine(message.replyTo).toUtf8() + "\r\n";
    out += "Subject: " + headerText(message.subject) + "\r\n";
    out += "Date: " + date + "\r\n";
    out += "Message-ID: " + messageId + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += QByteArray("Content-Transfer-Encoding: ") + (plain ? "7bit" : "quoted-printable") + "\r\n";
    out += "\r\n";
    out += plain ? body : quotedPrintable(body);
    if (!out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

} // namespace tolvar
