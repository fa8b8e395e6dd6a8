/*
 * Checks the timer settings widget against a preference store held in memory. The widget reads the
 * store when it is built and writes each accepted change straight back, with no save button
 * between. A switch and its number share one key: 0 means off, another number means on with that
 * value. The tests therefore set the store before building the widget, or operate the controls and
 * read the store afterwards.
 */
#include "memory_stores.h"
#include "core/timetracking/away_watch.h"
#include "core/timetracking/long_run_watch.h"
#include "ui/timetracking/timer_settings.h"
#include "ui/widgets/form_widgets.h"

#include <QLabel>
#include <QtTest>

using namespace tolvar;

namespace {

const QString kAway = QStringLiteral("timer/awayMinutes");
const QString kLongRun = QStringLiteral("timer/longRunHours");
const QString kTray = QStringLiteral("timer/closeToTray");

// As pasted over what the field held.
void typeInto(TextField *field, const QString &text)
{
    // Selecting first makes the insert replace the old text; with an empty text it simply clears
    // the field.
    field->edit()->selectAll();
    field->edit()->insert(text);
}

} // namespace

class TstTimerSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsDefaultsAndStoredValues()
    {
        auto store = std::make_shared<MemoryPreferenceStore>();
        {
            // Lives in its own block so that it is gone before the store is changed; the second
            // widget then starts from the stored values.
            TimerSettings settings(store);
            QVERIFY(settings.awaySwitch()->isChecked());
            QCOMPARE(settings.awayMinutes()->text(), QStringLiteral("10"));
            QVERIFY(settings.longRunSwitch()->isChecked());
            QCOMPARE(settings.longRunHours()->text(), QStringLiteral("10"));
            QVERIFY(settings.closeToTray()->isChecked());
            // Showing the defaults stores nothing.
            QVERIFY(store->values.isEmpty());
            QCOMPARE(settings.awaySwitch()->accessibleName(), QStringLiteral("Ask about time away"));
            QCOMPARE(settings.closeToTray()->accessibleName(),
                     QStringLiteral("Keep running in the tray when the window is closed"));
            QVERIFY(!settings.awayMinutes()->edit()->accessibleName().isEmpty());
            QVERIFY(!settings.longRunHours()->edit()->accessibleName().isEmpty());
        }
        // Zero cannot be shown as a number of minutes, so the switch goes off and the disabled
        // field falls back to the default 10.
        store->setText(kAway, QStringLiteral("0"));
        store->setText(kLongRun, QStringLiteral("4"));
        store->setFlag(kTray, false);
        TimerSettings settings(store);
        QVERIFY(!settings.awaySwitch()->isChecked());
        QVERIFY(!settings.awayMinutes()->isEnabled());
        QCOMPARE(settings.awayMinutes()->text(), QStringLiteral("10"));
        QCOMPARE(settings.longRunHours()->text(), QStringLiteral("4"));
        QVERIFY(!settings.closeToTray()->isChecked());
    }

    // What the controls store is what the watches read.
    void changesAreStoredAtOnce()
    {
        auto store = std::make_shared<MemoryPreferenceStore>();
        TimerSettings settings(store);
        settings.show();

        // Stored while typing, without Return or leaving the field.
        typeInto(settings.awayMinutes(), QStringLiteral("25"));
        QCOMPARE(store->text(kAway), QStringLiteral("25"));
        // Switching off overwrites the stored 25 with 0, but the field keeps its text, and
        // switching on again stores 25 from there.
        settings.awaySwitch()->toggle();
        QCOMPARE(store->text(kAway), QStringLiteral("0"));
        QVERIFY(!settings.awayMinutes()->isEnabled());
        settings.awaySwitch()->toggle();
        QCOMPARE(store->text(kAway), QStringLiteral("25"));

        typeInto(settings.longRunHours(), QStringLiteral("12"));
        QCOMPARE(store->text(kLongRun), QStringLiteral("12"));
        settings.longRunSwitch()->toggle();
        QCOMPARE(store->text(kLongRun), QStringLiteral("0"));

        settings.closeToTray()->toggle();
        // The optional tells a stored false from a flag that was never written.
        QCOMPARE(store->flag(kTray), std::optional<bool>(false));
    }

    // A number out of range stays in its field, is said to be wrong and is not stored.
    void badNumbersAreKeptButNotStored_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << "";
        // Typed zero is refused, although 0 is what the switch itself stores for off.
        QTest::newRow("zero") << "0";
        // One minute more than the 1440 of a day.
        QTest::newRow("too many minutes") << "1441";
    }
    void badNumbersAreKeptButNotStored()
    {
        QFETCH(QString, typed);
        auto store = std::make_shared<MemoryPreferenceStore>();
        // Differs from the default 10, so the check below shows that the old value was kept and
        // not reset.
        store->setText(kAway, QStringLiteral("15"));
        TimerSettings settings(store);
        // Needed for the isVisible check, as a child of a hidden widget never counts as visible.
        settings.show();
        typeInto(settings.awayMinutes(), typed);
        QCOMPARE(store->text(kAway), QStringLiteral("15"));
        QVERIFY(settings.problem(settings.awayMinutes()));
        QVERIFY(settings.problem(settings.awayMinutes())->isVisible());
        // A valid number is stored at once and removes the message, so problem() gives null again.
        typeInto(settings.awayMinutes(), QStringLiteral("20"));
        QCOMPARE(store->text(kAway), QStringLiteral("20"));
        QVERIFY(!settings.problem(settings.awayMinutes()));
    }
};

QTEST_MAIN(TstTimerSettings)
#include "tst_timer_settings.moc"
