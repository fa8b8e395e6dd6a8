#pragma once

#include "core/backend/json.h"
#include "core/timetracking/work_log.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tolvar {

class TokenStorage;

// The one client through which the application talks to its backend: HTTPS, JSON bodies,
// bearer tokens, one refresh and one retry after a 401. Every asynchronous operation
// completes on the thread of the event loop.
//
// Errors: ApiException for an error status; TransportError when there is no answer;
// FormatError for a success body that is not JSON; TypeError for a reply of the wrong shape.
class ApiClient : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    static ApiClient &instance();

    // The product identifier sent with the password-reset request and the update query.
    static inline const QString productId = QStringLiteral("tolvar_hours_business");

    // --- configuration (set by start-up before the first request) ---
    static QUrl defaultBaseUrl();
    void setBaseUrl(const QUrl &baseUrl);
    QUrl baseUrl() const { return m_baseUrl; }
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates);
    void setTokenStorage(std::shared_ptr<TokenStorage> storage);
    TokenStorage *tokenStorage() const { return m_storage.get(); }

    // --- tokens ---
    std::optional<QString> accessToken() const { return m_accessToken; }
    std::optional<QString> refreshToken() const { return m_refreshToken; }
    bool hasAccessToken() const { return m_accessToken.has_value(); }

    // A stored token that could not travel in a header (a control character) counts as no
    // session at all.
    QCoro::Task<> loadTokens();
    // Refuses tokens with a control character (TypeError); nothing is kept then.
    QCoro::Task<> _saveTokens(QString access, QString refresh);
    QCoro::Task<> clearTokens();
    // False for a token with a control character (CR, LF, NUL …), which would break out of
    // the Authorization header.
    static bool isUsableToken(const QString &token);

    // One slot; a later registration replaces the earlier one.
    void setSessionExpiredCallback(std::function<void()> callback);

    // --- transport ---
    QUrl _u(const QString &path, const std::optional<Json> &query = std::nullopt) const;
    Headers _headers(bool auth) const;
    // The one way a request is made: `url` with the headers of _headers(auth) and, for
    // https, the TLS settings of sslConfiguration().
    QNetworkRequest _buildRequest(const QUrl &url, bool auth) const;
    // How far a long transfer is: bytes done and the total, -1 while the total is unknown (a
    // list the server sends as it reads it). A request with a body counts its upload and the
    // reply, the reply taken to be as large as the body until its size is known.
    using Progress = std::function<void(qint64 done, qint64 total)>;
    QCoro::Task<std::optional<Json>> _request(QString method, QString path, bool auth,
                                              std::optional<Json> body = std::nullopt,
                                              std::optional<Json> query = std::nullopt,
                                              bool retried = false, Progress progress = {});
    // An answer as it arrived, after one token refresh and retry where a 401 calls for it.
    struct Answer
    {
        int status = 0;
        QByteArray body;              // may lie in bodyOwner's buffer, not copied
        QSharedPointer<char> bodyOwner; // the network thread's buffer, when the body arrived in one
        QByteArray contentType;
    };
    // `saveKey`: the Idempotency-Key of a create, sent again on the retry after a 401.
    QCoro::Task<Answer> _exchange(QString method, QString path, bool auth, std::optional<Json> body = std::nullopt,
                                  std::optional<Json> query = std::nullopt, bool retried = false,
                                  QByteArray saveKey = {}, Progress progress = {});
    // A POST that creates a record, sent with an Idempotency-Key: a fresh key for each save, and
    // the same key again when the same save (same path, same body) goes out after an earlier
    // try of it got no clear answer (no connection, a cut-off reply, 409 or 5xx). The backend
    // then answers with the record the lost try stored instead of storing a second one.
    QCoro::Task<std::optional<Json>> _create(QString path, Json body, Progress progress = {});
    // The key the next create of `path` with `body` goes out with.
    QByteArray _saveKeyFor(const QString &path, const Json &body) const;
    static std::optional<Json> _decode(int status, QByteArray body, const QByteArray &contentType);
    // A work-log list answer as compact records; the same errors as _decode and
    // requireListOfObjects.
    static WorkLogList _decodeWorkLogs(int status, QByteArray body, const QByteArray &contentType);
    QCoro::Task<bool> _tryRefresh();
    // After a 401 that no refresh could mend: the tokens go and the session-expired callback runs.
    QCoro::Task<> _endSession();

    QCoro::Task<std::optional<Json>> get(QString path, bool auth = true,
                                         std::optional<Json> query = std::nullopt);
    QCoro::Task<std::optional<Json>> post(QString path, Json body, bool auth = true);
    QCoro::Task<std::optional<Json>> put(QString path, Json body);
    QCoro::Task<std::optional<Json>> patch(QString path, Json body);
    QCoro::Task<std::optional<Json>> del(QString path);

    // --- account operations ---
    QCoro::Task<Json> login(QString email, QString password);           // the "user" object
    QCoro::Task<Json> registerAccount(QString email, QString password); // the "user" object
    QCoro::Task<> logout();                                             // never fails
    QCoro::Task<std::optional<Json>> me();                              // none on any failure
    // The same request, with its failure passed on (for telling an unreachable server from an
    // ended session); none without an access token or for a reply that is not an object.
    QCoro::Task<std::optional<Json>> fetchMe();
    QCoro::Task<std::optional<Json>> resendVerification(QString email);
    QCoro::Task<std::optional<Json>> requestPasswordReset(QString email);
    QCoro::Task<std::optional<Json>> confirmPasswordReset(QString token, QString newPassword);
    // Deletes the signed-in account and everything stored in it, after the server has checked
    // the password. A wrong password is an ApiException (401) that leaves the session alone.
    QCoro::Task<> deleteAccount(QString password);

    // --- data operations ---
    QCoro::Task<std::optional<Json>> getProfile();
    QCoro::Task<Json> updateProfile(Json fields);

    QCoro::Task<WorkLogList> getWorkLogs(Progress progress = {});
    QCoro::Task<Json> createWorkLog(Json record);
    // Many at once, stored all or none (POST /work-logs/batch {"logs": [...]}); the stored
    // records in the order sent.
    QCoro::Task<JsonList> createWorkLogs(JsonList records, Progress progress = {});
    QCoro::Task<Json> updateWorkLog(QString id, Json record);
    QCoro::Task<std::optional<Json>> deleteWorkLog(QString id);

    // The lists come without image bodies ("images=omit"): "has_logo" / "has_receipt" stand
    // in place of "logo" / "receipt_url"; the one record brings its image.
    QCoro::Task<JsonList> getClients(Progress progress = {});
    QCoro::Task<Json> getClient(QString id);
    QCoro::Task<Json> createClient(Json fields);
    QCoro::Task<Json> updateClient(QString id, Json fields);
    QCoro::Task<std::optional<Json>> deleteClient(QString id);

    QCoro::Task<JsonList> getExpenses(Progress progress = {});
    QCoro::Task<Json> getExpense(QString id);
    QCoro::Task<Json> createExpense(Json fields);
    QCoro::Task<std::optional<Json>> deleteExpense(QString id);

    QCoro::Task<JsonList> getInvoices(Progress progress = {});
    QCoro::Task<Json> getInvoice(QString id);
    QCoro::Task<Json> createInvoice(Json fields);
    QCoro::Task<std::optional<Json>> deleteInvoice(QString id);
    QCoro::Task<Json> updateInvoiceStatus(QString id);

    QCoro::Task<JsonList> getEstimates();

    // The whole account as one ZIP archive (GET /account/export), written into `path` as it
    // arrives: under a temporary name first, renamed to `path` only once the archive is
    // complete, so a failed download never leaves a file there. `progress` receives the bytes
    // so far and the total (-1 while the server does not announce it). Returns the archive's size.
    QCoro::Task<qint64> downloadAccountArchive(QString path, Progress progress, bool retried = false);

    QCoro::Task<std::optional<Json>> createSupportTicket(std::optional<QString> email, QString message,
                                                        QString name);
    QCoro::Task<std::optional<Json>> getLatestUpdate();

    // Reply-shape checks shared by the operations above; they throw TypeError.
    static Json requireObject(const std::optional<Json> &reply, const char *operation);
    static std::optional<Json> objectOrNone(const std::optional<Json> &reply, const char *operation);
    static JsonList requireListOfObjects(std::optional<Json> reply, const char *operation);

    // A record identifier as one path segment ("a/b" becomes "a%2Fb"); "", "." and ".."
    // throw std::invalid_argument.
    static QString pathSegment(const QString &id);

    QNetworkAccessManager &network() { return m_network; }
    // The TLS settings every request uses (system CAs plus the extra CA file).
    QSslConfiguration sslConfiguration() const;

Q_SIGNALS:
    // Internal: the shared refresh attempt has ended.
    void refreshDone(bool ok);

private:
    ApiClient();
    QCoro::Task<Json> storeSessionReply(std::optional<Json> reply);

    QNetworkAccessManager m_network;
    QUrl m_baseUrl;
    QList<QSslCertificate> m_extraCa;
    std::shared_ptr<TokenStorage> m_storage;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    std::function<void()> m_sessionExpired;
    bool m_refreshing = false;
    // Saves whose last try ended without a clear answer, newest last: what was sent (a hash of
    // path and body) and the key it went with.
    struct UnsettledSave
    {
        QByteArray fingerprint;
        QByteArray key;
    };
    QList<UnsettledSave> m_unsettledSaves;
};

} // namespace tolvar
