// Tasks started without waiting, and the controllers the root hands out by type.
#include "core/app_controllers.h"
#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "test_helpers.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QtTest>

#include <chrono>

using namespace tolvar;

using namespace std::chrono_literals;

namespace {

// Checks what a detached coroutine leaves in the log, and how AppControllers creates, shares and
// destroys controllers. The two coroutines first wait on a 5 ms timer, so their outcome arrives
// through the event loop and the tests poll for it with waitUntil. First and Second write their
// destruction to a shared list that outlives the container, so the order can be read afterwards.
QCoro::Task<> failLater(QString message)
{
    QTimer timer;
    timer.start(5ms);
    co_await timer;
    throw ApiException(message, 500);
}

// `done` must outlive the coroutine; the test keeps it on its stack and waits for it.
QCoro::Task<int> answerLater(bool *done)
{
    QTimer timer;
    timer.start(5ms);
    co_await timer;
    *done = true;
    co_return 42;
}

QStringList g_destroyed;

class First : public QObject
{
public:
    static std::unique_ptr<First> create(AppControllers &) { return std::make_unique<First>(); }
    ~First() override { g_destroyed.append(QStringLiteral("First")); }
};

class Second : public QObject
{
public:
    explicit Second(First &first) : first(first) {}
    // A controller may look up another one when it is created.
    static std::unique_ptr<Second> create(AppControllers &controllers)
    {
        // Asking for First here completes its creation before Second exists, so the reference
        // stays valid until Second is destroyed.
        return std::make_unique<Second>(controllers.get<First>());
    }
    ~Second() override { g_destroyed.append(QStringLiteral("Second")); }
    First &first;
};

} // namespace

class TstCoreHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detachedLogsPrefixAndMessage()
    {
        TestSupport::LogCapture log;
        detached(failLater(QStringLiteral("Boom")), QStringLiteral("Clients load failed: "));
        // The log is empty until the timer fires and the exception is thrown.
        QVERIFY(TestSupport::waitUntil([&] { return log.contains(QStringLiteral("Clients load failed: ")); }));
        // The server's message, never the exception's generic name.
        QVERIFY(log.lines().contains(QStringLiteral("Clients load failed: Boom")));
    }

    void detachedRunsToTheEndQuietly()
    {
        TestSupport::LogCapture log;
        bool done = false;
        detached(answerLater(&done), QStringLiteral("Never: "));
        QVERIFY(TestSupport::waitUntil([&] { return done; }));
        QVERIFY(!log.contains(QStringLiteral("Never: ")));
    }

    void controllersOncePerTypeNewestDestroyedFirst()
    {
        // The list is global, so entries from earlier must go first.
        g_destroyed.clear();
        {
            AppControllers controllers{PlatformServices{}};
            QVERIFY(!controllers.has<Second>());
            Second &second = controllers.get<Second>();
            QCOMPARE(&controllers.get<Second>(), &second);
            // Same address: Second was given the container's own First.
            QCOMPARE(&controllers.get<First>(), &second.first);
            QVERIFY(controllers.has<First>());
        }
        // Second was created last (after First, during its own creation) and goes first.
        QCOMPARE(g_destroyed, (QStringList{"Second", "First"}));
    }
};

QTEST_GUILESS_MAIN(TstCoreHelpers)
#include "tst_core_helpers.moc"
