#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

namespace tolvar {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// A complete request, copied out of the socket's parser so a worker thread can own it.
struct Request
{
    QByteArray method;
    QString path;         // percent-encoding kept, no query
    QStringList segments; // path segments, each decoded
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;
    QString clientAddress; // the peer, or the client a trusted proxy names
    QByteArray requestId;  // the client's X-Request-Id when it is a safe token, else our own

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

} // namespace tolvar
