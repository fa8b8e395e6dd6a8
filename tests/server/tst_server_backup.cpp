// Backups of the SQLite database: taken while the server writes, restored into a fresh database
// that answers every record as the original did, and the refusals that protect a database.
#include "server_harness.h"

#include "storage/backup.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>

using namespace harness;

namespace {

struct Run
{
    int code = -1;
    QString out;
    QString err;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not finish");
        return result;
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

Run tolvarServer(const QStringList &arguments) { return run(ServerProcess::binary(), arguments); }

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs statements straight on a SQLite file (to age or spoil a backup).
bool onFile(const QString &path, const QStringList &statements)
{
    const QString name = QStringLiteral("edit-") + QString::number(quintptr(&path));
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            if (ok && !query.exec(statement)) {
                qWarning() << statement << query.lastError().text();
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

const QStringList kResources = {QStringLiteral("work-logs"), QStringLiteral("clients"), QStringLiteral("expenses")};

Json recordBody(const QString &resource, int n)
{
    if (resource == QLatin1String("work-logs"))
        return workLogBody(QStringLiteral("Survey %1").arg(n), QStringLiteral("2025-03-07T09:00:00.000"),
                           QStringLiteral("2025-03-07T17:30:00.000"));
    Json body = Json::object();
    if (resource == QLatin1String("clients")) {
        body["name"] = QStringLiteral("Client %1").arg(n).toStdString();
        body["email"] = "office@acme.example";
        return body;
    }
    body["description"] = QStringLiteral("Receipt %1").arg(n).toStdString();
    body["category"] = "Office";
    body["amount"] = 10.0 + n;
    body["tax_percent"] = 21.0;
    body["expense_date"] = "2025-03-07";
    // Large and different for each record, so the database spans many pages and a torn copy
    // would show.
    std::string receipt = "data:image/png;base64,";
    for (int i = 0; receipt.size() < 200 * 1024; ++i)
        receipt += QByteArray::number((n + 1) * 7919 + i).toBase64().toStdString();
    body["receipt_url"] = receipt;
    return body;
}

} // namespace

class ServerBackup : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    ServerProcess m_server;
    QString m_databasePath;
    QString m_good; // a backup of the live database, made once

    QString database() const { return QStringLiteral("sqlite:") + m_databasePath; }

    // A backup of the live database (still small: the load test runs last), to age or spoil.
    QString backupNamed(const QString &name)
    {
        const QString path = m_scratch.dir() + QLatin1Char('/') + name;
        const Run made = tolvarServer({QStringLiteral("backup"), QStringLiteral("--database"), database(), path});
        if (made.code != 0)
            qWarning() << made.err;
        return made.code == 0 ? path : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        m_databasePath = m_scratch.databaseUrl().mid(7);
        QVERIFY2(m_server.start(serverArguments(m_scratch, {QStringLiteral("--register-limit"), QStringLiteral("1000")}), &error),
                 qPrintable(error));
    }

    // A backup from before a schema change is brought up to this server on restore.
    void restoreMigratesAnOlderBackup()
    {
        const QString old = backupNamed(QStringLiteral("old.db"));
        QVERIFY(!old.isEmpty());
        // Aged to schema version 7: before the releases' download size (8) and the kept
        // replies of creates (9).
        QVERIFY(onFile(old, {QStringLiteral("ALTER TABLE releases DROP COLUMN download_size"),
                             QStringLiteral("DROP TABLE idempotency_keys"),
                             QStringLiteral("DELETE FROM schema_migrations WHERE version >= 8")}));
        const QString target = m_scratch.dir() + QStringLiteral("/migrated/tolvar.db");
        const Run restore = tolvarServer({QStringLiteral("restore"), QStringLiteral("--database"), QStringLiteral("sqlite:") + target, old});
        QVERIFY2(restore.code == 0, qPrintable(restore.err));
        QVERIFY2(restore.out.contains(QStringLiteral("updated to")), qPrintable(restore.out));
        QVERIFY(onFile(target, {QStringLiteral("SELECT download_size FROM releases"),
                                QStringLiteral("SELECT COUNT(*) FROM idempotency_keys")}));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("source");    // file name in the scratch folder, "" for the live database
        QTest::addColumn<QString>("target");    // likewise
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");

        QTest::newRow("backup onto an existing file") << "backup" << "" << "existing.db" << false << 1 << "exists; give --force";
        QTest::newRow("backup of no database") << "backup" << "missing.db" << "new.db" << false << 1 << "No database at";
        QTest::newRow("backup onto the database itself") << "backup" << "" << "" << true << 1 << "the database itself";
        QTest::newRow("restore of a text file") << "restore" << "notes.txt" << "target.db" << true << 1 << "not a Tolvar Hours database";
        QTest::newRow("restore of another SQLite database") << "restore" << "other.db" << "target.db" << true << 1 << "not a Tolvar Hours database";
        QTest::newRow("restore of a newer schema") << "restore" << "newer.db" << "target.db" << true << 1 << "newer than this server";
        QTest::newRow("restore onto an existing database") << "restore" << "good.db" << "existing.db" << false << 1 << "exists; give --force";
        QTest::newRow("restore into the running server's database") << "restore" << "good.db" << "" << true << 1 << "A server is using";
    }

    // Refused commands say why, exit 1 and leave every file as it was.
    void refusals()
    {
        QFETCH(QString, command);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, force);
        QFETCH(int, code);
        QFETCH(QString, says);

        const QString dir = m_scratch.dir() + QStringLiteral("/refusals/") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(QDir().mkpath(dir));
        if (m_good.isEmpty())
            m_good = backupNamed(QStringLiteral("good.db"));
        const QString good = m_good;
        QVERIFY(!good.isEmpty());
        QVERIFY(QFile::copy(good, dir + QStringLiteral("/good.db")));
        QVERIFY(QFile::copy(good, dir + QStringLiteral("/newer.db")));
        QVERIFY(onFile(dir + QStringLiteral("/newer.db"), {QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (999, 0)")}));
        QVERIFY(onFile(dir + QStringLiteral("/other.db"), {QStringLiteral("CREATE TABLE notes (text TEXT)")}));
        QFile text(dir + QStringLiteral("/notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("Not a database, but long enough to look like one might be here.\n").repeated(20));
        text.close();
        QVERIFY(QFile::copy(good, dir + QStringLiteral("/existing.db")));

        const QString sourcePath = source.isEmpty() ? m_databasePath : dir + QLatin1Char('/') + source;
        const QString targetPath = target.isEmpty() ? m_databasePath : dir + QLatin1Char('/') + target;
        const QString databasePath = command == QLatin1String("backup") ? sourcePath : targetPath;
        const QString file = command == QLatin1String("backup") ? targetPath : sourcePath;
        const QByteArray targetBefore = fileBytes(targetPath);

        QStringList arguments{command, QStringLiteral("--database"), QStringLiteral("sqlite:") + databasePath, file};
        if (force)
            arguments.append(QStringLiteral("--force"));
        const Run refused = tolvarServer(arguments);
        QVERIFY2(refused.code == code, qPrintable(QStringLiteral("exit %1: %2").arg(refused.code).arg(refused.err)));
        QVERIFY2(refused.err.contains(says), qPrintable(refused.err));
        if (targetPath != m_databasePath)
            QCOMPARE(fileBytes(targetPath), targetBefore);
        QVERIFY(!QFileInfo::exists(targetPath + QStringLiteral(".tmp")));
        // The server goes on.
        Client client(m_server.apiUrl());
        EXPECT_STATUS(client.get(QStringLiteral("/health")), 200);
    }

    // The commands leave PostgreSQL to its own tools and say which.
    void postgresIsLeftToItsTools()
    {
        for (const QString &command : {QStringLiteral("backup"), QStringLiteral("restore")}) {
            const Run told = tolvarServer({command, QStringLiteral("--database"),
                                           QStringLiteral("postgresql://tolvar:hunter22@localhost:5432/tolvar"),
                                           m_scratch.dir() + QStringLiteral("/pg.dump")});
            QCOMPARE(told.code, 2);
            QVERIFY2(told.err.contains(command == QLatin1String("backup") ? QStringLiteral("pg_dump --format=custom")
                                                                         : QStringLiteral("pg_restore --clean --if-exists --no-owner -d")),
                     qPrintable(told.err));
            QVERIFY(!told.err.contains(QStringLiteral("hunter22")));
        }
    }

    // A server does not start on a database a restore is writing.
    void serverWaitsForARestore()
    {
        const QString path = m_scratch.dir() + QStringLiteral("/restoring/tolvar.db");
        QString error;
        const auto restoring = tolvar::DatabaseLock::take(path, tolvar::DatabaseLock::Mode::Exclusive, &error);
        QVERIFY2(restoring, qPrintable(error));
        ServerProcess server;
        QVERIFY(!server.start({QStringLiteral("--database"), QStringLiteral("sqlite:") + path, QStringLiteral("--mail-outbox"),
                               m_scratch.dir() + QStringLiteral("/restoring/outbox")},
                              &error));
        QVERIFY2(error.contains(QStringLiteral("A restore into")), qPrintable(error));
    }

    // Writers keep adding records while the backup runs; the restored database answers every
    // record that was acknowledged before the backup started exactly as the original does,
    // and holds nothing the original lacks.
    void backupUnderLoadRestoresEveryRecord()
    {
        Client client(m_server.apiUrl());
        QList<Account> accounts;
        for (int i = 0; i < 3; ++i)
            accounts.append(registerAccount(client, QStringLiteral("backup%1").arg(i)));

        struct Acknowledged
        {
            QString resource;
            QString id;
            bool beforeBackup;
        };
        QMutex mutex;
        QList<Acknowledged> acknowledged;
        QStringList failures;
        std::atomic<bool> backupStarted{false};
        std::atomic<bool> stop{false};
        QList<QThread *> writers;
        for (const Account &account : accounts) {
            writers.append(QThread::create([&, account] {
                Client own(m_server.apiUrl());
                for (int n = 0; !stop; ++n) {
                    const QString resource = kResources[n % kResources.size()];
                    const Reply reply = own.post(QLatin1Char('/') + resource, recordBody(resource, n), account.accessToken);
                    // Read after the reply: a write acknowledged before the flag was set is on disk
                    // before the backup process was even started.
                    const bool before = !backupStarted;
                    QMutexLocker lock(&mutex);
                    if (reply.status != 201) {
                        failures.append(QStringLiteral("%1: %2 %3").arg(resource).arg(reply.status).arg(reply.error));
                        return;
                    }
                    acknowledged.append({resource, QString::fromStdString(reply.json()["id"].get<std::string>()), before});
                }
            }));
            writers.last()->start();
        }
        auto joinWriters = [&] {
            stop = true;
            for (QThread *writer : writers) {
                writer->wait();
                delete writer;
            }
            writers.clear();
        };

        QTest::qWait(1500);
        const QString backupPath = m_scratch.dir() + QStringLiteral("/backups/under-load.db");
        QDir().mkpath(m_scratch.dir() + QStringLiteral("/backups"));
        backupStarted = true;
        // PostgreSQL's own tools, as the README gives them.
        const Run backup = onPostgres()
            ? run(QStringLiteral("pg_dump"), {QStringLiteral("--format=custom"), QStringLiteral("--file=") + backupPath,
                                              m_scratch.databaseUrl()})
            : run(ServerProcess::binary(), {QStringLiteral("backup"), QStringLiteral("--database"), database(), backupPath});
        QTest::qWait(500);
        joinWriters();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        QVERIFY2(backup.code == 0, qPrintable(backup.err));
        const auto before = std::count_if(acknowledged.begin(), acknowledged.end(), [](const Acknowledged &a) { return a.beforeBackup; });
        QVERIFY2(before >= 6 && before < acknowledged.size(),
                 qPrintable(QStringLiteral("%1 of %2 writes before the backup").arg(before).arg(acknowledged.size())));

        Scratch fresh; // PostgreSQL: a new empty database to restore into
        QString restoredDatabase;
        if (onPostgres()) {
            QString error;
            QVERIFY2(fresh.create(&error), qPrintable(error));
            restoredDatabase = fresh.databaseUrl();
            const Run restore = run(QStringLiteral("pg_restore"), {QStringLiteral("--clean"), QStringLiteral("--if-exists"),
                                                                   QStringLiteral("--no-owner"), QStringLiteral("-d"),
                                                                   restoredDatabase, backupPath});
            QVERIFY2(restore.code == 0, qPrintable(restore.err));
        } else {
            QVERIFY(backup.out.contains(QStringLiteral("Backed up")));
            // A backup holds every account's data: only its owner reads it. It is one file.
            QCOMPARE(QFile::permissions(backupPath) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
            QVERIFY(!QFileInfo::exists(backupPath + QStringLiteral(".tmp")));
            QVERIFY(!QFileInfo::exists(backupPath + QStringLiteral("-wal")));
            restoredDatabase = QStringLiteral("sqlite:") + m_scratch.dir() + QStringLiteral("/fresh/restored.db");
            const Run restore = tolvarServer({QStringLiteral("restore"), QStringLiteral("--database"), restoredDatabase, backupPath});
            QVERIFY2(restore.code == 0, qPrintable(restore.err));
            QVERIFY(restore.out.contains(QStringLiteral("Restored")));
        }

        ServerProcess restoredServer;
        QString error;
        QVERIFY2(restoredServer.start({QStringLiteral("--database"), restoredDatabase, QStringLiteral("--mail-outbox"),
                                       m_scratch.dir() + QStringLiteral("/fresh/outbox")},
                                      &error),
                 qPrintable(error));
        Client restoredClient(restoredServer.apiUrl());

        QSet<QString> mustHave;
        for (const Acknowledged &a : acknowledged) {
            if (a.beforeBackup)
                mustHave.insert(a.resource + QLatin1Char('/') + a.id);
        }
        qsizetype restoredRecords = 0;
        for (const Account &account : accounts) {
            // The sessions came along: the same access token is accepted.
            for (const QString &resource : kResources) {
                const Reply original = client.get(QLatin1Char('/') + resource, account.accessToken);
                const Reply restored = restoredClient.get(QLatin1Char('/') + resource, account.accessToken);
                EXPECT_STATUS(original, 200);
                EXPECT_STATUS(restored, 200);
                QSet<QString> restoredIds;
                for (const Json &record : restored.json())
                    restoredIds.insert(QString::fromStdString(record["id"].get<std::string>()));
                // The restored list is the original's, byte for byte, without the records
                // written after the backup's snapshot.
                QByteArray expected = "[";
                for (const Json &record : original.json()) {
                    const QString id = QString::fromStdString(record["id"].get<std::string>());
                    mustHave.remove(resource + QLatin1Char('/') + id);
                    if (!restoredIds.contains(id))
                        continue;
                    const Reply one = client.get(QStringLiteral("/%1/%2").arg(resource, id), account.accessToken);
                    EXPECT_STATUS(one, 200);
                    expected += (expected.size() > 1 ? "," : "") + one.body;
                    restoredIds.remove(id);
                    ++restoredRecords;
                }
                QVERIFY2(restoredIds.isEmpty(), "the restored database holds records the original lacks");
                QCOMPARE(restored.body, expected + "]");
                // ...and it takes new records.
                EXPECT_STATUS(restoredClient.post(QLatin1Char('/') + resource, recordBody(resource, 1), account.accessToken), 201);
            }
        }
        // Every acknowledged record was in the original's lists; every one acknowledged before
        // the backup is restored (counted above among the restored ones).
        QVERIFY(mustHave.isEmpty());
        QVERIFY(restoredRecords >= before);
        Json signIn = Json::object();
        signIn["email"] = accounts.first().email.toStdString();
        signIn["password"] = accounts.first().password.toStdString();
        EXPECT_STATUS(restoredClient.post(QStringLiteral("/auth/login"), signIn), 200);
    }
};

QTEST_GUILESS_MAIN(ServerBackup)
#include "tst_server_backup.moc"
