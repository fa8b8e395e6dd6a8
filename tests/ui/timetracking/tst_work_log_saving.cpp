// One press, one log: while a work-log dialog's save is on its way, a second press of the
// save button and Enter in a field send nothing more; the dialog closes once the backend has
// the log, after exactly one request and one reload.
#include "signed_in_fixture.h"

#include "ui/timetracking/finish_session_dialog.h"
#include "ui/timetracking/manual_entry_dialog.h"
#include "ui/timetracking/timer_screen.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tolvar_dialogs.h"

#include <QCheckBox>
#include <QPushButton>
#include <QToolButton>

using namespace tolvar;

using namespace Lookup;
using Reply = FakeBackend::Reply;

namespace {

// The kinds travel through the data table as plain ints, since the columns are declared int. They
// choose how the dialog is opened and which request is expected: logEditor updates an existing log
// with PUT, the other two create one with POST.
enum DialogKind { finishSession, manualEntry, logEditor };
// Bit flags, so a row can combine them: pressAgain | enterInField is 3, and both of the if blocks
// in onePressOneLog then run.
enum Repeat { pressAgain = 1, enterInField = 2 };

// Serves as the backend's existing log, as the body of the save's reply and as the log the editor
// opens. Its id has to match the "/work-logs/log-1" path that the PUT case expects.
const Json kLog{{"id", "log-1"},          {"project_name", "Alpha"},
                {"start_time", "2025-03-06T09:00:00.000"}, {"end_time", "2025-03-06T17:00:00.000"},
                {"hourly_rate", 40.0},    {"daily_flat_rate", 0.0},
                {"break_minutes", 30},    {"include_break", false},
                {"saved_tax", 21.0}};

// The two dialog classes are asked separately through casts. A null or unexpected dialog gives
// false, so QVERIFY(isSaving(dialog)) also fails when the wrong dialog is open.
bool isSaving(QWidget *dialog)
{
    if (auto *finish = qobject_cast<FinishSessionDialog *>(dialog))
        return finish->isSaving();
    if (auto *manual = qobject_cast<ManualEntryDialog *>(dialog))
        return manual->isSaving();
    return false;
}

} // namespace

class TstWorkLogSaving : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance())); }

    void onePressOneLog_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("repeat");
        const std::pair<const char *, int> kinds[] = {
            {"finish session", finishSession}, {"manual entry", manualEntry}, {"log editor", logEditor}};
        const std::pair<const char *, int> repeats[] = {
            {"press twice", pressAgain}, {"press, Enter", enterInField}, {"press, press, Enter", pressAgain | enterInField}};
        // Crosses three dialogs with three repeats into nine rows, named like "manual entry:
        // press, Enter".
        for (const auto &[kindName, kind] : kinds)
            for (const auto &[repeatName, repeat] : repeats)
                QTest::addRow("%s: %s", kindName, repeatName) << kind << repeat;
    }
    void onePressOneLog()
    {
        QFETCH(int, kind);
        QFETCH(int, repeat);
        SignedInFixture f(Json::array({kLog}));
        const bool editing = kind == logEditor;
        const QByteArray method = editing ? "PUT" : "POST";
        const QString path = editing ? QStringLiteral("/work-logs/log-1") : QStringLiteral("/work-logs");
        // The first request is answered late; any further one would be answered at once.
        Reply held = Reply::json(kLog, editing ? 200 : 201);
        // Keeps the save unanswered for 400 ms, so the repeated presses below arrive while the
        // first request is still open. With an instant reply the dialog could close before them
        // and the test would prove nothing.
        held.delayMs = 400;
        f.backend.enqueue(method, path, held);
        if (editing)
            f.backend.on("PUT", path, Reply::json(kLog));

        QString saveText;
        QString fieldLabel;
        if (kind == finishSession) {
            auto *screen = f.show<TimerScreen>();
            click(screen->findChild<QToolButton *>(QStringLiteral("stopButton")));
            saveText = QStringLiteral("SAVE");
            fieldLabel = QStringLiteral("New Project Name");
        } else {
            f.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&f.window));
            TolvarDialogs::showManual(&f.window, *f.controllers, editing ? std::optional(WorkLog::fromJson(kLog)) : std::nullopt);
            saveText = QStringLiteral("SAVE SESSION");
            fieldLabel = QStringLiteral("New Project");
        }
        QWidget *dialog = f.dialog();
        QVERIFY(dialog);
        // The unnamed lookup takes the first checkbox found in the dialog; a new checkbox placed
        // ahead of it would be ticked instead.
        if (kind == manualEntry)
            dialog->findChild<QCheckBox *>()->setChecked(true); // a paid break: the empty entry saves
        auto *save = button<QPushButton>(dialog, saveText);
        QLineEdit *edit = field(dialog, fieldLabel);
        QVERIFY(save && edit);

        click(save);
        QVERIFY(isSaving(dialog));
        QVERIFY(!save->isEnabled());
        // Two routes to the same button: a simulated mouse click, and QAbstractButton::click(),
        // which does nothing on a disabled button.
        if (repeat & pressAgain) {
            click(save);
            save->click();
        }
        // Return in a line edit can start a save without going through the button, so disabling
        // the button alone would not cover this case.
        if (repeat & enterInField)
            QTest::keyClick(edit, Qt::Key_Return);

        QVERIFY(TestSupport::waitUntil([&] { return !f.dialog(); }));
        QCOMPARE(f.backend.count(method, path), 1);
        // The count stands at 2 after one save because the load before it is counted too; a second
        // save would make it 3.
        QVERIFY(TestSupport::waitUntil([&] { return f.reloads() == 2; }));
        QTest::qWait(100); // a second save would have sent its request by now
        QCOMPARE(f.backend.count(method, path), 1);
        QCOMPARE(f.reloads(), 2);
    }

    // A save that failed gives the button back: the next press sends again.
    void failedSaveGivesTheButtonBack()
    {
        SignedInFixture f;
        Reply refused = Reply::error(500, QStringLiteral("database down"));
        // The delay leaves time to see isSaving() true before the refusal arrives.
        refused.delayMs = 200;
        f.backend.enqueue("POST", "/work-logs", refused);
        auto *screen = f.show<TimerScreen>();
        click(screen->findChild<QToolButton *>(QStringLiteral("stopButton")));
        auto *dialog = qobject_cast<FinishSessionDialog *>(f.dialog());
        QVERIFY(dialog);
        auto *save = button<QPushButton>(dialog, QStringLiteral("SAVE"));
        click(save);
        QVERIFY(dialog->isSaving());
        QVERIFY(TestSupport::waitUntil([&] { return !dialog->isSaving(); }));
        // The refusal must leave the same dialog open, not close it or replace it with another.
        QCOMPARE(f.dialog(), dialog);
        QVERIFY(save->isEnabled() && save->isVisible());
        // The one queued refusal is used up by now, so this press gets the backend's ordinary
        // answer and the dialog closes.
        click(save);
        QVERIFY(TestSupport::waitUntil([&] { return !f.dialog(); }));
        // Both presses reached the backend, yet the reloads stop at 2: the first load and the one
        // after the successful save. The refused save triggers none.
        QCOMPARE(f.backend.count("POST", "/work-logs"), 2);
        QCOMPARE(f.reloads(), 2);
    }
};

QTEST_MAIN(TstWorkLogSaving)
#include "tst_work_log_saving.moc"
