/*
 * Turns the bytes of a connection into one Request at a time, leaving the grammar to Beast's
 * basic_parser. The owner offers bytes to feed(); the parser calls back into Parser, which fills
 * the reader's m_request and counters as head and body go by. A callback stops the parse by
 * setting an error code, which feed() turns into a status and message through refuse(). Once
 * complete() is true, take() hands the request over and starts a fresh parser, while a refusal is
 * final for the reader.
 */
#include "http/request_reader.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <QUrl>

namespace tolvar {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

namespace {

// Copies, since the parser's views point into the buffer given to feed() and must not be kept
// after that call.
QByteArray bytes(string_view text) { return QByteArray(text.data(), qsizetype(text.size())); }

bool sameText(string_view text, const char *expected)
{
    return QByteArrayView(text.data(), qsizetype(text.size())).compare(expected, Qt::CaseInsensitive) == 0;
}

// The path and query of a request target: origin form ("/a/b?c"), or absolute form as proxies
// send it ("http://host/a/b?c"). Empty when the target is neither.
bool splitTarget(const QByteArray &target, QString *path, QString *query)
{
    QByteArray rest = target;
    if (!rest.startsWith('/')) {
        const QByteArray lower = rest.left(8).toLower();
        if (!lower.startsWith("http://") && !lower.startsWith("https://"))
            return false;
        const QUrl url(QString::fromLatin1(rest), QUrl::StrictMode);
        if (!url.isValid())
            return false;
        rest = url.path(QUrl::FullyEncoded).toLatin1();
        if (rest.isEmpty())
            rest = "/";
        if (url.hasQuery())
            rest += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    const qsizetype mark = rest.indexOf('?');
    *path = QString::fromLatin1(mark < 0 ? rest : rest.left(mark));
    *query = mark < 0 ? QString() : QString::fromLatin1(rest.mid(mark + 1));
    return true;
}

} // namespace

class RequestReader::Parser : public http::basic_parser<true>
{
public:
    explicit Parser(RequestReader &reader) : m_reader(reader)
    {
        header_limit(std::uint32_t(reader.m_maxHeadBytes));
        body_limit(std::uint64_t(reader.m_maxBodyBytes));
        eager(true);
    }

private:
    void on_request_impl(http::verb, string_view method, string_view target, int version, error_code &ec) override
    {
        Request &request = m_reader.m_request;
        request.method = bytes(method);
        m_reader.m_version = version;
        QString path;
        QString query;
        if (!splitTarget(bytes(target), &path, &query)) {
            ec = http::error::bad_target;
            return;
        }
        request.path = path;
        // Split first and decode after, so an encoded slash stays inside its segment: "/a%2Fb//c/"
        // gives "a/b" and "c", the empty parts being dropped.
        for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            request.segments.append(QUrl::fromPercentEncoding(segment.toLatin1()));
        request.query = QUrlQuery(query);
    }

    void on_response_impl(int, string_view, int, error_code &) override {}

    void on_field_impl(http::field name, string_view nameText, string_view value, error_code &ec) override
    {
        switch (name) {
        case http::field::content_length:
            // One plain decimal length, once: a second one, even an equal one, or a list is how
            // a request hides another from a proxy that reads the other value.
            if (m_reader.m_hasLength || value.find(',') != string_view::npos) {
                ec = http::error::bad_content_length;
                return;
            }
            m_reader.m_hasLength = true;
            break;
        case http::field::transfer_encoding:
            if (!sameText(value, "chunked")) {
                ec = http::error::bad_transfer_encoding;
                return;
            }
            break;
        // Only counted here: that Host is absent is known only at the end of the head, so
        // on_header_impl judges the count.
        case http::field::host: ++m_reader.m_hosts; break;
        case http::field::expect:
            if (sameText(value, "100-continue"))
                m_reader.m_expectsContinue = true;
            break;
        default: break;
        }
        m_reader.m_request.headers.append(qMakePair(bytes(nameText), bytes(value)));
    }

    void on_header_impl(error_code &ec) override
    {
        // The parser gives the version as major times ten plus minor: 11 is HTTP/1.1, 10 is
        // HTTP/1.0. A 1.1 request needs exactly one Host; a 1.0 request may have none, but not
        // two.
        const bool http11 = m_reader.m_version == 11;
        if ((http11 && m_reader.m_hosts != 1) || m_reader.m_hosts > 1) {
            m_reader.refuse(400, QStringLiteral("The request must name its host once (Host)"));
            ec = http::error::bad_field;
            return;
        }
        if (!http11 && chunked()) {
            ec = http::error::bad_transfer_encoding;
            return;
        }
    }

    void on_body_init_impl(const boost::optional<std::uint64_t> &length, error_code &) override
    {
        // Only a Content-Length gives a length up front; a chunked body grows as its pieces are
        // appended.
        if (length)
            m_reader.m_request.body.reserve(qsizetype(*length));
    }

    std::size_t on_body_impl(string_view body, error_code &) override
    {
        m_reader.m_request.body.append(body.data(), qsizetype(body.size()));
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t, string_view, error_code &) override {}

    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code &) override
    {
        m_reader.m_request.body.append(body.data(), qsizetype(body.size()));
        return body.size();
    }

    void on_finish_impl(error_code &) override {}

    RequestReader &m_reader;
};

RequestReader::RequestReader(qint64 maxBodyBytes, int maxHeadBytes)
    : m_maxBodyBytes(maxBodyBytes), m_maxHeadBytes(maxHeadBytes)
{
    reset();
}

RequestReader::~RequestReader() = default;

void RequestReader::reset()
{
    // A Beast parser reads a single message, so each request needs a new one. m_status and
    // m_message are left as they are: a refused reader takes no further bytes.
    m_parser = std::make_unique<Parser>(*this);
    m_request = Request();
    m_started = false;
    m_expectsContinue = false;
    m_hasLength = false;
    m_hosts = 0;
    m_version = 11;
}

bool RequestReader::headDone() const { return m_parser->is_header_done(); }

bool RequestReader::complete() const { return m_status == 0 && m_parser->is_done(); }

// Asks the current parser, so the answer has to be fetched before take() replaces it.
bool RequestReader::keepAlive() const { return m_parser->keep_alive(); }

void RequestReader::refuse(int status, QString message)
{
    // The first refusal stands: on_header_impl gives its Host message and then sets bad_field, for
    // which feed() would otherwise put the general text in its place.
    if (m_status != 0)
        return;
    m_status = status;
    m_message = std::move(message);
}

qsizetype RequestReader::feed(const char *data, qsizetype size)
{
    qsizetype used = 0;
    // Stops at the end of a request and leaves the next one's bytes alone: of 100 bytes that begin
    // with a 40-byte request, 40 are reported as used.
    while (used < size && m_status == 0 && !m_parser->is_done()) {
        m_started = true;
        error_code ec;
        used += qsizetype(m_parser->put(boost::asio::const_buffer(data + used, size_t(size - used)), ec));
        // Not a failure: the parser cannot go on with a partial element, and offering it the same
        // bytes again would change nothing, so the loop has to end here.
        if (ec == http::error::need_more)
            break;
        if (!ec)
            continue;
        if (ec == http::error::header_limit)
            refuse(431, QStringLiteral("The request headers are larger than %1 KiB").arg(m_maxHeadBytes / 1024));
        else if (ec == http::error::body_limit)
            refuse(413, QStringLiteral("The request body is larger than %1 MiB").arg(m_maxBodyBytes / (1024 * 1024)));
        else if (ec == http::error::bad_version)
            refuse(400, QStringLiteral("Only HTTP/1.1 and HTTP/1.0 are understood"));
        else if (ec == http::error::bad_content_length)
            refuse(400, QStringLiteral("The request must carry one plain Content-Length"));
        else if (ec == http::error::bad_transfer_encoding)
            refuse(400, QStringLiteral("The only transfer coding understood is chunked, alone and without Content-Length"));
        else if (ec == http::error::bad_target)
            refuse(400, QStringLiteral("The request target must be a path"));
        else
            refuse(400, QStringLiteral("The request is not valid HTTP/1.1 (%1)").arg(QString::fromStdString(ec.message())));
    }
    return used;
}

Request RequestReader::take()
{
    // Moved out before reset(), which overwrites m_request. Call this only when complete() is
    // true; earlier, a half-read request would be handed over and its parser lost.
    Request request = std::move(m_request);
    reset();
    return request;
}

} // namespace tolvar
