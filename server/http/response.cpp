/*
 * Builds replies and turns them into the bytes that go to the client. The static functions fill in
 * a Response for the usual cases, and the caller may still add headers or set flags before it is
 * serialized. serialize() writes head and body in one piece, serializeChunkedHead() the head alone
 * for a body that is streamed; both go through appendHead(), so their heads differ only in the
 * framing line.
 */
#include "http/response.h"

namespace tolvar {

Response Response::json(const Json &value, int status)
{
    Response response;
    response.status = status;
    response.body = dumpJson(value);
    return response;
}

Response Response::noContent()
{
    Response response;
    response.status = 204;
    response.contentType.clear();
    return response;
}

Response Response::error(int status, const QString &message)
{
    Json body = Json::object();
    body["message"] = jstr(message);
    return json(body, status);
}

Response Response::html(int status, const QString &title, const QString &text)
{
    Response response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    // Both texts are escaped because they land in markup. The two-argument arg() fills all places
    // in one pass, so a "%2" inside the title stays as it is; %1 serves twice, as page title and
    // heading.
    response.body = QStringLiteral(
                        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                        "<meta name=\"viewport\" content=\"width=device-width\"><title>%1</title>"
                        "<style>body{font-family:sans-serif;background:#1e2225;color:#eee;display:flex;"
                        "justify-content:center;padding-top:15vh}main{max-width:32em}h1{color:#d48c5c}</style>"
                        "</head><body><main><h1>%1</h1><p>%2</p></main></body></html>\n")
                        .arg(title.toHtmlEscaped(), text.toHtmlEscaped())
                        .toUtf8();
    // The page carries a token in its address: keep it out of caches and referrers.
    response.headers.append(qMakePair(QByteArray("Content-Security-Policy"), QByteArray("default-src 'none'; style-src 'unsafe-inline'")));
    response.headers.append(qMakePair(QByteArray("Referrer-Policy"), QByteArray("no-referrer")));
    return response;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

namespace {

void appendHead(QByteArray &out, const Response &response, const QByteArray &framing)
{
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    // HTTP allows a 204 neither a body nor framing headers, so the framing line is dropped
    // whichever caller passed it.
    if (response.status != 204) {
        if (!response.contentType.isEmpty())
            out += "Content-Type: " + response.contentType + "\r\n";
        out += framing;
    }
    // Goes on every reply; this no-store is also what keeps the html() page out of caches.
    out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    if (response.closeConnection)
        out += "Connection: close\r\n";
    out += "\r\n";
}

} // namespace

QByteArray Response::serializeChunkedHead() const
{
    QByteArray out;
    appendHead(out, *this, "Transfer-Encoding: chunked\r\n");
    return out;
}

QByteArray Response::serialize() const
{
    QByteArray out;
    out.reserve(body.size() + 256);
    // The length of the body even when headOnly leaves the body out: for a 120-byte body, HEAD
    // gets "Content-Length: 120" and nothing after the head.
    appendHead(out, *this, "Content-Length: " + QByteArray::number(body.size()) + "\r\n");
    if (status != 204 && !headOnly)
        out += body;
    return out;
}

} // namespace tolvar
