#pragma once

#include "http/request.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tolvar {

// Reads one HTTP/1.1 request at a time from the bytes of a connection, strictly: anything whose
// framing two readers could understand differently (a second or signed Content-Length, a
// Transfer-Encoding other than chunked, a header line without a colon, control characters, an
// unknown version, a missing or doubled Host) is refused, and so is a head over its size limit
// or a body over its limit, the latter as soon as its length is known.
class RequestReader
{
public:
    RequestReader(qint64 maxBodyBytes, int maxHeadBytes);
    ~RequestReader();
    RequestReader(const RequestReader &) = delete;
    RequestReader &operator=(const RequestReader &) = delete;

    // Consumes what it can of the bytes and returns how many it took; the rest (the start of the
    // next request, or bytes it needs more of) must be offered again, with what follows appended.
    qsizetype feed(const char *data, qsizetype size);

    bool started() const { return m_started; }   // some bytes of a request arrived
    bool headDone() const;                        // request line and headers are complete
    bool complete() const;                        // the whole request is here: take() it
    bool refused() const { return m_status != 0; }
    int refusalStatus() const { return m_status; } // 400, 413 or 431
    QString refusalMessage() const { return m_message; }

    bool expectsContinue() const { return m_expectsContinue; }
    bool keepAlive() const;
    qint64 bodyBytes() const { return m_request.body.size(); }

    // The complete request; the reader is ready for the next one afterwards.
    Request take();

private:
    class Parser;
    friend class Parser;

    void refuse(int status, QString message);
    void reset();

    qint64 m_maxBodyBytes;
    int m_maxHeadBytes;
    std::unique_ptr<Parser> m_parser;
    Request m_request;
    bool m_started = false;
    bool m_expectsContinue = false;
    bool m_hasLength = false;
    int m_hosts = 0;
    int m_version = 11;
    int m_status = 0;
    QString m_message;
};

} // namespace tolvar
