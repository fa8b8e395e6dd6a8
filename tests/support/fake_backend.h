#pragma once

#include "core/backend/json.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QUrl>
#include <QUrlQuery>

#include <deque>
#include <functional>

namespace tolvar {

// A scriptable backend on Qt HttpServer, plain HTTP on 127.0.0.1 and an ephemeral port.
// It records every request and answers with scripted replies:
//   - enqueue(): one-shot replies for a method and path, used in order;
//   - on():      the standing reply once the queue of that route is empty;
//   - handle():  a function that builds the reply from the request.
// Unscripted requests get 404 {"message": "not scripted"}.
class FakeBackend : public QAbstractHttpServer
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QString path;            // without the "/api" prefix, percent-encoding kept
        QUrlQuery query;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
        bool hasHeader(const QByteArray &name) const;
        Json json() const;                                // parsed body (throws when not JSON)
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0; // answer later, to overlap requests

        static Reply json(const Json &value, int status = 200);
        static Reply empty(int status = 200);
        static Reply text(const QByteArray &body, int status, const QByteArray &contentType = "text/plain");
        static Reply error(int status, const QString &message);
    };

    using Handler = std::function<Reply(const Request &)>;

    explicit FakeBackend(QObject *parent = nullptr);

    QUrl baseUrl() const; // http://127.0.0.1:<port>/api
    quint16 port() const { return m_port; }

    void enqueue(const QByteArray &method, const QString &path, Reply reply);
    void on(const QByteArray &method, const QString &path, Reply reply);
    void handle(const QByteArray &method, const QString &path, Handler handler);
    void reset(); // forget scripts and recorded requests

    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray &method, const QString &path) const;
    int count(const QByteArray &method, const QString &path) const;
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    using Key = QPair<QByteArray, QString>;
    QMap<Key, std::deque<Reply>> m_queues;
    QMap<Key, Reply> m_standing;
    QMap<Key, Handler> m_handlers;
    QList<Request> m_requests;
    quint16 m_port = 0;
};

} // namespace tolvar
