// The storage layer itself, on both engines: every kind of bound value reads back as it was
// stored, refusals keep their kind, and a connection PostgreSQL dropped is opened again.
#include "server_harness.h"

#include "config/database_url.h"
#include "storage/database.h"

#include <QSqlQuery>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <tuple>
#include <vector>

using namespace harness;
using namespace tolvar;

class ServerStorage : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    std::unique_ptr<Database> m_db;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        const std::optional<DatabaseUrl> url = parseDatabaseUrl(m_scratch.databaseUrl(), &error);
        QVERIFY2(url, qPrintable(error));
        m_db = std::make_unique<Database>(*url);
        m_db->prepare();
        m_db->write([](Sql &sql) {
            sql.exec(QStringLiteral("CREATE TABLE kinds (id BIGINT PRIMARY KEY, i BIGINT, r DOUBLE PRECISION,"
                                    " b BOOLEAN, s TEXT, u TEXT UNIQUE)"));
        });
    }

    void cleanupTestCase() { m_db.reset(); }

    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        const auto add = [](const char *name, const char *column, const QVariant &value) {
            QTest::newRow(name) << QString::fromLatin1(column) << value;
        };
        add("integer", "i", QVariant(qint64(42)));
        add("integer negative", "i", QVariant(qint64(-7)));
        add("integer largest", "i", QVariant(std::numeric_limits<qint64>::max()));
        add("integer smallest", "i", QVariant(std::numeric_limits<qint64>::min()));
        add("integer null", "i", QVariant(QMetaType::fromType<qint64>()));
        add("real third", "r", QVariant(1.0 / 3.0));
        add("real money", "r", QVariant(45.5));
        add("real tiny", "r", QVariant(4.9406564584124654e-324));
        add("real huge", "r", QVariant(1.7976931348623157e308));
        add("real negative", "r", QVariant(-0.1));
        add("real null", "r", QVariant(QMetaType::fromType<double>()));
        add("boolean true", "b", QVariant(true));
        add("boolean false", "b", QVariant(false));
        add("boolean null", "b", QVariant(QMetaType::fromType<bool>()));
        add("text", "s", QVariant(QStringLiteral("Survey")));
        add("text empty", "s", QVariant(QString(QLatin1String(""))));
        add("text quotes and marks", "s", QVariant(QStringLiteral("it's \"?\" -- /* $1 */ \\")));
        add("text unicode", "s", QVariant(QStringLiteral("Zoë · 東京 · 🚀")));
        add("text null", "s", QVariant(QMetaType::fromType<QString>()));
    }

    // What goes in comes out the same through both readers: the single query and the list cursor.
    void valuesRoundTrip()
    {
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        static qint64 nextId = 1;
        const qint64 id = nextId++;
        m_db->write([&](Sql &sql) {
            sql.query(QStringLiteral("INSERT INTO kinds (id, %1) VALUES (?, ?)").arg(column)).bind(id).bind(value).exec();
        });
        m_db->read([&](Sql &sql) {
            Query q = sql.query(QStringLiteral("SELECT %1 FROM kinds WHERE id = ?").arg(column));
            q.bind(id).exec();
            QVERIFY(q.next());
            QCOMPARE(q.isNull(0), value.isNull());
            auto cursor = sql.cursor(QStringLiteral("SELECT %1 FROM kinds WHERE id = ?").arg(column), {id});
            QVERIFY(cursor->next());
            QCOMPARE(cursor->isNull(0), value.isNull());
            if (value.isNull()) {
                QCOMPARE(q.optionalText(0), std::nullopt);
                QCOMPARE(q.optionalInteger(0), std::nullopt);
                return;
            }
            switch (value.typeId()) {
            case QMetaType::LongLong:
                QCOMPARE(q.integer(0), value.toLongLong());
                QCOMPARE(q.optionalInteger(0), value.toLongLong());
                QCOMPARE(cursor->integer(0), value.toLongLong());
                QCOMPARE(q.text(0), value.toString());
                break;
            case QMetaType::Double:
                // Bit for bit, not just close.
                QCOMPARE(q.real(0), value.toDouble());
                QCOMPARE(cursor->real(0), value.toDouble());
                break;
            case QMetaType::Bool:
                QCOMPARE(q.boolean(0), value.toBool());
                QCOMPARE(cursor->integer(0), value.toBool() ? 1 : 0);
                QCOMPARE(q.integer(0), value.toBool() ? 1 : 0);
                break;
            default: {
                QCOMPARE(q.text(0), value.toString());
                QCOMPARE(q.optionalText(0), value.toString());
                const std::string_view bytes = cursor->text(0);
                QCOMPARE(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())), value.toString());
            }
            }
            QVERIFY(!cursor->next());
        });
    }

    // A statement used again with new values (as line items are stored), and a `?` inside a
    // quoted text that is not a parameter.
    void statementsRunAgain()
    {
        m_db->write([](Sql &sql) {
            Query q = sql.query(QStringLiteral("INSERT INTO kinds (id, s) VALUES (?, '?' || ?)"));
            for (qint64 id = 1001; id <= 1003; ++id) {
                q.bind(id).bind(QString::number(id)).exec();
                QCOMPARE(q.rowsAffected(), 1);
            }
        });
        const QStringList texts = m_db->read([](Sql &sql) {
            QStringList found;
            Query q = sql.query(QStringLiteral("SELECT s FROM kinds WHERE id > ? ORDER BY id"));
            q.bind(1000).exec();
            while (q.next())
                found << q.text(0);
            return found;
        });
        QCOMPARE(texts, (QStringList{QStringLiteral("?1001"), QStringLiteral("?1002"), QStringLiteral("?1003")}));
        const int changed = m_db->write([](Sql &sql) {
            Query q = sql.query(QStringLiteral("UPDATE kinds SET i = ? WHERE id > ?"));
            q.bind(5).bind(1000).exec();
            return q.rowsAffected();
        });
        QCOMPARE(changed, 3);
    }

    // A list whose rows are read one at a time and interrupted by another statement either goes
    // on whole or fails: it never ends early as if it had no more rows.
    void interruptedListNeverEndsShort()
    {
        const auto [read, total, failed] = m_db->read([](Sql &sql) {
            Query all = sql.query(QStringLiteral("SELECT COUNT(*) FROM kinds WHERE id > 1000 AND id < 1004"));
            all.exec();
            const qint64 total = all.next() ? all.integer(0) : -1;
            auto rows = sql.cursor(QStringLiteral("SELECT id FROM kinds WHERE id > ? AND id < 1004 ORDER BY id"), {1000});
            qint64 read = rows->next() ? 1 : 0;
            sql.query(QStringLiteral("SELECT 1")).exec();
            try {
                while (rows->next())
                    ++read;
            } catch (const DbError &) {
                return std::tuple{read, total, true};
            }
            return std::tuple{read, total, false};
        });
        QCOMPARE(total, qint64(3));
        if (!failed)
            QCOMPARE(read, total);
    }

    // A refused duplicate is told apart from other failures, and only its own write is undone.
    void refusalsKeepTheirKind()
    {
        const auto insert = [this](qint64 id, const QString &unique) {
            m_db->write([&](Sql &sql) { sql.query(QStringLiteral("INSERT INTO kinds (id, u) VALUES (?, ?)")).bind(id).bind(unique).exec(); });
        };
        insert(2001, QStringLiteral("once"));
        try {
            insert(2002, QStringLiteral("once"));
            QFAIL("a duplicate was stored");
        } catch (const DbError &error) {
            QVERIFY2(error.isUniqueViolation(), error.what());
        }
        try {
            m_db->write([](Sql &sql) { sql.query(QStringLiteral("INSERT INTO no_such_table (id) VALUES (?)")).bind(1).exec(); });
            QFAIL("a statement on a missing table succeeded");
        } catch (const DbError &error) {
            QVERIFY(!error.isUniqueViolation());
        }
        // The connection goes on after both failures.
        insert(2003, QStringLiteral("twice"));
        const qint64 rows = m_db->read([](Sql &sql) {
            Query q = sql.query(QStringLiteral("SELECT COUNT(*) FROM kinds WHERE id BETWEEN 2001 AND 2003"));
            q.exec();
            return q.next() ? q.integer(0) : -1;
        });
        QCOMPARE(rows, qint64(2));
    }

    // A transaction that failed half-way leaves nothing behind.
    void failedWriteLeavesNothing()
    {
        QVERIFY_THROWS_EXCEPTION(DbError, m_db->write([](Sql &sql) {
            sql.query(QStringLiteral("INSERT INTO kinds (id, s) VALUES (?, ?)")).bind(3001).bind("first").exec();
            sql.query(QStringLiteral("INSERT INTO kinds (id, s) VALUES (?, ?)")).bind(3001).bind("again").exec();
        }));
        const qint64 rows = m_db->read([](Sql &sql) {
            Query q = sql.query(QStringLiteral("SELECT COUNT(*) FROM kinds WHERE id = ?"));
            q.bind(3001).exec();
            return q.next() ? q.integer(0) : -1;
        });
        QCOMPARE(rows, qint64(0));
    }

    // A write that catches a failed statement and goes on: SQLite undoes only that statement;
    // PostgreSQL has lost the whole transaction, so the write must fail rather than look stored.
    void writeGoingOnAfterAFailure()
    {
        bool threw = false;
        try {
            m_db->write([](Sql &sql) {
                sql.query(QStringLiteral("INSERT INTO kinds (id) VALUES (?)")).bind(6001).exec();
                try {
                    sql.query(QStringLiteral("INSERT INTO kinds (id) VALUES (?)")).bind(6001).exec();
                } catch (const DbError &) {
                }
            });
        } catch (const DbError &) {
            threw = true;
        }
        const qint64 rows = m_db->read([](Sql &sql) {
            Query q = sql.query(QStringLiteral("SELECT COUNT(*) FROM kinds WHERE id = 6001"));
            q.exec();
            return q.next() ? q.integer(0) : -1;
        });
        QCOMPARE(threw, onPostgres());
        QCOMPARE(rows, onPostgres() ? qint64(0) : qint64(1));
    }

    // Writes from many threads at once share commits; the one that fails undoes only itself,
    // and a write that ran no statement or only failed ones leaves the others alone.
    void concurrentWritesFailAlone()
    {
        constexpr int kWriters = 12;
        std::vector<std::thread> writers;
        std::atomic<int> failures{0};
        std::atomic<int> ready{0};
        for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kWriters)
                    std::this_thread::yield();
                try {
                    m_db->write([&](Sql &sql) {
                        if (i == 5)
                            return; // nothing to store
                        sql.query(QStringLiteral("INSERT INTO kinds (id, s) VALUES (?, ?)")).bind(5000 + i).bind("before").exec();
                        // Every third one repeats a unique text another write of the group holds.
                        sql.query(QStringLiteral("INSERT INTO kinds (id, u) VALUES (?, ?)"))
                            .bind(5100 + i)
                            .bind(i % 3 == 0 ? QStringLiteral("shared") : QStringLiteral("own %1").arg(i))
                            .exec();
                    });
                } catch (const DbError &error) {
                    failures.fetch_add(error.isUniqueViolation() ? 1 : 100);
                }
            });
        }
        for (std::thread &writer : writers)
            writer.join();
        // Of the four that want "shared", one wins.
        QCOMPARE(failures.load(), 3);
        const qint64 rows = m_db->read([](Sql &sql) {
            Query q = sql.query(QStringLiteral("SELECT COUNT(*) FROM kinds WHERE id BETWEEN 5000 AND 5199"));
            q.exec();
            return q.next() ? q.integer(0) : -1;
        });
        QCOMPARE(rows, qint64(2 * (kWriters - 1 - 3)));
    }

    // PostgreSQL restarted (here: every connection of the server ended): the next read and the
    // next write open a new connection instead of failing.
    void droppedConnectionReopens()
    {
        if (!onPostgres())
            QSKIP("a SQLite file has no connection to lose");
        const auto count = [this] {
            return m_db->read([](Sql &sql) {
                Query q = sql.query(QStringLiteral("SELECT COUNT(*) FROM kinds"));
                q.exec();
                return q.next() ? q.integer(0) : -1;
            });
        };
        const qint64 before = count();
        QVERIFY(before > 0);
        QSqlQuery end(m_scratch.sql());
        QVERIFY(end.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                        " WHERE datname = current_database() AND pid <> pg_backend_pid()")));
        QTest::qWait(200);
        QCOMPARE(count(), before);
        QVERIFY(end.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                        " WHERE datname = current_database() AND pid <> pg_backend_pid()")));
        QTest::qWait(200);
        m_db->write([](Sql &sql) { sql.query(QStringLiteral("INSERT INTO kinds (id) VALUES (?)")).bind(4001).exec(); });
        QCOMPARE(count(), before + 1);
        // A read of one statement, outside a transaction, too.
        QVERIFY(end.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                        " WHERE datname = current_database() AND pid <> pg_backend_pid()")));
        QTest::qWait(200);
        const qint64 single = m_db->readOne([](Sql &sql) {
            const auto q = sql.rows(QStringLiteral("SELECT COUNT(*) FROM kinds"), {});
            return q->next() ? q->integer(0) : -1;
        });
        QCOMPARE(single, before + 1);
    }
};

QTEST_GUILESS_MAIN(ServerStorage)
#include "tst_server_storage.moc"
