#include "fake_backend.h"
#include "test_helpers.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

// The application as a user starts it: its own process, its own settings and runtime folders.
class TstStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        QDir(m_home->path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(m_home->filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void cleanup()
    {
        for (auto &process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                QCoro::waitFor(qCoro(*process).waitForFinished(5s));
            }
        }
        m_processes.clear();
        m_home.reset();
    }

    void refusedBaseUrlEndsWithAMessage_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");
        QTest::newRow("plain http elsewhere") << "http://example.com/api" << "plain http";
        QTest::newRow("not a web address") << "ftp://localhost/api" << "https://";
    }
    void refusedBaseUrlEndsWithAMessage()
    {
        QFETCH(QString, url);
        QFETCH(QString, reason);
        QProcess *app = start({QStringLiteral("--api-base-url"), url});
        QVERIFY(QCoro::waitFor(qCoro(*app).waitForFinished(20s)));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QVERIFY(app->exitCode() != 0);
        const QString errors = QString::fromUtf8(app->readAllStandardError());
        QVERIFY2(errors.contains(url) && errors.contains(reason), qPrintable(errors));
    }

    // A second start hands its link to the running window and ends; so does one without a link.
    void secondStartHandsOver()
    {
        FakeBackend backend;
        const QString base = backend.baseUrl().toString();
        QProcess *first = start({QStringLiteral("--api-base-url"), base});
        const QString socket = m_home->filePath(QStringLiteral("runtime/tolvar-hours.socket"));
        QVERIFY2(TestSupport::waitUntil([&]() { return QFile::exists(socket); }, 20000),
                 qPrintable(QString::fromUtf8(first->readAllStandardError())));

        for (const QStringList &arguments :
             {QStringList{QStringLiteral("--api-base-url"), base, QStringLiteral("tolvar-hours://reset-password?token=abc")},
              QStringList{}}) {
            QProcess *later = start(arguments);
            QVERIFY(QCoro::waitFor(qCoro(*later).waitForFinished(20s)));
            QCOMPARE(later->exitStatus(), QProcess::NormalExit);
            QCOMPARE(later->exitCode(), 0);
        }
        QCOMPARE(first->state(), QProcess::Running);
    }

private:
    QProcess *start(const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home->filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
        env.remove(QStringLiteral("TOLVAR_API_BASE_URL"));
        env.remove(QStringLiteral("TOLVAR_CA_FILE"));
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(TOLVAR_APP_PATH), arguments);
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    std::unique_ptr<QTemporaryDir> m_home;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
