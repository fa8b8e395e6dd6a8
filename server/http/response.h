#pragma once

#include "core/json.h"
#include "http/request.h"

#include <QByteArray>

namespace tolvar {

struct Response
{
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    HeaderList headers;
    bool closeConnection = false;
    bool headOnly = false; // the answer to HEAD: the headers of the GET answer, no body
    bool streamed = false; // the body went out through the request's ReplyStream

    static Response json(const Json &value, int status = 200);
    static Response noContent();
    static Response error(int status, const QString &message);
    static Response html(int status, const QString &title, const QString &text);

    // Status line, headers and body as they go on the wire.
    QByteArray serialize() const;
    // Status line and headers of a reply whose body follows in chunks of unknown total length.
    QByteArray serializeChunkedHead() const;
};

QByteArray reasonPhrase(int status);

} // namespace tolvar
