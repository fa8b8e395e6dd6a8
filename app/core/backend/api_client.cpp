#include "core/backend/api_client.h"

#include "core/backend/api_exception.h"
#include "core/platform/memory_policy.h"
#include "core/platform/token_storage.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDebug>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace tolvar {

namespace {

// Success bodies at least this long are parsed on a worker thread.
constexpr qsizetype kParseOffThreadBytes = 256 * 1024;

const QString kAccessKey = QStringLiteral("tolvar_access_token");
const QString kRefreshKey = QStringLiteral("tolvar_refresh_token");

// Saves remembered for a retry with their key; a user does not leave more than a few behind.
constexpr qsizetype kMaxUnsettledSaves = 32;

QByteArray saveFingerprint(const QString &path, const Json &body)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(path.toUtf8());
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(TolvarJson::dump(body));
    return hash.result();
}

// Whether the backend may have stored a create although this answer does not say so: a proxy
// that lost the instance (502, 503, 504), a server failure, or the same key still running (409).
bool leavesSaveUnsettled(int status) { return status == 409 || status >= 500; }

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// The charset parameter of a Content-Type value, lower-cased; empty when none.
QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.toLower().startsWith("charset=")) {
            QByteArray value = item.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value.toLower();
        }
    }
    return {};
}

QByteArray mediaTypeOf(const QByteArray &contentType)
{
    return contentType.split(';').value(0).trimmed().toLower();
}

// The body as text: UTF-8 for application/json without a charset, the named charset when
// known, Latin-1 otherwise.
QString bodyText(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    if (charset.isEmpty()) {
        if (mediaTypeOf(contentType) == "application/json")
            return QString::fromUtf8(body);
        return QString::fromLatin1(body);
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        return QString::fromLatin1(body);
    return decoder.decode(body);
}

// True when bodyText reads the body as UTF-8, byte for byte.
bool isUtf8Body(const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    if (charset.isEmpty())
        return mediaTypeOf(contentType) == "application/json";
    return charset == "utf-8" || charset == "utf8";
}

QString describe(const char *operation) { return QString::fromLatin1(operation); }

// Qt's HTTP layer sometimes ends a reply whose connection closed early as if it were
// complete, without an error; the announced length tells. (A reply Qt unpacks loses its
// Content-Length, so only the bytes as sent are ever compared.)
bool isShorterThanAnnounced(const QNetworkReply &reply, qsizetype received)
{
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    bool ok = false;
    const qint64 announced = reply.rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok && announced != received;
}

// A failure of the transfer itself (connection lost mid-body, TLS, a broken chunked body) as
// opposed to an error status, which Qt reports in the same field.
bool isTransferError(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::NoError)
        return false;
    if (error < QNetworkReply::ContentAccessDenied)
        return true; // connection, TLS, timeout, proxy
    // ProtocolInvalidOperationError stands for the statuses 400 and 418, the content and
    // server errors for the others: those are answers, decoded below.
    return error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// Replies with a length up to this land in one buffer that the network thread fills, so this
// thread never copies a long body.
constexpr qint64 kDownloadBufferBytes = qint64(1) << 30;

// The body of a finished reply: the network thread's buffer as it is when there is one, else
// what the reply holds.
void takeBody(QNetworkReply &reply, ApiClient::Answer &answer)
{
    const QVariant buffer = reply.attribute(QNetworkRequest::DownloadBufferAttribute);
    if (buffer.isValid()) {
        answer.bodyOwner = buffer.value<QSharedPointer<char>>();
        if (answer.bodyOwner) {
            answer.body = QByteArray::fromRawData(answer.bodyOwner.data(), qsizetype(reply.bytesAvailable()));
            return;
        }
    }
    answer.body = reply.readAll();
}

// The body as a text of its own, with room behind it for the work-log reader, which then reads
// it in place.
QByteArray ownedCopy(ApiClient::Answer &answer)
{
    QByteArray bytes;
    bytes.reserve(answer.body.size() + WorkLogList::readPadding);
    prefaultForWriting(bytes.data(), size_t(bytes.capacity()));
    bytes.append(answer.body);
    answer.body.clear();
    answer.bodyOwner.reset();
    return bytes;
}

template<typename T>
struct Decoded
{
    std::optional<T> value;
    std::exception_ptr error;
};

// Kept out of the coroutine on purpose: a lambda built inside a co_await expression is
// destroyed twice by this compiler. The result travels behind a pointer: awaiting a future
// copies its value, and a copy of a long list's JSON would be made on the UI thread.
template<typename T>
QFuture<std::shared_ptr<Decoded<T>>> decodeOnWorker(T (*decode)(int, QByteArray, const QByteArray &),
                                                    ApiClient::Answer answer)
{
    return QtConcurrent::run([decode, answer = std::move(answer)]() mutable {
        auto out = std::make_shared<Decoded<T>>();
        try {
            out->value = decode(answer.status, ownedCopy(answer), answer.contentType);
        } catch (...) {
            out->error = std::current_exception();
        }
        return out;
    });
}

// An answer decoded; a long one (tens of thousands of work logs) on a worker thread, so the
// window does not stall while it is put together and read, handed back here.
template<typename T>
QCoro::Task<T> decoded(T (*decode)(int, QByteArray, const QByteArray &), ApiClient::Answer answer)
{
    if (answer.status >= 200 && answer.status <= 299 && answer.body.size() >= kParseOffThreadBytes) {
        QFuture<std::shared_ptr<Decoded<T>>> decoding = decodeOnWorker(decode, std::move(answer));
        const std::shared_ptr<Decoded<T>> result = co_await decoding;
        if (result->error)
            std::rethrow_exception(result->error);
        co_return std::move(*result->value);
    }
    co_return decode(answer.status, ownedCopy(answer), answer.contentType);
}

} // namespace

ApiClient &ApiClient::instance()
{
    static ApiClient *client = new ApiClient(); // lives for the whole process
    return *client;
}

ApiClient::ApiClient() : m_baseUrl(defaultBaseUrl())
{
    // A redirect is an answer outside 2xx like any other; following it would also carry the
    // bearer token to wherever the redirect points.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QUrl ApiClient::defaultBaseUrl() { return QUrl(QStringLiteral("https://localhost:8443/api")); }

void ApiClient::setBaseUrl(const QUrl &baseUrl)
{
    QUrl url = baseUrl;
    // Paths are appended directly; a trailing slash would double it.
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path);
    m_baseUrl = url;
}

void ApiClient::setExtraCaCertificates(const QList<QSslCertificate> &certificates) { m_extraCa = certificates; }

void ApiClient::setTokenStorage(std::shared_ptr<TokenStorage> storage) { m_storage = std::move(storage); }

void ApiClient::setSessionExpiredCallback(std::function<void()> callback) { m_sessionExpired = std::move(callback); }

QSslConfiguration ApiClient::sslConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!m_extraCa.isEmpty())
        config.addCaCertificates(m_extraCa);
    return config;
}

// ---------------------------------------------------------------- tokens

QCoro::Task<> ApiClient::loadTokens()
{
    if (!m_storage)
        co_return;
    // Both entries are read even when the first fails: reading is also what clears copies an
    // older version left in the clear. Both or neither are kept: a half-read session would
    // send one token with the other's partner.
    std::optional<QString> access;
    std::optional<QString> refresh;
    std::exception_ptr failure;
    try {
        access = co_await m_storage->read(kAccessKey);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        refresh = co_await m_storage->read(kRefreshKey);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    if ((access && !isUsableToken(*access)) || (refresh && !isUsableToken(*refresh))) {
        // Such a value would end the Authorization header early; the user signs in again.
        qWarning().noquote() << "The stored session holds an unusable token; signing in again";
        access.reset();
        refresh.reset();
    }
    m_accessToken = std::move(access);
    m_refreshToken = std::move(refresh);
}

bool ApiClient::isUsableToken(const QString &token)
{
    for (const QChar c : token) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QCoro::Task<> ApiClient::_saveTokens(QString access, QString refresh)
{
    // Every new session passes here (sign-in, registration, refresh): a token with a control
    // character could carry a header of its own, so such a reply counts as a failed one.
    if (!isUsableToken(access) || !isUsableToken(refresh))
        throw TypeError(QStringLiteral("The reply carries an unusable session token"));
    m_accessToken = access;
    m_refreshToken = refresh;
    if (!m_storage)
        co_return;
    try {
        co_await m_storage->write(kAccessKey, access);
        co_await m_storage->write(kRefreshKey, refresh);
    } catch (...) {
        // A session that could not be stored is not kept either: the caller is told it failed,
        // so nothing may go on sending its bearer token in the background.
        if (m_accessToken == access && m_refreshToken == refresh) {
            m_accessToken.reset();
            m_refreshToken.reset();
        }
        throw;
    }
}

QCoro::Task<> ApiClient::clearTokens()
{
    m_accessToken.reset();
    m_refreshToken.reset();
    // The next account's saves are its own.
    m_unsettledSaves.clear();
    if (!m_storage)
        co_return;
    // The refresh token is removed even when removing the access token failed;
    // the first failure is reported afterwards.
    std::exception_ptr failure;
    try {
        co_await m_storage->remove(kAccessKey);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await m_storage->remove(kRefreshKey);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- transport

QUrl ApiClient::_u(const QString &path, const std::optional<Json> &query) const
{
    QUrl url(m_baseUrl.toString(QUrl::FullyEncoded) + path, QUrl::TolerantMode);
    if (query && query->is_object()) {
        QByteArray encoded;
        for (auto it = query->begin(); it != query->end(); ++it) {
            if (!encoded.isEmpty())
                encoded += '&';
            encoded += QUrl::toPercentEncoding(QString::fromStdString(it.key()));
            encoded += '=';
            encoded += QUrl::toPercentEncoding(TolvarJson::textForm(it.value()));
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    } else {
        url.setQuery(QString());
    }
    return url;
}

ApiClient::Headers ApiClient::_headers(bool auth) const
{
    Headers headers;
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    if (auth && m_accessToken)
        headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + m_accessToken->toUtf8()));
    return headers;
}

QNetworkRequest ApiClient::_buildRequest(const QUrl &url, bool auth) const
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : _headers(auth))
        request.setRawHeader(name, value);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(sslConfiguration());
    return request;
}

QCoro::Task<std::optional<Json>> ApiClient::_request(QString method, QString path, bool auth,
                                                     std::optional<Json> body, std::optional<Json> query,
                                                     bool retried, Progress progress)
{
    Answer answer = co_await _exchange(std::move(method), std::move(path), auth, std::move(body), std::move(query),
                                       retried, {}, std::move(progress));
    co_return co_await decoded(&ApiClient::_decode, std::move(answer));
}

QCoro::Task<ApiClient::Answer> ApiClient::_exchange(QString method, QString path, bool auth,
                                                    std::optional<Json> body, std::optional<Json> query,
                                                    bool retried, QByteArray saveKey, Progress progress)
{
    const QByteArray verb = method.toLatin1();
    if (verb != "GET" && verb != "POST" && verb != "PUT" && verb != "PATCH" && verb != "DELETE")
        throw std::invalid_argument("unknown method " + method.toStdString());

    QNetworkRequest request = _buildRequest(_u(path, query), auth);
    request.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute, kDownloadBufferBytes);
    if (!saveKey.isEmpty())
        request.setRawHeader("Idempotency-Key", saveKey);
    const std::optional<QString> sentToken = auth ? m_accessToken : std::nullopt;

    const QByteArray data = body ? TolvarJson::dump(*body) : QByteArray();
    QNetworkReply *raw = nullptr;
    if (verb == "GET")
        raw = m_network.get(request);
    else if (verb == "POST")
        raw = m_network.post(request, data);
    else if (verb == "PUT")
        raw = m_network.put(request, data);
    else if (verb == "DELETE" && !body)
        raw = m_network.deleteResource(request);
    else
        raw = m_network.sendCustomRequest(request, verb, data);
    ReplyPtr reply(raw);
    // The reply outlives this call (it is deleted later): nothing of it may call back in here after.
    QMetaObject::Connection uploaded;
    QMetaObject::Connection downloaded;
    if (progress) {
        const qint64 sent = data.size();
        if (sent > 0)
            uploaded = QObject::connect(raw, &QNetworkReply::uploadProgress, this,
                                        [&progress, sent](qint64 done, qint64) { progress(done, 2 * sent); });
        downloaded = QObject::connect(raw, &QNetworkReply::downloadProgress, this, [&progress, sent](qint64 done, qint64 total) {
            progress(sent + done, total > 0 ? sent + total : -1);
        });
    }

    co_await qCoro(reply.get()).waitForFinished();
    QObject::disconnect(uploaded);
    QObject::disconnect(downloaded);

    // A reply cut off mid-body still carries its status; what arrived is not the answer.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid() || isTransferError(reply->error()))
        throw TransportError(reply->errorString(), int(reply->error()));
    const int status = statusAttribute.toInt();
    Answer answer{status, {}, {}, reply->rawHeader("Content-Type")};
    takeBody(*reply, answer);
    if (isShorterThanAnnounced(*reply, answer.body.size()))
        throw TransportError(QStringLiteral("The connection closed before the whole reply from %1 arrived")
                                 .arg(reply->url().toDisplayString(QUrl::RemoveQuery)),
                             int(QNetworkReply::RemoteHostClosedError));
    reply.reset();

    if (status == 401 && auth && !retried) {
        // A refresh that another request finished meanwhile already gave a new token.
        const bool replacedMeanwhile = m_accessToken && sentToken != m_accessToken;
        if (replacedMeanwhile || co_await _tryRefresh())
            co_return co_await _exchange(method, path, auth, std::move(body), std::move(query), true, saveKey,
                                         std::move(progress));
        co_await _endSession();
    }
    co_return answer;
}

QByteArray ApiClient::_saveKeyFor(const QString &path, const Json &body) const
{
    const QByteArray fingerprint = saveFingerprint(path, body);
    for (const UnsettledSave &save : m_unsettledSaves) {
        if (save.fingerprint == fingerprint)
            return save.key;
    }
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QCoro::Task<std::optional<Json>> ApiClient::_create(QString path, Json body, Progress progress)
{
    const QByteArray fingerprint = saveFingerprint(path, body);
    const QByteArray key = _saveKeyFor(path, body);
    // While this try runs, a second press of SAVE is a second save with a key of its own.
    m_unsettledSaves.removeIf([&](const UnsettledSave &save) { return save.fingerprint == fingerprint; });
    const auto remember = [this, &fingerprint, &key] {
        m_unsettledSaves.removeIf([&](const UnsettledSave &save) { return save.fingerprint == fingerprint; });
        m_unsettledSaves.append(UnsettledSave{fingerprint, key});
        while (m_unsettledSaves.size() > kMaxUnsettledSaves)
            m_unsettledSaves.removeFirst();
    };
    Answer answer;
    try {
        answer = co_await _exchange(QStringLiteral("POST"), path, true, std::move(body), std::nullopt, false, key,
                                    std::move(progress));
    } catch (const TransportError &) {
        remember();
        throw;
    }
    if (leavesSaveUnsettled(answer.status))
        remember();
    co_return co_await decoded(&ApiClient::_decode, std::move(answer));
}

QCoro::Task<> ApiClient::_endSession()
{
    // The session has ended in memory even when the keyring refuses the removal, so the
    // application returns to the sign-in screen before a storage error is passed on.
    std::exception_ptr storageFailure;
    try {
        co_await clearTokens();
    } catch (...) {
        storageFailure = std::current_exception();
    }
    if (m_sessionExpired)
        m_sessionExpired();
    if (storageFailure)
        std::rethrow_exception(storageFailure);
}

std::optional<Json> ApiClient::_decode(int status, QByteArray body, const QByteArray &contentType)
{
    if (status < 200 || status > 299) {
        QString message = QStringLiteral("HTTP %1").arg(status);
        const QByteArray utf8 = bodyText(body, contentType).toUtf8();
        const Json parsed =
            TolvarJson::tryParse(std::string_view(utf8.constData(), size_t(utf8.size()))).value_or(Json());
        if (parsed.is_object()) {
            const Json *chosen = TolvarJson::member(parsed, "message");
            if (!chosen)
                chosen = TolvarJson::member(parsed, "error");
            if (chosen && chosen->is_string())
                message = QString::fromStdString(chosen->get<std::string>());
        }
        throw ApiException(message, status);
    }
    const QString text = bodyText(body, contentType);
    if (text.isEmpty())
        return std::nullopt;
    return TolvarJson::parse(text.toUtf8());
}

QCoro::Task<bool> ApiClient::_tryRefresh()
{
    // Requests that fail together share one attempt: a refresh token is good for one use.
    if (m_refreshing)
        co_return co_await qCoro(this, &ApiClient::refreshDone);
    if (!m_refreshToken)
        co_return false;

    m_refreshing = true;
    bool ok = false;
    try {
        const QNetworkRequest request = _buildRequest(_u(QStringLiteral("/auth/refresh")), false);
        Json body = Json::object();
        body["refreshToken"] = TolvarJson::text(*m_refreshToken);
        ReplyPtr reply(m_network.post(request, TolvarJson::dump(body)));
        co_await qCoro(reply.get()).waitForFinished();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QByteArray bytes = reply->readAll();
        if (status.isValid() && status.toInt() == 200 && !isTransferError(reply->error())
            && !isShorterThanAnnounced(*reply, bytes.size())) {
            const Json parsed =
                TolvarJson::tryParse(std::string_view(bytes.constData(), size_t(bytes.size()))).value_or(Json());
            const Json *access = TolvarJson::member(parsed, "accessToken");
            const Json *refresh = TolvarJson::member(parsed, "refreshToken");
            if (access && refresh && access->is_string() && refresh->is_string()) {
                co_await _saveTokens(QString::fromStdString(access->get<std::string>()),
                                     QString::fromStdString(refresh->get<std::string>()));
                ok = true;
            }
        }
    } catch (...) {
        ok = false;
    }
    m_refreshing = false;
    Q_EMIT refreshDone(ok);
    co_return ok;
}

QCoro::Task<std::optional<Json>> ApiClient::get(QString path, bool auth, std::optional<Json> query)
{
    co_return co_await _request(QStringLiteral("GET"), std::move(path), auth, std::nullopt, std::move(query));
}

QCoro::Task<std::optional<Json>> ApiClient::post(QString path, Json body, bool auth)
{
    co_return co_await _request(QStringLiteral("POST"), std::move(path), auth, std::move(body));
}

QCoro::Task<std::optional<Json>> ApiClient::put(QString path, Json body)
{
    co_return co_await _request(QStringLiteral("PUT"), std::move(path), true, std::move(body));
}

QCoro::Task<std::optional<Json>> ApiClient::patch(QString path, Json body)
{
    co_return co_await _request(QStringLiteral("PATCH"), std::move(path), true, std::move(body));
}

QCoro::Task<std::optional<Json>> ApiClient::del(QString path)
{
    co_return co_await _request(QStringLiteral("DELETE"), std::move(path), true);
}

// ---------------------------------------------------------------- reply shapes

Json ApiClient::requireObject(const std::optional<Json> &reply, const char *operation)
{
    if (!reply || !reply->is_object())
        throw TypeError(QStringLiteral("%1: expected an object in the reply").arg(describe(operation)));
    return *reply;
}

std::optional<Json> ApiClient::objectOrNone(const std::optional<Json> &reply, const char *operation)
{
    if (!reply)
        return std::nullopt;
    return requireObject(reply, operation);
}

JsonList ApiClient::requireListOfObjects(std::optional<Json> reply, const char *operation)
{
    if (!reply || !reply->is_array())
        throw TypeError(QStringLiteral("%1: expected a list in the reply").arg(describe(operation)));
    JsonList list;
    list.reserve(reply->size());
    for (auto &element : *reply) {
        if (!element.is_object())
            throw TypeError(QStringLiteral("%1: expected a list of objects in the reply").arg(describe(operation)));
        list.push_back(std::move(element));
    }
    return list;
}

QString ApiClient::pathSegment(const QString &id)
{
    // "", "." and ".." cannot name a record: they would address the collection or its parent.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw std::invalid_argument("invalid record identifier \"" + id.toStdString() + "\"");
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// ---------------------------------------------------------------- account operations

QCoro::Task<Json> ApiClient::storeSessionReply(std::optional<Json> reply)
{
    const Json object = requireObject(reply, "session reply");
    const Json *access = TolvarJson::member(object, "accessToken");
    const Json *refresh = TolvarJson::member(object, "refreshToken");
    if (!access || !access->is_string() || !refresh || !refresh->is_string())
        throw TypeError(QStringLiteral("The reply carries no session tokens"));
    co_await _saveTokens(QString::fromStdString(access->get<std::string>()),
                         QString::fromStdString(refresh->get<std::string>()));
    const auto user = object.find("user");
    if (user == object.end() || !user->is_object())
        throw TypeError(QStringLiteral("The reply carries no user record"));
    co_return *user;
}

QCoro::Task<Json> ApiClient::login(QString email, QString password)
{
    Json body = Json::object();
    body["email"] = TolvarJson::text(email);
    body["password"] = TolvarJson::text(password);
    body["deviceId"] = nullptr;
    co_return co_await storeSessionReply(co_await post(QStringLiteral("/auth/login"), std::move(body), false));
}

QCoro::Task<Json> ApiClient::registerAccount(QString email, QString password)
{
    Json body = Json::object();
    body["email"] = TolvarJson::text(email);
    body["password"] = TolvarJson::text(password);
    co_return co_await storeSessionReply(co_await post(QStringLiteral("/auth/register"), std::move(body), false));
}

QCoro::Task<> ApiClient::logout()
{
    Json body = Json::object();
    body["refreshToken"] = TolvarJson::text(m_refreshToken);
    try {
        co_await post(QStringLiteral("/auth/logout"), std::move(body), false);
    } catch (...) {
        // Signing out never fails; the local session ends below either way. The server may
        // still hold the session, which an operator needs to be able to see.
        qWarning().noquote() << "Sign-out was not confirmed by the server: " + errorText(std::current_exception());
    }
    try {
        co_await clearTokens();
    } catch (...) {
        qWarning().noquote() << "Sign-out could not remove the stored session: "
                                    + errorText(std::current_exception());
    }
}

QCoro::Task<> ApiClient::deleteAccount(QString password)
{
    // The server answers a wrong password with 401, which must not be taken for an ended
    // session: that would refresh and send the password again. So a session that has run out
    // is renewed here first, and the deletion itself goes without the refresh-and-retry.
    co_await fetchMe();
    Json body = Json::object();
    body["password"] = TolvarJson::text(password);
    co_await _request(QStringLiteral("DELETE"), QStringLiteral("/account"), true, std::move(body), std::nullopt, true);
}

QCoro::Task<std::optional<Json>> ApiClient::fetchMe()
{
    if (!m_accessToken)
        co_return std::nullopt;
    const auto reply = co_await get(QStringLiteral("/auth/me"));
    if (reply && reply->is_object())
        co_return *reply;
    qWarning().noquote() << "Reading the signed-in user gave no user record";
    co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> ApiClient::me()
{
    try {
        co_return co_await fetchMe();
    } catch (...) {
        // The caller reads no user either way; the reason tells an unreachable server from an
        // ended session.
        qWarning().noquote() << "Could not read the signed-in user: " + errorText(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> ApiClient::resendVerification(QString email)
{
    Json body = Json::object();
    body["email"] = TolvarJson::text(email);
    co_return co_await post(QStringLiteral("/auth/resend-verification"), std::move(body), false);
}

QCoro::Task<std::optional<Json>> ApiClient::requestPasswordReset(QString email)
{
    Json body = Json::object();
    body["email"] = TolvarJson::text(email);
    body["product"] = TolvarJson::text(productId);
    body["redirectBase"] = nullptr;
    co_return co_await post(QStringLiteral("/auth/request-password-reset"), std::move(body), false);
}

QCoro::Task<std::optional<Json>> ApiClient::confirmPasswordReset(QString token, QString newPassword)
{
    Json body = Json::object();
    body["token"] = TolvarJson::text(token);
    body["newPassword"] = TolvarJson::text(newPassword);
    co_return co_await post(QStringLiteral("/auth/confirm-password-reset"), std::move(body), false);
}

// ---------------------------------------------------------------- data operations

QCoro::Task<std::optional<Json>> ApiClient::getProfile()
{
    co_return objectOrNone(co_await get(QStringLiteral("/profiles/me")), "getProfile");
}

QCoro::Task<Json> ApiClient::updateProfile(Json fields)
{
    co_return requireObject(co_await patch(QStringLiteral("/profiles/me"), std::move(fields)), "updateProfile");
}

QCoro::Task<WorkLogList> ApiClient::getWorkLogs(Progress progress)
{
    Answer answer = co_await _exchange(QStringLiteral("GET"), QStringLiteral("/work-logs"), true, std::nullopt, std::nullopt,
                                       false, {}, std::move(progress));
    co_return co_await decoded(&ApiClient::_decodeWorkLogs, std::move(answer));
}

WorkLogList ApiClient::_decodeWorkLogs(int status, QByteArray body, const QByteArray &contentType)
{
    if (status >= 200 && status <= 299 && isUtf8Body(contentType)) {
        if (auto list = WorkLogList::read(body))
            return std::move(*list);
    }
    // What the quick reader declines (an error status, another charset, a body that is not a
    // list of objects, malformed JSON) goes the general way, with its errors and their texts.
    return WorkLogList::fromJson(requireListOfObjects(_decode(status, std::move(body), contentType), "getWorkLogs"));
}

QCoro::Task<Json> ApiClient::createWorkLog(Json record)
{
    co_return requireObject(co_await _create(QStringLiteral("/work-logs"), std::move(record)), "createWorkLog");
}

QCoro::Task<JsonList> ApiClient::createWorkLogs(JsonList records, Progress progress)
{
    Json body = Json::object();
    body["logs"] = Json(std::move(records));
    const Json reply = requireObject(co_await _create(QStringLiteral("/work-logs/batch"), std::move(body), std::move(progress)),
                                     "createWorkLogs");
    const Json *logs = TolvarJson::member(reply, "logs");
    if (!logs || !logs->is_array())
        throw TypeError(QStringLiteral("createWorkLogs: the reply holds no list of logs"));
    co_return JsonList(logs->begin(), logs->end());
}

QCoro::Task<Json> ApiClient::updateWorkLog(QString id, Json record)
{
    co_return requireObject(co_await put(QStringLiteral("/work-logs/") + pathSegment(id), std::move(record)),
                            "updateWorkLog");
}

QCoro::Task<std::optional<Json>> ApiClient::deleteWorkLog(QString id)
{
    co_return co_await del(QStringLiteral("/work-logs/") + pathSegment(id));
}

namespace {

// A list without the image member of each record; images come one record at a time.
Json withoutImages() { return Json{{"images", "omit"}}; }

} // namespace

QCoro::Task<JsonList> ApiClient::getClients(Progress progress)
{
    co_return requireListOfObjects(co_await _request(QStringLiteral("GET"), QStringLiteral("/clients"), true, std::nullopt, withoutImages(),
                                                     false, std::move(progress)),
                                   "getClients");
}

QCoro::Task<Json> ApiClient::getClient(QString id)
{
    co_return requireObject(co_await get(QStringLiteral("/clients/") + pathSegment(id)), "getClient");
}

QCoro::Task<Json> ApiClient::createClient(Json fields)
{
    co_return requireObject(co_await _create(QStringLiteral("/clients"), std::move(fields)), "createClient");
}

QCoro::Task<Json> ApiClient::updateClient(QString id, Json fields)
{
    co_return requireObject(co_await put(QStringLiteral("/clients/") + pathSegment(id), std::move(fields)),
                            "updateClient");
}

QCoro::Task<std::optional<Json>> ApiClient::deleteClient(QString id)
{
    co_return co_await del(QStringLiteral("/clients/") + pathSegment(id));
}

QCoro::Task<JsonList> ApiClient::getExpenses(Progress progress)
{
    co_return requireListOfObjects(co_await _request(QStringLiteral("GET"), QStringLiteral("/expenses"), true, std::nullopt, withoutImages(),
                                                     false, std::move(progress)),
                                   "getExpenses");
}

QCoro::Task<Json> ApiClient::getExpense(QString id)
{
    co_return requireObject(co_await get(QStringLiteral("/expenses/") + pathSegment(id)), "getExpense");
}

QCoro::Task<Json> ApiClient::createExpense(Json fields)
{
    co_return requireObject(co_await _create(QStringLiteral("/expenses"), std::move(fields)), "createExpense");
}

QCoro::Task<std::optional<Json>> ApiClient::deleteExpense(QString id)
{
    co_return co_await del(QStringLiteral("/expenses/") + pathSegment(id));
}

QCoro::Task<JsonList> ApiClient::getInvoices(Progress progress)
{
    co_return requireListOfObjects(co_await _request(QStringLiteral("GET"), QStringLiteral("/invoices"), true, std::nullopt,
                                                     std::nullopt, false, std::move(progress)),
                                   "getInvoices");
}

QCoro::Task<Json> ApiClient::getInvoice(QString id)
{
    co_return requireObject(co_await get(QStringLiteral("/invoices/") + pathSegment(id)), "getInvoice");
}

QCoro::Task<Json> ApiClient::createInvoice(Json fields)
{
    co_return requireObject(co_await _create(QStringLiteral("/invoices"), std::move(fields)), "createInvoice");
}

QCoro::Task<std::optional<Json>> ApiClient::deleteInvoice(QString id)
{
    co_return co_await del(QStringLiteral("/invoices/") + pathSegment(id));
}

QCoro::Task<Json> ApiClient::updateInvoiceStatus(QString id)
{
    Json body = Json::object();
    body["status"] = "Paid";
    co_return requireObject(
        co_await patch(QStringLiteral("/invoices/") + pathSegment(id) + QStringLiteral("/status"), std::move(body)),
        "updateInvoiceStatus");
}

QCoro::Task<JsonList> ApiClient::getEstimates()
{
    co_return requireListOfObjects(co_await get(QStringLiteral("/estimates")), "getEstimates");
}

QCoro::Task<qint64> ApiClient::downloadAccountArchive(QString path, Progress progress, bool retried)
{
    QNetworkRequest request = _buildRequest(_u(QStringLiteral("/account/export")), true);
    // Taken from the network as it arrives, so an archive of any size costs little memory.
    request.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute, qint64(1024 * 1024));
    const std::optional<QString> sentToken = m_accessToken;
    const QString shownName = QFileInfo(path).fileName();

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw TolvarError(QStringLiteral("Could not save %1: %2").arg(shownName, file.errorString()));

    ReplyPtr reply(m_network.get(request));
    QNetworkReply *raw = reply.get();
    QByteArray errorBody; // the body of a refusal, which is no archive
    QByteArray tail;      // the last bytes, which close a whole archive
    QString writeError;
    qint64 received = 0;
    auto take = [&]() {
        const QByteArray chunk = raw->readAll();
        if (chunk.isEmpty())
            return;
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) {
            if (errorBody.size() < 64 * 1024)
                errorBody += chunk;
            return;
        }
        if (!writeError.isEmpty())
            return;
        if (file.write(chunk) != chunk.size()) {
            writeError = file.errorString();
            raw->abort();
            return;
        }
        received += chunk.size();
        tail = (tail + chunk).right(22);
    };
    // The reply outlives this call (it is deleted later): nothing of it may call back in here after.
    const QMetaObject::Connection reading = QObject::connect(raw, &QNetworkReply::readyRead, this, take);
    QMetaObject::Connection counting;
    if (progress)
        counting = QObject::connect(raw, &QNetworkReply::downloadProgress, this,
                                    [&progress](qint64 done, qint64 total) { progress(done, total > 0 ? total : -1); });
    co_await qCoro(raw).waitForFinished();
    QObject::disconnect(reading);
    QObject::disconnect(counting);
    take();

    if (!writeError.isEmpty())
        throw TolvarError(QStringLiteral("Could not save %1: %2").arg(shownName, writeError));
    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid() || isTransferError(raw->error()))
        throw TransportError(raw->errorString(), int(raw->error()));
    const int status = statusAttribute.toInt();
    const QByteArray contentType = raw->rawHeader("Content-Type");
    reply.reset();
    if (status == 401 && !retried) {
        file.cancelWriting();
        const bool replacedMeanwhile = m_accessToken && sentToken != m_accessToken;
        if (replacedMeanwhile || co_await _tryRefresh())
            co_return co_await downloadAccountArchive(std::move(path), std::move(progress), true);
        co_await _endSession();
    }
    if (status != 200) {
        file.cancelWriting();
        _decode(status, errorBody, contentType); // throws ApiException with the server's reason
        throw ApiException(QStringLiteral("HTTP %1").arg(status), status);
    }
    // A stream that stopped early can still look finished; a whole archive ends with its
    // end-of-directory record.
    if (!tail.startsWith(QByteArray("PK\x05\x06", 4))) {
        file.cancelWriting();
        throw TransportError(QStringLiteral("The archive arrived incomplete"), int(QNetworkReply::RemoteHostClosedError));
    }
    if (!file.commit())
        throw TolvarError(QStringLiteral("Could not save %1: %2").arg(shownName, file.errorString()));
    co_return received;
}

QCoro::Task<std::optional<Json>> ApiClient::createSupportTicket(std::optional<QString> email, QString message,
                                                               QString name)
{
    Json body = Json::object();
    body["name"] = TolvarJson::text(name);
    body["message"] = TolvarJson::text(message);
    body["email"] = TolvarJson::text(email);
    co_return co_await _create(QStringLiteral("/support-tickets"), std::move(body));
}

QCoro::Task<std::optional<Json>> ApiClient::getLatestUpdate()
{
    Json query = Json::object();
    query["product"] = TolvarJson::text(productId);
    co_return objectOrNone(co_await get(QStringLiteral("/app-updates/latest"), false, std::move(query)),
                           "getLatestUpdate");
}

} // namespace tolvar
