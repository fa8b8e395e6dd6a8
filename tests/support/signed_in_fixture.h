/*
 * Builds a signed-in application around a fake server, so that a widget test can put one screen in
 * a window and work it. The constructor points the shared API client at the backend, signs in,
 * scripts the answers, creates the controllers and waits until the profile and the work logs have
 * loaded. After that, show adds a screen wired to those controllers, and a test checks the outcome
 * through the backend, the recording services or the dialog on top.
 */
#pragma once

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/profile/profile_controller.h"
#include "core/timetracking/work_logs_controller.h"
#include "fake_backend.h"
#include "fake_clock.h"
#include "fake_file_picker.h"
#include "memory_stores.h"
#include "recording_print_share.h"
#include "test_helpers.h"
#include "ui/widgets/modal_overlay.h"
#include "widget_lookup.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QtTest>

namespace tolvar {

// One signed-in user against the fake backend, the application-wide controllers with a
// clock the test moves, and a window to put a screen in. The backend answers the profile,
// the work logs and the four bookkeeping lists (empty unless a test scripts them).
class SignedInFixture
{
public:
    // By default the clock starts on Friday, 7 March 2025 at 09:00 local time, so results do not
    // hang on the day of the run.
    explicit SignedInFixture(const Json &logs = Json::array(), const Json &profile = Json{{"company", "ACME"}},
                             QDateTime now = QDateTime(QDate(2025, 3, 7), QTime(9, 0), Qt::LocalTime))
        : clock(std::make_shared<FakeClock>(std::move(now)))
    {
        // useFakeBackend clears the tokens, so signIn has to come after it.
        TestSupport::useFakeBackend(backend);
        TestSupport::signIn();
        backend.on("GET", "/work-logs", FakeBackend::Reply::json(logs));
        backend.on("GET", "/profiles/me", FakeBackend::Reply::json(profile));
        for (const char *list : {"/invoices", "/expenses", "/clients", "/estimates"})
            backend.on("GET", QString::fromLatin1(list), FakeBackend::Reply::json(Json::array()));
        // Echoes the posted log with an id added, but does not itself put it into the answer
        // scripted for GET above.
        backend.handle("POST", "/work-logs", [](const FakeBackend::Request &request) {
            Json stored = request.json();
            stored["id"] = "new-id";
            return FakeBackend::Reply::json(stored, 201);
        });
        controllers =
            std::make_unique<AppControllers>(PlatformServices{preferences, filePicker, nullptr, clock, printShare});
        controllers->account().setAccount(QStringLiteral("user-1"));
        QCoro::waitFor(controllers->get<ProfileController>().loadProfile());
        auto &workLogs = controllers->get<WorkLogsController>();
        // isLoading can also be false before the request has gone out, so the request count is
        // checked too. After this reloads() is 1, and tests count on from there: one more load
        // makes it 2.
        QVERIFY(TestSupport::waitUntil([&]() { return !workLogs.isLoading() && backend.count("GET", "/work-logs") == 1; }));
        window.setObjectName(QStringLiteral("TolvarRoot"));
        window.resize(1100, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    ~SignedInFixture()
    {
        window.hide();
        // Overlays go with the window; let deferred deletions run before the controllers go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <typename Screen>
    Screen *show()
    {
        // The window is the parent and deletes the screen; callers do not own the returned
        // pointer.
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
        ModalOverlay *overlay = ModalOverlay::top(const_cast<QWidget *>(static_cast<const QWidget *>(&window)));
        return overlay ? overlay->card() : nullptr;
    }

    FakeBackend backend;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<FakeFilePicker> filePicker = std::make_shared<FakeFilePicker>();
    std::shared_ptr<RecordingPrintShare> printShare = std::make_shared<RecordingPrintShare>();
    std::unique_ptr<AppControllers> controllers;
    // Declared after controllers so that it is destroyed before them: its screens were built with
    // a reference to them.
    QWidget window;
};

} // namespace tolvar
