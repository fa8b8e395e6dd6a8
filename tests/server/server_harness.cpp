/*
 * Runs a server binary as a child process against a throwaway database and talks to it over HTTP,
 * so tests see it as an outside client would. Scratch picks SQLite or PostgreSQL from the
 * environment and must be created before serverArguments() can turn it into a command line for
 * ServerProcess, which learns the server's address from its standard output. Client sends blocking
 * requests and returns plain Reply values. The remaining helpers register accounts, read mail
 * files from the outbox folder, build a request body and unpack zip archives.
 */
#include "server_harness.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUrlQuery>

#include <atomic>
#include <chrono>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace harness {

// Any other value, or an unset variable, selects SQLite.
bool onPostgres()
{
    return qEnvironmentVariable("TOLVAR_SERVER_TEST_ENGINE") == QLatin1String("postgresql");
}

// ---------------------------------------------------------------- Scratch

namespace {

QString randomSuffix() { return QString::number(QRandomGenerator::global()->generate64(), 16); }

// The connection stays registered under its name even when opening fails, so the caller has to
// remove it in both cases.
bool openPg(const QString &connection, const QUrl &url, const QString &database, QString *error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(url.host());
    db.setPort(url.port(5432));
    // Fully decoded, because a URL carries reserved characters percent-encoded: a password written
    // as p%40ss must be sent as p@ss.
    db.setUserName(url.userName(QUrl::FullyDecoded));
    db.setPassword(url.password(QUrl::FullyDecoded));
    db.setDatabaseName(database);
    db.setConnectOptions(QStringLiteral("connect_timeout=5"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

} // namespace

bool Scratch::create(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // Qt keeps connection names in one table for the whole process, so the random part keeps
    // several Scratch objects apart. The admin and drop connections derive their names from this
    // one.
    m_connection = QStringLiteral("scratch-") + randomSuffix();
    if (!onPostgres()) {
        // Nothing is created here for SQLite: the file appears when something first opens it, and
        // it lies inside the temporary folder.
        const QString path = m_dir.path() + QStringLiteral("/tolvar.db");
        m_databaseUrl = QStringLiteral("sqlite:") + path;
        return true;
    }
    m_pgAdminUrl = qEnvironmentVariable("TOLVAR_TEST_PG_URL");
    if (m_pgAdminUrl.isEmpty()) {
        *error = QStringLiteral("TOLVAR_TEST_PG_URL is not set: run the suite through scripts/test, which starts "
                                "PostgreSQL (the PostgreSQL run never skips)");
        return false;
    }
    const QUrl admin(m_pgAdminUrl);
    const QString adminConnection = m_connection + QStringLiteral("-admin");
    // The URL path names the database to connect to, with a leading slash that mid(1) drops:
    // "/postgres" becomes "postgres".
    if (!openPg(adminConnection, admin, admin.path().mid(1), error)) {
        *error = QStringLiteral("PostgreSQL at %1 is not reachable: %2").arg(admin.host(), *error);
        QSqlDatabase::removeDatabase(adminConnection);
        return false;
    }
    // A database name cannot be a bound value, so it is concatenated into the statement. The
    // prefix followed by lowercase hex digits is a valid identifier without quotes.
    m_pgDatabase = QStringLiteral("tolvar_t_") + randomSuffix();
    {
        // The block ends the life of the query and its connection handle before removeDatabase()
        // below, which requires that nothing still uses the connection.
        QSqlQuery create(QSqlDatabase::database(adminConnection, false));
        if (!create.exec(QStringLiteral("CREATE DATABASE ") + m_pgDatabase)) {
            *error = create.lastError().text();
            // The empty name records the failure past the cleanup: it makes create() return false
            // and tells the destructor that there is no database to drop.
            m_pgDatabase.clear();
        }
    }
    QSqlDatabase::database(adminConnection, false).close();
    QSqlDatabase::removeDatabase(adminConnection);
    if (m_pgDatabase.isEmpty())
        return false;
    // Copying the admin URL keeps host, port and credentials; only the database in the path
    // changes.
    QUrl url = admin;
    url.setPath(QLatin1Char('/') + m_pgDatabase);
    m_databaseUrl = url.toString();
    return true;
}

Scratch::~Scratch()
{
    // The tests' own connection goes first, since it may still be open on the database that is
    // about to be dropped.
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    if (!m_pgDatabase.isEmpty()) {
        const QUrl admin(m_pgAdminUrl);
        const QString adminConnection = m_connection + QStringLiteral("-drop");
        QString error;
        // PostgreSQL refuses to drop the database a session is connected to, so this goes through
        // the admin database again. FORCE ends sessions still open on the target, such as those of
        // a server that is still running. An error here is ignored, as a destructor has no caller
        // to report to.
        if (openPg(adminConnection, admin, admin.path().mid(1), &error)) {
            QSqlQuery drop(QSqlDatabase::database(adminConnection, false));
            drop.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
        }
        QSqlDatabase::database(adminConnection, false).close();
        QSqlDatabase::removeDatabase(adminConnection);
    }
}

// Opens the connection on first use and hands out the same one afterwards. A failed open is not
// reported here; it shows up as an error of the first query.
QSqlDatabase Scratch::sql()
{
    if (QSqlDatabase::contains(m_connection))
        return QSqlDatabase::database(m_connection);
    if (onPostgres()) {
        QString error;
        QUrl url(m_databaseUrl);
        openPg(m_connection, url, m_pgDatabase, &error);
        return QSqlDatabase::database(m_connection);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    // Drops the 7 characters of "sqlite:", so "sqlite:/tmp/x/tolvar.db" becomes
    // "/tmp/x/tolvar.db".
    db.setDatabaseName(m_databaseUrl.mid(7));
    // The server process works on the same file, so a statement waits up to 10 seconds for its
    // lock instead of failing at once.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    db.open();
    return db;
}

// Values are bound by position, in list order, to the placeholders of the statement. The
// database's message goes to the test log, and the caller only gets false.
bool Scratch::exec(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(sql());
    if (!query.prepare(statement)) {
        qWarning() << query.lastError().text();
        return false;
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        qWarning() << query.lastError().text();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- ServerProcess

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::start(const QStringList &arguments, QString *error)
{
    // Ends a server started earlier by this object, so calling start() again is a restart with a
    // fresh log.
    stop();
    m_stdout.clear();
    m_stderr.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // A test that dies takes its server with it.
    const int maxOpenFiles = m_maxOpenFiles;
    // Runs in the child between fork and exec, where only plain system calls are allowed; hence
    // the limit is captured as a copied int and not read through this. Both settings survive the
    // exec. A limit of 0 keeps the inherited one.
    m_process->setChildProcessModifier([maxOpenFiles] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (maxOpenFiles > 0) {
            const rlimit limit{rlim_t(maxOpenFiles), rlim_t(maxOpenFiles)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    // Port 0 lets the system choose a free port, so servers running side by side do not collide.
    // The real port is known only from the line the server prints.
    m_process->start(binary(), QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + arguments);
    // The whole line: a port read before its last digits arrived would be another port.
    static const QRegularExpression listening(QStringLiteral("listening on (\\S+)\\r?\\n"));
    QRegularExpressionMatch match;
    const bool up = QTest::qWaitFor(
        [&] {
            // Output may arrive in pieces, so it is accumulated and the whole text is matched
            // again on every poll.
            m_stdout += m_process->readAllStandardOutput();
            match = listening.match(QString::fromUtf8(m_stdout));
            // An exited process also ends the wait, so a server that fails at startup is reported
            // at once and not after 30 seconds. That is why the match is checked again below.
            return match.hasMatch() || m_process->state() == QProcess::NotRunning;
        },
        30000);
    if (!up || !match.hasMatch()) {
        *error = QStringLiteral("tolvar-server did not start: ") + QString::fromUtf8(log());
        stop();
        return false;
    }
    m_apiUrl = QUrl(match.captured(1) + QStringLiteral("/api"));
    return true;
}

// 0 means that no server is running.
qint64 ServerProcess::pid() const { return m_process ? m_process->processId() : 0; }

// Asks for an orderly exit with SIGTERM and kills only after 15 seconds. The process object is
// kept, so log() still works afterwards, and a second call does no harm.
void ServerProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(15000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_stdout += m_process->readAllStandardOutput();
}

// Kills without a prior SIGTERM, so the server gets no chance to finish or clean up.
void ServerProcess::crash()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
}

// Reading drains the pipe, so the text is kept in m_stderr and repeated calls return it all.
// Standard output comes first and standard error after it, not interleaved by time.
QByteArray ServerProcess::log() const
{
    if (!m_process)
        return {};
    m_stderr += m_process->readAllStandardError();
    return m_stdout + m_stderr;
}

QStringList serverArguments(const Scratch &scratch, const QStringList &extra)
{
    return QStringList{QStringLiteral("--database"), scratch.databaseUrl(), QStringLiteral("--mail-outbox"),
                       scratch.outbox()}
        + extra;
}

// ---------------------------------------------------------------- Client

Json Reply::json() const
{
    // The last argument turns exceptions off: an invalid or empty body gives a discarded value,
    // for which is_object() is false.
    return Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

// HTTP header names ignore case. With repeated headers the first one wins.
QByteArray Reply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString Reply::message() const
{
    const Json parsed = json();
    if (parsed.is_object() && parsed.contains("message") && parsed["message"].is_string())
        return QString::fromStdString(parsed["message"].get<std::string>());
    return {};
}

Reply Client::get(const QString &path, const QString &token) { return send("GET", path, {}, token); }
Reply Client::post(const QString &path, const Json &body, const QString &token)
{
    return send("POST", path, QByteArray::fromStdString(body.dump()), token);
}
Reply Client::put(const QString &path, const Json &body, const QString &token)
{
    return send("PUT", path, QByteArray::fromStdString(body.dump()), token);
}
Reply Client::patch(const QString &path, const Json &body, const QString &token)
{
    return send("PATCH", path, QByteArray::fromStdString(body.dump()), token);
}
Reply Client::del(const QString &path, const QString &token) { return send("DELETE", path, {}, token); }

Reply Client::send(const QByteArray &method, const QString &path, const QByteArray &body, const QString &token,
                   const QByteArray &contentType, const QList<QPair<QByteArray, QByteArray>> &extraHeaders)
{
    // The path is appended as text, so it starts with a slash and may carry a query string:
    // ".../api" plus "/auth/register".
    QNetworkRequest request(QUrl(m_apiUrl.toString() + path));
    if (!contentType.isEmpty())
        request.setRawHeader("Content-Type", contentType);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    for (const auto &[name, value] : extraHeaders)
        request.setRawHeader(name, value);
    if (!m_ca.isEmpty()) {
        // Starts from the default configuration so that the extra certificates add to the usual
        // ones, and for this request only.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_ca);
        request.setSslConfiguration(tls);
    }
    QNetworkReply *reply = nullptr;
    if (method == "GET")
        reply = m_network.get(request);
    else if (method == "HEAD")
        reply = m_network.head(request);
    else if (method == "DELETE" && body.isEmpty())
        reply = m_network.deleteResource(request);
    else
        reply = m_network.sendCustomRequest(request, method, body);
    // Runs the event loop while waiting, which makes the call synchronous for the test without
    // stalling the network code.
    QCoro::waitFor(qCoro(reply).waitForFinished(std::chrono::seconds(120)));
    Reply result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // 0 stands for no HTTP answer at all, for example a refused connection.
    result.status = status.isValid() ? status.toInt() : 0;
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    // Qt also reports 4xx and 5xx answers as errors. Tests expect those as a status, so the text
    // is filled only when no status arrived.
    if (reply->error() != QNetworkReply::NoError && !status.isValid())
        result.error = reply->errorString();
    reply->deleteLater();
    return result;
}

// ---------------------------------------------------------------- accounts and mail

QString uniqueEmail(const QString &name)
{
    static std::atomic<int> counter{0};
    return QStringLiteral("%1-%2-%3@example.org").arg(name).arg(counter.fetch_add(1)).arg(randomSuffix().left(6));
}

Account registerAccount(Client &client, const QString &name, const QString &password)
{
    Account account;
    account.email = uniqueEmail(name);
    account.password = password;
    Json body = Json::object();
    body["email"] = account.email.toStdString();
    body["password"] = password.toStdString();
    const Reply reply = client.post(QStringLiteral("/auth/register"), body);
    // Marks the calling test function failed; what it checks next fails too, as it has no account.
    auto fail = [&](const QString &why) {
        QTest::qFail(qPrintable(QStringLiteral("registration of %1 failed: %2").arg(account.email, why)), __FILE__,
                     __LINE__);
        return account;
    };
    if (reply.status != 201)
        return fail(QStringLiteral("status %1: %2 %3").arg(reply.status).arg(QString::fromUtf8(reply.body.left(300)), reply.error));
    try {
        const Json json = reply.json();
        account.id = QString::fromStdString(json["user"]["id"].get<std::string>());
        account.accessToken = QString::fromStdString(json["accessToken"].get<std::string>());
        account.refreshToken = QString::fromStdString(json["refreshToken"].get<std::string>());
    } catch (const std::exception &error) {
        return fail(QStringLiteral("unexpected reply %1 (%2)").arg(QString::fromUtf8(reply.body.left(300)), QString::fromUtf8(error.what())));
    }
    // Empty strings pass the parsing above, yet an account without them is of no use to a test.
    if (account.id.isEmpty() || account.accessToken.isEmpty() || account.refreshToken.isEmpty())
        return fail(QStringLiteral("reply without an id or tokens: ") + QString::fromUtf8(reply.body.left(300)));
    return account;
}

QString Mail::lineStartingWith(const QString &prefix) const
{
    // The headers end at the first blank line; searching from there keeps a header from matching
    // the prefix.
    const qsizetype bodyStart = text.indexOf(QStringLiteral("\r\n\r\n"));
    for (const QString &line : text.mid(bodyStart).split(QStringLiteral("\r\n"))) {
        if (line.startsWith(prefix))
            return line;
    }
    return {};
}

QList<Mail> mails(const QString &outbox, const QString &to)
{
    QList<Mail> found;
    // The result follows the order of the file names. A missing folder gives an empty list.
    const QStringList files = QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(outbox + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        Mail mail;
        mail.file = file.fileName();
        const QByteArray bytes = file.readAll();
        mail.text = QString::fromUtf8(bytes);
        mail.headerBlock = bytes.left(bytes.indexOf("\r\n\r\n"));
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes. The numbers passed to mid() are the prefix lengths, such as 4 for "To: ".
        for (const QByteArray &line : mail.headerBlock.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.startsWith("To: "))
                mail.to = QString::fromUtf8(trimmed.mid(4));
            else if (trimmed.startsWith("Subject: "))
                mail.subject = QString::fromUtf8(trimmed.mid(9));
            else if (trimmed.startsWith("Reply-To: "))
                mail.replyTo = QString::fromUtf8(trimmed.mid(10));
        }
        // Compares the whole header value, so an address with a display name would not equal the
        // bare address. An empty filter accepts every mail.
        if (to.isEmpty() || mail.to == to)
            found.append(mail);
    }
    return found;
}

QString tokenOf(const QString &link)
{
    // Empty when the link has no such parameter.
    return QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
}

Json workLogBody(const QString &project, const QString &start, const QString &end)
{
    Json body = Json::object();
    body["project_name"] = project.toStdString();
    body["start_time"] = start.toStdString();
    body["end_time"] = end.toStdString();
    body["hourly_rate"] = 45.5;
    body["daily_flat_rate"] = 0.0;
    body["break_minutes"] = 30;
    body["include_break"] = false;
    body["saved_tax"] = 21.0;
    return body;
}

} // namespace harness

namespace harness {

// Unpacks with Python's zipfile, a reader independent of the program that wrote the archive. Gives
// nullopt and sets the error if writing, starting or reading fails.
std::optional<QList<ZipEntry>> readZip(const QByteArray &archive, QString *error)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return std::nullopt;
    }
    // Flushes Qt's write buffer; otherwise Python could read a truncated file.
    file.close();
    // Contents travel as base64 because JSON cannot hold arbitrary bytes. A list of pairs, unlike
    // an object, keeps the archive's order and duplicate names. sys.exit() with a text prints it
    // to standard error and exits with 1, which is how a bad checksum reaches the caller.
    static const char script[] = R"(import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("bad CRC-32 in " + bad)
    json.dump([[i.filename, base64.b64encode(z.read(i)).decode()] for i in z.infolist()], sys.stdout)
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return std::nullopt;
    }
    QList<ZipEntry> entries;
    for (const Json &entry : Json::parse(python.readAllStandardOutput().toStdString()))
        entries.append({tolvar::qstr(entry[0]), QByteArray::fromBase64(QByteArray::fromStdString(entry[1].get<std::string>()))});
    return entries;
}

} // namespace harness
