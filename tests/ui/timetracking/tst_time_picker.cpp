// The time picker does what its hint says: up and down change the section, left and right
// move between the sections.
#include "test_helpers.h"
#include "ui/timetracking/time_tracking_widgets.h"
#include "ui/widgets/theme.h"

#include <QApplication>
#include <QTimeEdit>
#include <QtTest>

using namespace tolvar;

class TstTimePicker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The cast works because QTEST_MAIN creates a QApplication when Qt Widgets is included; the
    // theme is applied once, before the first data row runs.
    void initTestCase() { Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance())); }

    void arrowKeys_data()
    {
        QTest::addColumn<bool>("is24h");
        QTest::addColumn<QString>("keys"); // U D L R, then Return
        QTest::addColumn<QTime>("chosen");
        QTest::newRow("hour up") << true << "U" << QTime(10, 5);
        QTest::newRow("right to the minute") << true << "RU" << QTime(9, 6);
        // Traced from 09:05: right goes to the minute, left returns to the hour, down makes it
        // 08:05.
        QTest::newRow("right, left, back to the hour") << true << "RLD" << QTime(8, 5);
        QTest::newRow("right stops at the last section") << true << "RRRU" << QTime(9, 6);
        QTest::newRow("left stops at the first section") << true << "LLU" << QTime(10, 5);
        // From 9:05 AM, the first right reaches the minute and the second AM/PM; up then turns AM
        // into PM, which is 21:05.
        QTest::newRow("12-hour: right twice reaches AM/PM") << false << "RRU" << QTime(21, 5);
    }
    void arrowKeys()
    {
        QFETCH(bool, is24h);
        QFETCH(QString, keys);
        QFETCH(QTime, chosen);
        QWidget window;
        window.resize(600, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Stays empty until the picker calls back, so a Return that confirms nothing fails the
        // comparison.
        std::optional<QTime> picked;
        TimeTracking::pickTime(&window, QStringLiteral("START"), QTime(9, 5), is24h, [&](QTime time) { picked = time; });
        auto *edit = window.findChild<QTimeEdit *>(QStringLiteral("timePicker"));
        QVERIFY(edit);
        // The keys go to whatever widget has the focus, so none may be sent before the edit has
        // it.
        QVERIFY(TestSupport::waitUntil([&] { return edit->hasFocus() || QApplication::focusWidget() == edit; }));
        for (const QChar key : keys) {
            // A letter other than U, D or L counts as right.
            const Qt::Key code = key == 'U' ? Qt::Key_Up : key == 'D' ? Qt::Key_Down : key == 'L' ? Qt::Key_Left : Qt::Key_Right;
            QTest::keyClick(QApplication::focusWidget(), code);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(picked, std::optional<QTime>(chosen));
    }
};

QTEST_MAIN(TstTimePicker)
#include "tst_time_picker.moc"
