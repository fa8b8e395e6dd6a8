/*
 * Checks the question put to a user who comes back to a running timer: its wording, its three
 * answers and how long it stays open. Each test builds a DesktopRig first and then a Window whose
 * AwayDialog follows the rig's watch, so the window is gone before the watch. Work and lock spans
 * move the rig's clock, the dialog is waited for, and the answers are judged by the timer's work
 * and break totals.
 */
#include "fake_desktop.h"
#include "ui/timetracking/away_dialog.h"
#include "ui/widgets/modal_overlay.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace tolvar;

namespace {

// Locked from 09:05 for `minutes` while work runs, then back.
void lockedFor(DesktopRig &rig, int minutes)
{
    Q_EMIT rig.screenSaver.ActiveChanged(true);
    // Wait for the lock to be noticed before moving the clock, or the span would start too late.
    // The return is not waited for here; callers wait for the dialog or its text.
    QTRY_VERIFY(rig.watch->isAway());
    rig.clock->advanceMicros(minutes * kMinute);
    Q_EMIT rig.screenSaver.ActiveChanged(false);
}

struct Window
{
    explicit Window(DesktopRig &rig)
    {
        widget.resize(800, 600);
        widget.show();
        AwayDialog::follow(&widget, *rig.watch);
    }
    QWidget widget;
};

} // namespace

class TstAwayDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachAnswerChangesTheTotals_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<qint64>("work");
        QTest::addColumn<qint64>("breakTotal");
        // Five minutes of work come before 20 away: keeping gives 25 of work, a break splits them
        // 5 and 20, and dropping leaves 5 with the 20 in neither total. The zeros are 0LL because
        // a value's type must match its column's qint64.
        QTest::newRow("keep") << "KEEP AS WORK" << 25 * kMinute << 0LL;
        QTest::newRow("break") << "COUNT AS BREAK" << 5 * kMinute << 20 * kMinute;
        QTest::newRow("drop") << "DROP IT" << 5 * kMinute << 0LL;
    }
    void eachAnswerChangesTheTotals()
    {
        QFETCH(QString, button);
        QFETCH(qint64, work);
        QFETCH(qint64, breakTotal);

        DesktopRig rig;
        Window window(rig);
        rig.workFor(5);
        lockedFor(rig, 20);
        QTRY_VERIFY(AwayDialog::current(&window.widget));
        AwayDialog *dialog = AwayDialog::current(&window.widget);
        QCOMPARE(dialog->question()->text(), QStringLiteral("You were away 20 min (09:05–09:25)."));
        QCOMPARE(dialog->question()->accessibleName(), dialog->question()->text());
        QVERIFY(dialog->keepButton()->hasFocus());

        // Escape and a click beside it leave the question open: the time needs an answer.
        QTest::keyClick(dialog->keepButton(), Qt::Key_Escape);
        // The point (2, 2) is in the overlay's corner, outside the card.
        QTest::mouseClick(ModalOverlay::enclosing(dialog), Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(AwayDialog::current(&window.widget), dialog);

        QPushButton *pressed = nullptr;
        for (QPushButton *candidate : {dialog->keepButton(), dialog->breakButton(), dialog->dropButton()}) {
            if (candidate->accessibleName() == button)
                pressed = candidate;
        }
        QVERIFY(pressed);
        QVERIFY(pressed->isVisible());
        QTest::mouseClick(pressed, Qt::LeftButton);
        QCOMPARE(rig.timer.workMicros(), work);
        QCOMPARE(rig.timer.breakMicros(), breakTotal);
        QTRY_VERIFY(!AwayDialog::current(&window.widget));
    }

    // Another span while the question is open joins the one dialog.
    void laterSpanJoinsTheOpenQuestion()
    {
        DesktopRig rig;
        Window window(rig);
        rig.workFor(5);
        lockedFor(rig, 20);
        // The open dialog also shows that the first return has arrived; otherwise the next
        // lockedFor() could take the old away state for the new one.
        QTRY_VERIFY(AwayDialog::current(&window.widget));
        rig.clock->advanceMicros(10 * kMinute);
        lockedFor(rig, 45);
        // Away 09:05–09:25 and 09:35–10:20 makes 20 + 45 = 65 minutes. The range runs from the
        // first start to the last end, but the 10 minutes worked between are not counted as away,
        // so work ends at 5 + 10 = 15.
        QTRY_COMPARE(AwayDialog::current(&window.widget)->question()->text(),
                     QStringLiteral("You were away 1 h 5 min (09:05–10:20)."));
        QCOMPARE(window.widget.findChildren<AwayDialog *>().size(), 1);

        QTest::mouseClick(AwayDialog::current(&window.widget)->breakButton(), Qt::LeftButton);
        QCOMPARE(rig.timer.workMicros(), 15 * kMinute);
        QCOMPARE(rig.timer.breakMicros(), 65 * kMinute);
    }

    // Finishing the session takes the question away; a change of screen does not.
    void questionFollowsTheSession()
    {
        DesktopRig rig;
        Window window(rig);
        rig.workFor(5);
        lockedFor(rig, 20);
        QTRY_VERIFY(AwayDialog::current(&window.widget));

        // Closes overlays until none is left, without giving an answer; the question must then
        // come back by itself, as the session still runs.
        while (ModalOverlay *overlay = ModalOverlay::top(&window.widget))
            overlay->closeOverlay();
        QTRY_VERIFY(AwayDialog::current(&window.widget));

        rig.timer.stopForFinishing();
        rig.timer.reset();
        QTRY_VERIFY(!AwayDialog::current(&window.widget));
        QCOMPARE(rig.timer.workMicros(), 0);
    }
};

QTEST_MAIN(TstAwayDialog)
#include "tst_away_dialog.moc"
