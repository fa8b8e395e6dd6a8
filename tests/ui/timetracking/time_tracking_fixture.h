/*
 * Puts a screen with loaded data in front of a test and drives it with mouse and keyboard as a
 * user would. Building the fixture prepares the backend's replies, creates the controllers and
 * waits for the first loads; show() then adds the screen under test to the window. The helpers in
 * Ui::Test look widgets up by their text or accessible name and send them events. Tests reach the
 * backend, clock and controllers directly to change replies, move time or check what was
 * requested.
 */
#pragma once

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "fake_backend.h"
#include "fake_clock.h"
#include "memory_stores.h"
#include "core/profile/profile_controller.h"
#include "test_helpers.h"
#include "core/timetracking/work_logs_controller.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

// One signed-in user against the fake backend, the application-wide controllers with a
// clock the test moves, and a window to put a screen in.
class TimeTrackingFixture
{
public:
    explicit TimeTrackingFixture(const Json &logs = Json::array(), const Json &profile = Json{{"company", "ACME"}},
                                 QDateTime now = QDateTime(QDate(2025, 3, 7), QTime(9, 0), Qt::LocalTime))
        : clock(std::make_shared<FakeClock>(std::move(now)))
    {
        TestSupport::useFakeBackend(backend);
        TestSupport::signIn();
        // Replies are in place before the controllers exist, so that their first requests already
        // find them.
        backend.on("GET", "/work-logs", FakeBackend::Reply::json(logs));
        backend.on("GET", "/profiles/me", FakeBackend::Reply::json(profile));
        backend.handle("POST", "/work-logs", [](const FakeBackend::Request &request) {
            // Echoes the posted log with an id added. The id is the same for every post, so a test
            // that saves twice gets "new-id" both times.
            Json stored = request.json();
            stored["id"] = "new-id";
            return FakeBackend::Reply::json(stored, 201);
        });
        controllers = std::make_unique<AppControllers>(PlatformServices{preferences, nullptr, nullptr, clock});
        QCoro::waitFor(controllers->get<ProfileController>().loadProfile());
        auto &workLogs = controllers->get<WorkLogsController>();
        // Both conditions count: a controller that has not begun its request is not loading
        // either. From here reloads() stands at 1, so one further reload makes it 2.
        QVERIFY(TestSupport::waitUntil([&]() { return !workLogs.isLoading() && backend.count("GET", "/work-logs") == 1; }));
        window.setObjectName(QStringLiteral("TolvarRoot"));
        window.resize(1100, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    ~TimeTrackingFixture()
    {
        window.hide();
        // Overlays go with the window; let deferred deletions run before the controllers go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <typename Screen>
    Screen *show()
    {
        // The window is the screen's parent and deletes it; callers must not.
        auto *screen = new Screen(*controllers, &window);
        window.layout()->addWidget(screen);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("window not exposed");
        return screen;
    }

    WorkLogsController &workLogs() { return controllers->get<WorkLogsController>(); }
    int reloads() const { return backend.count("GET", "/work-logs"); }

    // The dialog on top, or nullptr.
    QWidget *dialog() const
    {
        // top() takes a non-const widget, hence the cast in this const method.
        ModalOverlay *overlay = ModalOverlay::top(const_cast<QWidget *>(static_cast<const QWidget *>(&window)));
        return overlay ? overlay->card() : nullptr;
    }

    // Members are destroyed from the last to the first: the window with its screens goes before
    // the controllers those screens refer to, and the backend goes last.
    FakeBackend backend;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::unique_ptr<AppControllers> controllers;
    QWidget window;
};

namespace Ui::Test {

// The text field with that label (its accessible name) inside `root`.
inline QLineEdit *field(QWidget *root, const QString &label)
{
    for (QLineEdit *edit : root->findChildren<QLineEdit *>())
        if (edit->accessibleName() == label)
            return edit;
    return nullptr;
}

inline QPushButton *button(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Replaces the text as a user does: select everything, type over it.
inline void type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    // Typing an empty string would send no key at all and leave the selected text standing, so
    // clearing takes a Backspace.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}

inline void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

// Opens the dropdown and clicks the item with that text.
inline bool choose(QComboBox *combo, const QString &text)
{
    // False if the item is missing, the popup does not show, or the click leaves another item
    // current.
    const int index = combo->findText(text, Qt::MatchExactly);
    if (index < 0)
        return false;
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    if (!QTest::qWaitForWindowExposed(view->window()))
        return false;
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // view.
    const QRect rect = view->visualRect(combo->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    return combo->currentIndex() == index;
}

} // namespace Ui::Test
