#pragma once

// One connection of an HttpServer; only the server's own files include this.

#include "http/http_server.h"
#include "http/request_reader.h"

#include <QTimer>

#include <deque>
#include <map>
#include <memory>

class QTcpSocket;

namespace tolvar {

// A long reply's pieces held for its connection, and its bytes in the socket's buffer: each at
// most about this much, however long the list.
inline constexpr qint64 kStreamBound = 1024 * 1024;

// One client connection: reads its requests strictly, runs them (in parallel only while all of
// them are safe methods, otherwise one after another in their order), writes the replies in the
// order of the requests, and closes it when the client is too slow or asks for it. Short reads
// are answered during run() itself, so the calls below guard against coming back into
// themselves through a reply that is written at once.
class HttpServer::Connection : public QObject
{
public:
    Connection(HttpServer &server, quint64 id, QTcpSocket *socket, bool tls);
    ~Connection() override;

    // A reply from a worker.
    void finish(quint64 sequence, Response response);
    // More of a streamed reply is waiting.
    void pump();
    // Readers still writing a reply for this connection stop at their next piece.
    void cancelStreams();

private:
    enum class Phase { Handshake, Idle, Head, Body, Closing };

    struct Waiting
    {
        quint64 sequence;
        Request request;
        bool headOnly;
        bool close;
    };

    // A reply that may go out in pieces while its worker still reads.
    struct Streaming
    {
        std::shared_ptr<ReplyStream> stream;
        bool headOnly;
        bool close;
        QByteArray requestId;
        bool headWritten = false;
        bool tailWritten = false;
    };

    int held() const;
    qint64 unsentBytes() const;
    void enter(Phase phase);

    // The phase that follows from where the reader stands; timers run on only while it stays.
    void followReader();
    void onTimeout();
    void onReadable();
    void onWritten();

    // Reads and queues as many requests as the limits allow.
    void readRequests();
    void readSome();
    void queueRequest();

    // Starts waiting requests: safe ones side by side, any other one alone.
    void run();

    // A request is done: its reply goes out as soon as those before it have.
    void complete(quint64 sequence, Response response);

    void refuse(int status, const QString &message);
    void writeReady();
    void writeSome();

    // Writes what has arrived of a streamed reply, as far as the socket's buffer allows; true
    // once all of it is written. A reply that failed after its start closes the connection: the
    // client sees a broken reply, never a short list.
    bool writeStream(Streaming &streaming);

    // Replies go out now rather than on the next turn of the event loop (and with TLS, a turn
    // later still): a turn costs a wake-up and a pass over all sockets, and the client waits.
    void flush();

    void close();

    HttpServer &m_server;
    quint64 m_id;
    QTcpSocket *m_socket;
    RequestReader m_reader;
    QByteArray m_input; // read from the socket, not yet taken by the reader
    QTimer m_timer;
    QTimer m_pumpTimer;
    Phase m_phase = Phase::Idle;
    qint64 m_windowBodyBytes = 0;
    bool m_continueSent = false;
    bool m_stopReading = false;
    bool m_shutDown = false;
    bool m_closed = false;
    bool m_inRead = false;
    bool m_readAgain = false;
    bool m_inRun = false;
    bool m_runAgain = false;
    bool m_inWrite = false;
    bool m_writeAgain = false;
    std::deque<Waiting> m_waiting;
    int m_running = 0;
    bool m_runningUnsafe = false;
    quint64 m_nextSequence = 0;
    quint64 m_nextToWrite = 0;
    std::map<quint64, Response> m_finished;
    std::map<quint64, Streaming> m_streams;
};

} // namespace tolvar
