/*
 * Drives the desktop shell from its root window down and checks which screen shows, what survives
 * a screen change and how the navigation tiles behave. A test scripts replies on a fake backend,
 * starts session work on the auth controller, builds the root and then lets the event loop run
 * until the expected screen appears. Auth state picks the screen, so tests steer through that
 * controller or through real clicks and keys. Replies have to be scripted before the call that
 * asks for them, and results that arrive through the event loop have to be waited for.
 */
#include "core/app_controllers.h"
#include "core/detached.h"
#include "core/platform/clock.h"
#include "core/session/auth_controller.h"
#include "core/session/deep_links.h"
#include "core/timetracking/away_watch.h"
#include "core/timetracking/long_run_watch.h"
#include "ui/shell/auth_screen.h"
#include "ui/shell/main_container.h"
#include "ui/shell/reset_password_screen.h"
#include "ui/shell/tolvar_suite_app.h"
#include "shell_fixture.h"
#include "ui/widgets/form_widgets.h"

#include <QAccessible>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace tolvar;

using Screen = TolvarSuiteApp::Screen;
using ShellTest::userRecord;

// Each test gets its own backend, auth controller and root. The root is not built in init(),
// because several tests need a session check, a link or a password recovery under way before the
// window exists.
class TstAppRoot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The backend comes first because the next line hands out a reference to it, and the fake
        // is in place before the controller is constructed.
        m_backend = std::make_unique<FakeBackend>();
        m_storage = TestSupport::useFakeBackend(*m_backend);
        m_auth = std::make_unique<AuthController>();
    }
    void cleanup()
    {
        // Users go before what they use: the root holds on to the controller, and the controller
        // talks to the backend. Resetting an empty pointer does nothing, so tests without links or
        // a root pass through here too.
        m_root.reset();
        m_links.reset();
        m_auth.reset();
        m_backend.reset();
    }

    // ------------------------------------------------------------- screen choice

    void noStoredSessionShowsSignInWithoutRequests()
    {
        // Started but not awaited, so the root is built while the session is still undecided;
        // otherwise the progress screen checked below would never be seen.
        detached(m_auth->init(), QStringLiteral("init: "));
        startRoot();
        QCOMPARE(m_root->screen(), Screen::progress);
        QVERIFY(m_root->currentScreen()->findChild<BusyIndicator *>());
        QVERIFY(waitForScreen(Screen::signIn));
        QVERIFY(qobject_cast<AuthScreen *>(m_root->currentScreen()));
        QVERIFY(m_backend->requests().isEmpty());
    }

    // The window maps with nothing that talks to the session bus or reads images: its progress
    // page (a named busy indicator), the window icon and the desktop's watches follow from the
    // event loop, and do follow.
    void firstFrameWaitsForNothingItDoesNotShow()
    {
        // No session check is started here, so the app stays on its progress page and the same
        // page can be expected again after the event loop has run.
        startRoot();
        QWidget *page = m_root->currentScreen();
        // These checks hold only until events are processed. A wait added between startRoot() and
        // here would let the deferred work run and make them fail.
        QVERIFY(page->isHidden());
        QVERIFY(m_root->windowIcon().isNull());
        QVERIFY(!m_root->controllers().has<AwayWatch>());
        QVERIFY(!m_root->controllers().has<LongRunWatch>());

        // This runs the event loop until the page appears. The watches and the icon are then
        // checked without a retry, so they have to be in place by that time.
        QTRY_VERIFY(page->isVisible());
        QCOMPARE(m_root->currentScreen(), page);
        QCOMPARE(page->findChild<BusyIndicator *>()->accessibleName(), QStringLiteral("Loading"));
        QVERIFY(m_root->controllers().has<AwayWatch>());
        QVERIFY(m_root->controllers().has<LongRunWatch>());
        QVERIFY(!m_root->windowIcon().isNull());
    }

    // A reset link wins over the start-up session check, whichever of them finishes first.
    void startLinkOpensTheResetScreen_data()
    {
        // The rows cover both finishing orders: with nothing stored there is no request to wait
        // for, while a stored session gets its answer late.
        QTest::addColumn<bool>("storedSession");
        QTest::newRow("nobody stored") << false;
        QTest::newRow("stored session checked after the link") << true;
    }
    void startLinkOpensTheResetScreen()
    {
        QFETCH(bool, storedSession);
        if (storedSession) {
            TestSupport::signIn();
            FakeBackend::Reply me = FakeBackend::Reply::json(userRecord(true));
            // Holds the session answer back so that the reset screen comes up first and the late
            // result is what could replace it.
            me.delayMs = 150;
            m_backend->on("GET", "/auth/me", me);
        }
        m_links = std::make_unique<DeepLinks>(QUrl(QStringLiteral("tolvar-hours://reset-password?token=abc")),
                                              QStringLiteral("unused-in-this-test"));
        bool initDone = false;
        // The pointers are passed as parameters because a coroutine copies those into its frame.
        // Captures would live in the temporary lambda, which is gone by the time the coroutine
        // resumes after co_await.
        detached([](AuthController *auth, bool *done) -> QCoro::Task<> {
            co_await auth->init();
            *done = true;
        }(m_auth.get(), &initDone), QStringLiteral("init: "));
        _wirePasswordResetLinks(*m_auth, *m_links);
        startRoot();
        QVERIFY(waitForScreen(Screen::resetPassword));
        // The session check has to finish, and the events it queued have to run, before the screen
        // is compared again. Without both steps the comparison would pass before the check had any
        // chance to change the screen.
        QVERIFY(TestSupport::waitUntil([&]() { return initDone; }));
        QCoreApplication::processEvents();
        QCOMPARE(m_root->screen(), Screen::resetPassword);
        QCOMPARE(m_auth->resetToken(), std::optional<QString>(QStringLiteral("abc")));
        // One request proves that the stored session really was checked in that row, so the link
        // won against a completed check and not against one that never ran.
        QCOMPARE(m_backend->count("GET", "/auth/me"), storedSession ? 1 : 0);
    }

    // Same screen for loggedIn and pendingVerification: the container and its state survive.
    void verificationStateKeepsTheContainer()
    {
        TestSupport::signIn();
        // Queued replies are used up in order: init() gets the verified user and refreshUser() the
        // unverified one.
        m_backend->enqueue("GET", "/auth/me", FakeBackend::Reply::json(userRecord(true)));
        m_backend->enqueue("GET", "/auth/me", FakeBackend::Reply::json(userRecord(false)));
        m_backend->on("GET", "/profiles/me", FakeBackend::Reply::json(Json::object()));
        detached(m_auth->init(), QStringLiteral("init: "));
        startRoot();
        QVERIFY(waitForScreen(Screen::main));
        // A QPointer turns null when its object is destroyed, so the same variable can show that
        // the container survived and, at the end, that it was discarded.
        QPointer<MainContainer> container = qobject_cast<MainContainer *>(m_root->currentScreen());
        QVERIFY(container);
        // Any index but the starting 0 will do: a rebuilt container would be back at 0 and fail
        // the comparison below.
        container->setSelectedIndex(2);

        QCoro::waitFor(m_auth->refreshUser());
        QCOMPARE(m_auth->status(), AuthStatus::pendingVerification);
        // Lets a queued screen swap happen now, so that a replaced container would be noticed.
        QCoreApplication::processEvents();
        QCOMPARE(m_root->currentScreen(), container.data());
        QCOMPARE(container->selectedIndex(), 2);

        // Signing out replaces the container with the sign-in screen and discards it.
        m_backend->on("POST", "/auth/logout", FakeBackend::Reply::empty(204));
        QCoro::waitFor(m_auth->logout());
        QVERIFY(waitForScreen(Screen::signIn));
        QVERIFY(!container);
    }

    // The operation that changes the screen finishes first, and its bar outlives the screen.
    void barOutlivesTheScreenChange()
    {
        m_backend->on("POST", "/auth/confirm-password-reset", FakeBackend::Reply::json(Json::object()));
        // Enters recovery directly with a token, so the root opens on the reset screen without a
        // link.
        m_auth->beginPasswordRecovery(QStringLiteral("reset-tok"));
        startRoot();
        QVERIFY(waitForScreen(Screen::resetPassword));
        auto *reset = qobject_cast<ResetPasswordScreen *>(m_root->currentScreen());
        reset->passwordField()->setText(QStringLiteral("new-secret"));
        QTest::mouseClick(reset->updateButton(), Qt::LeftButton);
        QVERIFY(waitForScreen(Screen::signIn));
        // Looked up through the root, since the reset screen has been replaced by now and its
        // pointer must not be used again.
        MessageBar *bar = MessageBar::current(m_root.get());
        QVERIFY(bar);
        QCOMPARE(bar->text(), QStringLiteral("Password updated successfully!"));
        QCOMPARE(bar->tone(), MessageBar::Tone::success);
        // Stacked above the new screen, not hidden behind it.
        QVERIFY(TestSupport::waitUntil([&]() {
            // Sibling widgets are painted in child-list order, so a later index lies on top: a
            // screen at 1 and a bar at 3 passes. A bar that is not a direct child of the root
            // gives -1 and fails.
            const QObjectList stack = m_root->children();
            return stack.indexOf(bar) > stack.indexOf(m_root->currentScreen());
        }));
        QVERIFY(bar->isVisible());
    }

    // ------------------------------------------------------------- container

    void onlyTheSelectedDestinationExists()
    {
        MainContainer *container = signedInContainer();
        QVERIFY(container);
        QCOMPARE(container->selectedIndex(), 0);
        QPointer<QWidget> first = container->currentScreen();
        QVERIFY(first);
        QCOMPARE(destinationCount(container), 1);

        // The bar's buttons, by their names as a screen reader reads them.
        const QStringList labels = {"Dashboard", "Track Hours", "Logs History", "Settings"};
        // Also guards the indexing below, because a failed comparison leaves the test.
        QCOMPARE(container->navButtons().size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(container->navButtons()[i]->accessibleName(), labels[i]);
            QCOMPARE(container->navButtons()[i]->focusPolicy(), Qt::StrongFocus);
        }

        QTest::mouseClick(container->navButtons()[1], Qt::LeftButton);
        QCOMPARE(container->selectedIndex(), 1);
        // Checked without a wait, so the old screen has to be gone by the time the click returns.
        QVERIFY(!first);
        QPointer<QWidget> timer = container->currentScreen();
        QCOMPARE(destinationCount(container), 1);

        // Pressing the selected one changes nothing: the same screen stays.
        QTest::mouseClick(container->navButtons()[1], Qt::LeftButton);
        QCOMPARE(container->currentScreen(), timer.data());
        // A plain checkable button would switch off on a second press; the selected tile has to
        // stay on.
        QVERIFY(container->navButtons()[1]->isChecked());

        // Ctrl+number from the keyboard; returning builds the screen anew.
        QTest::keyClick(m_root.get(), Qt::Key_3, Qt::ControlModifier);
        // Keys count from 1 and indexes from 0, so Ctrl+3 selects index 2. The key goes to the
        // window, not to a tile.
        QCOMPARE(container->selectedIndex(), 2);
        QTest::keyClick(m_root.get(), Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(container->selectedIndex(), 1);
        // Index 1 is selected again, yet the earlier screen is gone: screens are rebuilt on
        // return, not kept.
        QVERIFY(!timer);
        QCOMPARE(destinationCount(container), 1);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(container->navButtons()[i]->isSelected(), i == 1);

        // A focused button works with Space like any button.
        m_root->activateWindow();
        container->navButtons()[3]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(container->navButtons()[3], Qt::Key_Space);
        QCOMPARE(container->selectedIndex(), 3);

        // A screen reader flips a tile through its toggle action, without a click: the tile
        // asks for its page; flipping the selected one changes nothing.
        auto toggle = [&](int i) {
            QAccessible::queryAccessibleInterface(container->navButtons()[i])
                ->actionInterface()
                ->doAction(QAccessibleActionInterface::toggleAction());
        };
        toggle(0);
        QCOMPARE(container->selectedIndex(), 0);
        toggle(0);
        QCOMPARE(container->selectedIndex(), 0);
        // The action flips the check state itself, which could drift from the selected index, so
        // both are compared.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(container->navButtons()[i]->isChecked(), i == 0);
    }

    // Keyboard focus never looks like a second selection: only the selected tile shows the
    // accent colour, whether focus came by Tab, by Ctrl+number or was left behind.
    void focusNeverLooksLikeASecondSelection()
    {
        MainContainer *container = signedInContainer();
        QVERIFY(container);
        m_root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_root.get()));
        const auto &tiles = container->navButtons();
        // Renders the tile and counts pixels whose channels each lie less than 30 from the accent
        // (212, 140, 92). Red may run from 183 to 241, for example, so slightly blended pixels
        // still count.
        auto accentPixels = [](QWidget *tile) {
            const QImage image = tile->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    count += qAbs(c.red() - 0xD4) < 30 && qAbs(c.green() - 0x8C) < 30 && qAbs(c.blue() - 0x5C) < 30;
                }
            return count;
        };
        // The empty text when only the selected tile shows the accent, else what is wrong.
        auto accentFault = [&]() -> QString {
            for (NavButton *tile : tiles) {
                if (tile->isSelected() && accentPixels(tile) == 0)
                    return QStringLiteral("the selected %1 shows no accent").arg(tile->label());
                if (!tile->isSelected() && accentPixels(tile) != 0)
                    return QStringLiteral("%1 looks selected").arg(tile->label());
            }
            return {};
        };
        auto verifyOnlySelectedIsAccent = [&](const char *when) {
            // Once the selection tint has faded.
            QString fault;
            // The condition is evaluated again on each try, so every try grabs the tiles afresh
            // and the message carries the latest fault.
            QTRY_VERIFY2((fault = accentFault()).isEmpty(),
                         qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(when), fault)));
        };

        // The container starts at index 0, so tile 1 has focus without being selected.
        tiles[1]->setFocus(Qt::TabFocusReason);
        verifyOnlySelectedIsAccent("Tab onto an unselected tile");
        // Moves focus to tile 2 and grabs tile 1 without it. Tile 1 is unselected in both
        // pictures, so a difference from the next grab comes from keyboard focus.
        const QImage unfocused = [&] {
            tiles[2]->setFocus(Qt::MouseFocusReason);
            return tiles[1]->grab().toImage();
        }();
        tiles[1]->setFocus(Qt::TabFocusReason);
        QVERIFY2(tiles[1]->grab().toImage() != unfocused, "the keyboard focus is not shown at all");

        QTest::keyClick(m_root.get(), Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(container->selectedIndex(), 2);
        verifyOnlySelectedIsAccent("after Ctrl+3");
        QTest::keyClick(m_root.get(), Qt::Key_4, Qt::ControlModifier);
        verifyOnlySelectedIsAccent("after Ctrl+4");
    }

    // Bars sit above the floating navigation bar while the container shows, at the bottom otherwise.
    void messageBarsClearTheNavigationBar()
    {
        m_backend->on("POST", "/auth/logout", FakeBackend::Reply::empty(204));
        MainContainer *container = signedInContainer();
        QVERIFY(container);
        MessageBar *bar = MessageBar::show(container, QStringLiteral("Saved"), MessageBar::Tone::success);
        // Kept as a copy because the navigation bar goes away with its container, while the
        // position is still needed after signing out. Y grows downwards, so a bottom smaller than
        // this top means the message lies wholly above.
        const QRect nav = container->navigationBar()->geometry();
        QVERIFY2(bar->geometry().bottom() < nav.top(), "the message covers the navigation bar");

        QCoro::waitFor(m_auth->logout());
        QVERIFY(waitForScreen(Screen::signIn));
        QVERIFY(TestSupport::waitUntil([&]() { return bar->geometry().bottom() > nav.top(); }));
        QCOMPARE(MessageBar::current(m_root.get()), bar);
    }

    // Once per container after its first frame, never per switch; a new sign-in makes a new one.
    void profileLoadsOncePerContainer()
    {
        m_backend->on("POST", "/auth/logout", FakeBackend::Reply::empty(204));
        m_backend->on("POST", "/auth/login", FakeBackend::Reply::json(ShellTest::sessionReply(true)));
        MainContainer *container = signedInContainer();
        QVERIFY(container);
        // The profile request follows the first frame, so it has to be waited for even though the
        // main screen already shows.
        QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("GET", "/profiles/me") == 1; }));
        container->setSelectedIndex(2);
        container->setSelectedIndex(0);

        QCoro::waitFor(m_auth->logout());
        QVERIFY(waitForScreen(Screen::signIn));
        // By now two switches and a sign-out have passed through the event loop, giving an extra
        // request time to show up.
        QCOMPARE(m_backend->count("GET", "/profiles/me"), 1);
        QCoro::waitFor(m_auth->login(QStringLiteral("ana@example.com"), QStringLiteral("secret")));
        QVERIFY(waitForScreen(Screen::main));
        auto *second = qobject_cast<MainContainer *>(m_root->currentScreen());
        QCOMPARE(second->selectedIndex(), 0);
        // Counts add up over the whole test, so 2 means one request for each container.
        QVERIFY(TestSupport::waitUntil([&]() { return m_backend->count("GET", "/profiles/me") == 2; }));
        // The update check goes with it, once per container.
        TestSupport::waitUntil([&]() { return m_backend->count("GET", "/app-updates/latest") == 2; });
        // The result of the wait is left aside so that a failure here reports the actual count.
        QCOMPARE(m_backend->count("GET", "/app-updates/latest"), 2);
    }

private:
    // Shows the root at a fixed size with in-memory preferences and returns without running the
    // event loop. Callers see the untouched starting state and have to wait for anything later.
    void startRoot()
    {
        PlatformServices services;
        services.preferences = std::make_shared<MemoryPreferenceStore>();
        services.clock = std::make_shared<SystemClock>();
        m_root = std::make_unique<TolvarSuiteApp>(*m_auth, services);
        m_root->resize(1100, 800);
        m_root->show();
    }

    // Returns as soon as the screen matches, or false on timeout. Callers fetch currentScreen()
    // afterwards, since the widget may have changed during the wait.
    bool waitForScreen(Screen screen)
    {
        return TestSupport::waitUntil([&]() { return m_root->screen() == screen; });
    }

    // Takes a verified user through the normal start-up to the main screen. Returns nullptr when
    // that screen never comes, so callers check the result first. It builds a new root, so a test
    // calls it once; its scripted replies also serve later requests, such as those after a second
    // sign-in.
    MainContainer *signedInContainer()
    {
        TestSupport::signIn();
        m_backend->on("GET", "/auth/me", FakeBackend::Reply::json(userRecord(true)));
        m_backend->on("GET", "/profiles/me", FakeBackend::Reply::json(Json::object()));
        detached(m_auth->init(), QStringLiteral("init: "));
        startRoot();
        if (!waitForScreen(Screen::main))
            return nullptr;
        return qobject_cast<MainContainer *>(m_root->currentScreen());
    }

    // Counts direct child widgets other than the navigation bar. Layouts and other plain objects
    // fail the cast, and widgets nested inside a screen are not looked at, so a bar, a layout and
    // one screen give 1.
    static int destinationCount(MainContainer *container)
    {
        int count = 0;
        for (QObject *child : container->children())
            if (auto *widget = qobject_cast<QWidget *>(child); widget && widget != container->navigationBar())
                ++count;
        return count;
    }

    // Declared in order of dependency: members are destroyed in reverse, which matches the order
    // in cleanup().
    std::unique_ptr<FakeBackend> m_backend;
    std::shared_ptr<MemoryTokenStorage> m_storage;
    std::unique_ptr<AuthController> m_auth;
    std::unique_ptr<DeepLinks> m_links;
    std::unique_ptr<TolvarSuiteApp> m_root;
};

// Supplies main() with an application object and runs the private slots as tests, with init() and
// cleanup() around each. The generated file included next is needed because the Q_OBJECT class is
// defined in a source file.
QTEST_MAIN(TstAppRoot)
#include "tst_app_root.moc"
