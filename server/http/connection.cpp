/*
 * Reads bytes from one client socket, cuts them into requests, starts those requests on the server
 * and writes the replies back in request order. Data moves from m_input through the reader into
 * m_waiting, then through dispatch() into m_finished or m_streams, and a sequence number ties each
 * reply to its turn. Replies may finish in another order, so m_nextToWrite decides which one may
 * go out. Nothing here takes a lock: workers reach the connection through calls queued on the
 * server's thread. Reading, running and writing can each trigger the others, so each has a guard
 * flag that turns a nested call into another pass of its loop.
 */
#include "http/connection.h"

#include "core/metrics.h"
#include "http/reply_stream.h"
#include "http/request_id.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <sys/socket.h>

namespace tolvar {

namespace {

// Replies written but not yet taken by the client, above which no further request is read.
constexpr qint64 kMaxUnsentBytes = 4 * 1024 * 1024;
// How long a connection that is being closed keeps swallowing what the client still sends, so
// the client reads our last reply instead of a reset.
constexpr int kLingerMs = 2000;

bool isSafeMethod(const QByteArray &method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

} // namespace

HttpServer::Connection::Connection(HttpServer &server, quint64 id, QTcpSocket *socket, bool tls)
    : QObject(&server), m_server(server), m_id(id), m_socket(socket),
      m_reader(server.m_options.maxBodyBytes, server.m_options.maxHeadBytes)
{
    // The socket is destroyed with this object. The bounded read buffer makes a paused readSome()
    // slow the client down through TCP instead of letting unread data pile up in memory.
    socket->setParent(this);
    socket->setReadBufferSize(256 * 1024);
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { onTimeout(); });
    m_pumpTimer.setSingleShot(true);
    m_pumpTimer.setInterval(10);
    QObject::connect(&m_pumpTimer, &QTimer::timeout, this, [this] { pump(); });
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { onReadable(); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this] { onWritten(); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { close(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this] { close(); });
    if (tls) {
        auto *ssl = static_cast<QSslSocket *>(socket);
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] { onWritten(); });
        QObject::connect(ssl, &QSslSocket::encrypted, this, [this] { enter(Phase::Idle); });
        // The phase is set before encryption starts, so the handshake runs under its own timeout
        // and readSome() touches no data until encrypted moves the connection to Idle.
        enter(Phase::Handshake);
        ssl->startServerEncryption();
    } else {
        enter(Phase::Idle);
    }
}

HttpServer::Connection::~Connection()
{
    // Also covers destruction that did not go through close(). A worker's job shares ownership of
    // its stream, so it may still be writing into it now.
    cancelStreams();
}

void HttpServer::Connection::finish(quint64 sequence, Response response)
{
    // The order matters: complete() gives up the running slot, run() can then start a request that
    // waited for it, and readRequests() uses the room left under the pipelining limit.
    complete(sequence, std::move(response));
    run();
    readRequests();
}

void HttpServer::Connection::pump()
{
    if (!m_closed)
        writeReady();
}

int HttpServer::Connection::held() const
{
    // A streamed reply counts as running until its worker is done and as finished until it is
    // written, so it is counted once throughout.
    return int(m_waiting.size() + m_finished.size()) + m_running;
}

qint64 HttpServer::Connection::unsentBytes() const
{
    // With TLS, bytes that have left the plain buffer may still wait in encrypted form, so both
    // buffers count as unsent.
    qint64 bytes = m_socket->bytesToWrite();
    if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
        bytes += ssl->encryptedBytesToWrite();
    return bytes;
}

void HttpServer::Connection::enter(Phase phase)
{
    // Entering the current phase again restarts its timer, and for Body also begins a new
    // measuring window.
    m_phase = phase;
    const HttpServer::Options &options = m_server.m_options;
    switch (phase) {
    case Phase::Handshake: m_timer.start(options.handshakeTimeoutMs); break;
    case Phase::Idle: m_timer.start(options.idleTimeoutMs); break;
    case Phase::Head: m_timer.start(options.headTimeoutMs); break;
    case Phase::Body:
        m_windowBodyBytes = m_reader.bodyBytes();
        m_timer.start(options.bodyWindowMs);
        break;
    case Phase::Closing: m_timer.start(kLingerMs); break;
    }
}

void HttpServer::Connection::followReader()
{
    if (m_phase == Phase::Closing || m_phase == Phase::Handshake)
        return;
    // Changing only on a real difference keeps a client from extending its head timeout by sending
    // one byte at a time.
    const Phase now = !m_reader.started() ? Phase::Idle : !m_reader.headDone() ? Phase::Head : Phase::Body;
    if (now != m_phase)
        enter(now);
}

void HttpServer::Connection::onTimeout()
{
    const HttpServer::Options &options = m_server.m_options;
    switch (m_phase) {
    case Phase::Handshake:
    case Phase::Closing: close(); return;
    case Phase::Idle:
        // Quiet, but only because a reply is still being prepared or taken.
        if (held() > 0 || unsentBytes() > 0) {
            m_timer.start(options.idleTimeoutMs);
            return;
        }
        close();
        return;
    case Phase::Head:
        if (held() > 0) { // held back by us, not by the client
            m_timer.start(options.headTimeoutMs);
            return;
        }
        refuse(408, QStringLiteral("The request headers did not arrive within %1 seconds").arg(options.headTimeoutMs / 1000));
        return;
    case Phase::Body: {
        // Progress is judged per window, not since the body began: with a minimum of 500 bytes per
        // second and a window of 10000 ms, 5000 new bytes earn another window. The qint64 cast
        // keeps the product from overflowing int.
        const qint64 arrived = m_reader.bodyBytes() - m_windowBodyBytes;
        if (held() > 0 || arrived >= qint64(options.minBodyBytesPerSecond) * options.bodyWindowMs / 1000) {
            enter(Phase::Body);
            return;
        }
        refuse(408, QStringLiteral("The request body arrived too slowly"));
        return;
    }
    }
}

void HttpServer::Connection::onReadable()
{
    if (m_phase == Phase::Closing || m_stopReading) {
        m_socket->readAll(); // what follows a refusal or a request that closes is never run
        return;
    }
    readRequests();
}

void HttpServer::Connection::onWritten()
{
    if (m_phase == Phase::Closing) {
        // Acts once, when the last reply has left our buffers. With TLS nothing is shut down here,
        // and the connection ends when the client closes or the linger timer fires.
        if (unsentBytes() == 0 && !m_shutDown) {
            m_shutDown = true;
            // Plain TCP: tell the client we are done; it closes, and we drain until then.
            if (!qobject_cast<QSslSocket *>(m_socket))
                ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        }
        return;
    }
    // Room in the socket lets a stream continue. That can close the connection, hence the check
    // before reading on, which may have been paused by too many unsent bytes.
    if (!m_streams.empty())
        writeReady();
    if (!m_closed)
        readRequests();
}

void HttpServer::Connection::readRequests()
{
    if (m_inRead) { // a reply went out while reading: read on once the outer pass is done
        m_readAgain = true;
        return;
    }
    m_inRead = true;
    do {
        m_readAgain = false;
        readSome();
    } while (m_readAgain && !m_closed);
    m_inRead = false;
}

void HttpServer::Connection::readSome()
{
    const HttpServer::Options &options = m_server.m_options;
    while (!m_closed && !m_stopReading && m_phase != Phase::Closing && m_phase != Phase::Handshake) {
        // Checked before each request, so a client that pipelines many requests or does not take
        // its replies stops being read.
        if (held() >= options.maxPipelined || unsentBytes() > kMaxUnsentBytes)
            break; // resumes when replies have gone out
        if (!m_input.isEmpty()) {
            // The reader may stop before the end of the input. What it leaves belongs to the next
            // pipelined request and stays in m_input for the next round.
            const qsizetype used = m_reader.feed(m_input.constData(), m_input.size());
            m_input.remove(0, used);
            if (m_reader.refused()) {
                refuse(m_reader.refusalStatus(), m_reader.refusalMessage());
                return;
            }
            if (m_reader.complete()) {
                queueRequest();
                continue;
            }
            // Sent once per request, and only with nothing held, because an interim reply must not
            // land among the replies to earlier requests.
            if (m_reader.headDone() && m_reader.expectsContinue() && !m_continueSent && held() == 0) {
                m_continueSent = true;
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
        }
        if (m_socket->bytesAvailable() <= 0)
            break;
        m_input.append(m_socket->read(256 * 1024));
    }
    followReader();
}

void HttpServer::Connection::queueRequest()
{
    const bool close = !m_reader.keepAlive();
    Request request = m_reader.take();
    request.requestId = requestIdFor(request.header("X-Request-Id"));
    m_continueSent = false;
    // HEAD is routed as GET, and headOnly remembers that the body must be left out of the reply.
    const bool headOnly = request.method == "HEAD";
    if (headOnly)
        request.method = "GET";
    m_waiting.push_back(Waiting{m_nextSequence++, std::move(request), headOnly, close});
    if (close) {
        // Nothing after a request that closes the connection is run.
        m_stopReading = true;
        m_input.clear();
    }
    run();
}

void HttpServer::Connection::run()
{
    // An inline answer can come back here: complete() writes, the flush reports bytesWritten, and
    // onWritten() reads and queues another request.
    if (m_inRun) {
        m_runAgain = true;
        return;
    }
    m_inRun = true;
    do {
        m_runAgain = false;
        while (!m_waiting.empty() && !m_closed) {
            const Waiting &front = m_waiting.front();
            const bool safe = isSafeMethod(front.request.method) || front.headOnly;
            // For GET, GET, POST, GET the first two start together, the POST waits until m_running
            // is 0, and the last GET waits until the POST is done. Only the front is looked at, so
            // no request overtakes an earlier one.
            if (safe ? m_runningUnsafe : m_running > 0)
                break;
            Waiting next = std::move(m_waiting.front());
            m_waiting.pop_front();
            // Counted before dispatch(), since an inline answer goes straight to complete(), which
            // counts it down again.
            ++m_running;
            m_runningUnsafe = !safe;
            std::shared_ptr<ReplyStream> stream;
            // Copied now because the request is moved into dispatch(), while a stream's head needs
            // the id later.
            QByteArray requestId = next.request.requestId;
            std::optional<Response> answered = m_server.dispatch(m_id, m_socket->peerAddress(), next.sequence,
                                                                 std::move(next.request), next.headOnly, next.close,
                                                                 &stream);
            // Registered before control returns to the event loop, so a queued pump() finds the
            // stream in place.
            if (stream)
                m_streams.emplace(next.sequence, Streaming{std::move(stream), next.headOnly, next.close, std::move(requestId)});
            if (answered)
                complete(next.sequence, std::move(*answered));
        }
    } while (m_runAgain && !m_closed);
    m_inRun = false;
}

void HttpServer::Connection::complete(quint64 sequence, Response response)
{
    --m_running;
    if (m_running == 0)
        m_runningUnsafe = false;
    m_finished.emplace(sequence, std::move(response));
    writeReady();
}

void HttpServer::Connection::refuse(int status, const QString &message)
{
    // A refusal takes the next sequence number, so replies to requests already accepted still go
    // out before it. It never ran, so it bypasses complete(), which would lower m_running wrongly.
    Response response = Response::error(status, message);
    response.headers.append(qMakePair(QByteArray("X-Request-Id"), newRequestId()));
    if (m_server.m_options.metrics)
        m_server.m_options.metrics->countRefused(status);
    response.closeConnection = true;
    m_stopReading = true;
    m_input.clear();
    m_finished.emplace(m_nextSequence++, std::move(response));
    writeReady();
}

void HttpServer::Connection::writeReady()
{
    if (m_inWrite) { // a flush came back here through bytesWritten: write on once this pass is done
        m_writeAgain = true;
        return;
    }
    m_inWrite = true;
    do {
        m_writeAgain = false;
        writeSome();
    } while (m_writeAgain && !m_closed);
    m_inWrite = false;
}

void HttpServer::Connection::writeSome()
{
    while (m_phase != Phase::Closing) {
        const auto streaming = m_streams.find(m_nextToWrite);
        const bool streamed = streaming != m_streams.end() && streaming->second.stream->started();
        // False means either that pieces are still to come or that the stream failed and closed
        // the connection, after which nothing more may be written.
        if (streamed && !writeStream(streaming->second)) {
            if (m_closed)
                return;
            break; // more to come
        }
        // A stream can be written to its end before its worker's Response is delivered. The turn
        // passes on only once that has arrived, as it says whether to close.
        const auto it = m_finished.find(m_nextToWrite);
        if (it == m_finished.end())
            break;
        const bool close = it->second.closeConnection;
        // For a streamed reply the head and body are already out, so the Response is not
        // serialized.
        if (!streamed)
            m_socket->write(it->second.serialize());
        if (streaming != m_streams.end())
            m_streams.erase(streaming);
        m_finished.erase(it);
        ++m_nextToWrite;
        if (close) {
            // Closing is entered before the flush, so signals raised by it take the closing path.
            // onWritten() is then called directly, in case the buffers are already empty and no
            // further signal comes.
            enter(Phase::Closing);
            flush();
            onWritten();
            return;
        }
    }
    flush();
    followReader();
}

bool HttpServer::Connection::writeStream(Streaming &streaming)
{
    if (!streaming.headWritten) {
        Response head;
        head.closeConnection = streaming.close;
        head.contentType = streaming.stream->contentType();
        head.headers = streaming.stream->headers();
        head.headers.append(qMakePair(QByteArray("X-Request-Id"), streaming.requestId));
        m_socket->write(head.serializeChunkedHead());
        streaming.headWritten = true;
    }
    // The bound is tested before each piece, so the last one may go past it. A HEAD reply takes
    // its pieces without writing them, which lets the worker finish.
    while (unsentBytes() < kStreamBound) {
        const QByteArray piece = streaming.stream->take();
        if (piece.isEmpty())
            break;
        if (streaming.headOnly)
            continue;
        // Chunk sizes are hexadecimal: a piece of 1000 bytes is announced as 3e8. An empty piece
        // is never written, as a chunk of size 0 would end the body.
        m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n");
        m_socket->write(piece);
        m_socket->write("\r\n", 2);
    }
    switch (streaming.stream->end()) {
    case ReplyStream::End::Open:
        flush();
        // Full: bytesWritten does not always come back once a write in its own handler has
        // filled the socket, so look again shortly as well.
        if (unsentBytes() >= kStreamBound && !m_pumpTimer.isActive())
            m_pumpTimer.start();
        return false;
    case ReplyStream::End::Failed: close(); return false;
    case ReplyStream::End::Complete: break;
    }
    // This can be reached again while the worker's Response is on its way, and tailWritten keeps
    // the end marker from going out twice.
    if (!streaming.tailWritten) {
        if (!streaming.headOnly)
            m_socket->write("0\r\n\r\n", 5);
        streaming.tailWritten = true;
    }
    return true;
}

void HttpServer::Connection::cancelStreams()
{
    for (auto &[sequence, streaming] : m_streams)
        streaming.stream->cancel();
}

void HttpServer::Connection::flush()
{
    if (unsentBytes() > 0)
        m_socket->flush();
}

void HttpServer::Connection::close()
{
    if (m_closed)
        return;
    // Set first, because abort() can emit disconnected and call close() again. Erasing the map
    // entry makes late replies and pump calls find nothing, and deleteLater() keeps the object
    // alive for callers still on the stack.
    m_closed = true;
    cancelStreams();
    m_timer.stop();
    m_pumpTimer.stop();
    m_server.m_connections.erase(m_id);
    --m_server.m_load;
    m_socket->abort();
    deleteLater();
}

} // namespace tolvar
