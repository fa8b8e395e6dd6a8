/*
 * Drives the message bar through its static calls on a real window: show() puts a bar up from some
 * widget, and current() finds it again from a widget of the same window. Qt Test runs init()
 * before and cleanup() after each test function, so no bar carries over from one test to the next.
 * The tests cover replacement, lifetime, expiry and the optional action.
 */
#include "ui/widgets/message_bar.h"

#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace tolvar;

class TstMessageBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The window must be on screen before a test sends it keys or clicks; if the wait fails, Qt
    // Test skips the test function.
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(600, 400);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    void newBarReplacesTheShownOne()
    {
        auto *child = new QWidget(m_window.get());
        MessageBar::show(child, QStringLiteral("first"), MessageBar::Tone::info);
        MessageBar::show(m_window.get(), QStringLiteral("second"), MessageBar::Tone::error);
        MessageBar *bar = MessageBar::current(child);
        QVERIFY(bar);
        QCOMPARE(bar->text(), QStringLiteral("second"));
        QCOMPARE(bar->tone(), MessageBar::Tone::error);
        QCOMPARE(bar->accessibleName(), QStringLiteral("second"));
        // QRect::bottom() is top + height - 1, so in a window 400 high a bar flush with the lower
        // edge gives 399 and passes.
        QVERIFY(bar->geometry().bottom() < m_window->height());
    }

    void barOutlivesTheWidgetThatShowedIt()
    {
        auto *screen = new QWidget(m_window.get());
        MessageBar::show(screen, QStringLiteral("Password updated successfully!"), MessageBar::Tone::success);
        // Deleting a QWidget deletes its children, so a bar parented to the screen would vanish
        // here.
        delete screen;
        QVERIFY(MessageBar::current(m_window.get()));
    }

    void expiredBarIsGoneAndTheNextOneShows()
    {
        MessageBar::show(m_window.get(), QStringLiteral("old"));
        MessageBar *bar = MessageBar::current(m_window.get());
        QVERIFY(bar);
        // Let its four seconds run out at once, then let it be deleted.
        bar->findChild<QTimer *>()->start(0);
        QTRY_VERIFY(!MessageBar::current(m_window.get()));
        // deleteLater() only posts an event; sending it now shows the bar is destroyed, not just
        // hidden. The bar pointer is dangling afterwards.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m_window->findChildren<MessageBar *>().isEmpty());

        MessageBar::show(m_window.get(), QStringLiteral("new"));
        QCOMPARE(MessageBar::current(m_window.get())->text(), QStringLiteral("new"));
    }

    // An action runs once, from its button or from Ctrl+Z, and closes its bar first; a newer bar
    // takes the place of one with an action, whose action is then gone.
    void actionRunsOnceAndOnlyFromTheShownBar()
    {
        int first = 0;
        int second = 0;
        MessageBar::show(m_window.get(), QStringLiteral("Deleted Ana"), MessageBar::Tone::normal,
                         {QStringLiteral("UNDO"), [&]() { ++first; }});
        MessageBar::show(m_window.get(), QStringLiteral("Deleted Bo"), MessageBar::Tone::normal,
                         {QStringLiteral("UNDO"), [&]() { ++second; }});
        MessageBar *bar = MessageBar::current(m_window.get());
        QCOMPARE(bar->text(), QStringLiteral("Deleted Bo"));
        QCOMPARE(bar->actionButton()->accessibleName(), QStringLiteral("UNDO"));
        QTest::keySequence(m_window.get(), QKeySequence::Undo);
        // With the bar closed by the first press, this one finds no action: second stays 1, and
        // first stays 0 because the replaced action does not come back.
        QTest::keySequence(m_window.get(), QKeySequence::Undo);
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
        QVERIFY(!MessageBar::current(m_window.get()));

        MessageBar::show(m_window.get(), QStringLiteral("Deleted Cy"), MessageBar::Tone::normal,
                         {QStringLiteral("UNDO"), [&]() { ++first; }});
        QTest::mouseClick(MessageBar::current(m_window.get())->actionButton(), Qt::LeftButton);
        // The counter was still 0 before the click, so 1 means a single run.
        QCOMPARE(first, 1);
        QVERIFY(!MessageBar::current(m_window.get()));
    }

private:
    std::unique_ptr<QWidget> m_window;
};

QTEST_MAIN(TstMessageBar)
#include "tst_message_bar.moc"
