// The update check and the update dialog through real widgets: which offers are shown, every
// state of the dialog, and a download against a local HTTPS server.
#include "core/backend/api_client.h"
#include "core/platform/url_opener.h"
#include "download_server.h"
#include "fake_backend.h"
#include "recording_launcher.h"
#include "release_signing.h"
#include "settle.h"
#include "test_helpers.h"
#include "zip_fixture.h"
#include "ui/update/update_check.h"
#include "ui/update/update_dialog.h"
#include "ui/widgets/modal_overlay.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace tolvar;

using namespace std::chrono_literals;
using Reply = FakeBackend::Reply;
using Route = DownloadServer::Route;

namespace {

// Records addresses instead of starting a browser, so tests can compare exactly what the dialog
// tried to open. With browser set to false both methods refuse, and a refused address is not
// recorded.
class RecordingUrlOpener : public UrlOpener
{
public:
    bool canOpen(const QUrl &url) const override { return url.isValid() && browser; }
    bool open(const QUrl &url) override
    {
        if (!browser)
            return false;
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
    bool browser = true; // false: a system where no browser opens
};

// The visible labels of a widget, top to bottom.
QStringList shownTexts(QWidget *widget)
{
    // isVisibleTo() asks whether a label would show if the widget itself were shown, so the result
    // does not depend on the window being on screen. Hidden and empty labels are left out. The
    // order is that of the child tree, which the tests don't rely on: they look texts up with
    // contains().
    QStringList texts;
    for (QLabel *label : widget->findChildren<QLabel *>())
        if (label->isVisibleTo(widget) && !label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

// Filler of a chosen size. On its own it is not a zip archive, so it suits downloads that are
// meant to stall or be refused before unpacking.
QByteArray pattern(qint64 size) { return QByteArray(size, 'z'); }

} // namespace

// Passed to the dialog as its stall timeout. The waiting limit below adds 15 seconds to it: 3000 +
// 15000 = 18000 ms.
constexpr std::chrono::milliseconds kStall = 3s;
// How long a test waits for a stalled download to be given up.
constexpr int kStallEndsWithin = int(kStall.count()) + 15000;

class TstUpdateDialog : public QObject
{
    Q_OBJECT

    DownloadServer m_server;
    // The server, the signing key and the folder live for the whole run, because they are set up
    // once in initTestCase(). The members after them are replaced in init() before each test, so
    // nothing recorded leaks from one test to the next.
    ReleaseSigning m_signing;
    QTemporaryDir m_dir;
    std::unique_ptr<FakeBackend> m_backend;
    std::unique_ptr<QWidget> m_window;
    // Shared with the environment handed to the dialog, so the test can still read what was
    // started after the dialog is gone.
    std::shared_ptr<RecordingLauncher> m_launcher;
    std::shared_ptr<RecordingUrlOpener> m_opener;

    // Builds a fresh environment from the current members on each call, so it has to be called
    // after init() has made the launcher. The public key belongs to the key that signFor() signs
    // with; without that match a good archive would be refused.
    UpdateEnvironment environment() const
    {
        UpdateEnvironment env;
        env.route = UpdateEnvironment::Route::powerShell;
        env.launcher = m_launcher;
        env.publicKey = m_signing.publicKey();
        env.tls = m_server.clientTls();
        // The download folder and the pretended install path both lie inside the temporary
        // directory, away from a real installation.
        env.folder = m_dir.filePath(QStringLiteral("update"));
        env.executablePath = m_dir.filePath(QStringLiteral("install/tolvar-hours.exe"));
        env.currentVersion = QStringLiteral("1.0.0");
        // Long enough that a good download on a loaded machine never reads as stalled; the
        // stalled ones are waited for with room beyond it.
        env.stallTimeout = kStall;
        env.quitDelay = 10ms;
        return env;
    }

    // An offer of 1.2.0 to an environment that runs 1.0.0. Left without an archive, it can only
    // lead to the release page; an archive together with its signature makes a direct install
    // possible.
    UpdateInfo offer(bool mandatory, std::optional<QString> archive = std::nullopt, std::optional<QString> signature = std::nullopt)
    {
        UpdateInfo info;
        info.latestVersion = QStringLiteral("1.2.0");
        info.updateUrl = QStringLiteral("https://tolvar.example/releases/1.2.0");
        info.releaseNotes = QStringLiteral("Faster PDFs.");
        info.mandatory = mandatory;
        info.downloadUrl = std::move(archive);
        info.signature = std::move(signature);
        return info;
    }

    UpdateDialog *open(UpdateInfo info)
    {
        // open() returns the overlay around the dialog, while the tests work with the card inside
        // it. The overlay is found again through ModalOverlay::top() or enclosing().
        ModalOverlay *overlay = UpdateDialog::open(m_window.get(), std::move(info), environment(), m_opener);
        return qobject_cast<UpdateDialog *>(overlay->card());
    }

    QString signFor(const QByteArray &archive)
    {
        // The file name is reused, so each call overwrites the archive signed before it. Only the
        // returned signature is kept.
        const QString file = m_dir.filePath(QStringLiteral("signed.zip"));
        QFile out(file);
        // An empty result means the file could not be written, which is why the installer test
        // checks the signature before it uses it.
        if (!out.open(QIODevice::WriteOnly))
            return {};
        out.write(archive);
        // Closing flushes what is still buffered; signing before that could cover a shorter file
        // than the archive the server sends.
        out.close();
        QString error;
        return m_signing.sign(file, &error);
    }

    static bool isDismissible(UpdateDialog *dialog) { return ModalOverlay::enclosing(dialog)->isDismissible(); }

    // Clicks close to the top left corner of the overlay, which lies outside the card in the 900 x
    // 700 test window. An overlay has to be open, since top() gives null otherwise.
    void clickBarrier() { QTest::mouseClick(ModalOverlay::top(m_window.get()), Qt::LeftButton, {}, QPoint(3, 3)); }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here skips the whole class, as Qt Test does not run the tests once
        // initTestCase() has failed.
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY2(m_signing.makeKey(m_dir.path(), &error), qPrintable(error));
    }

    void init()
    {
        // The fake backend is installed before the window exists, so that whatever a test opens in
        // that window already talks to it.
        m_backend = std::make_unique<FakeBackend>();
        TestSupport::useFakeBackend(*m_backend);
        m_launcher = std::make_shared<RecordingLauncher>();
        m_opener = std::make_shared<RecordingUrlOpener>();
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // The window goes first and takes its open dialogs with it, while the backend they may
        // refer to still exists.
        m_window.reset();
        m_backend.reset();
    }

    // ------------------------------------------------------------- the check

    void checkOffersOnlyNewerReleases_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<QByteArray>("reply"); // empty: 204; JSON with single quotes for double
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("logged");
        const QByteArray release = "{'latest_version':'1.0.1','update_url':'https://t.example/1.0.1','is_mandatory':null}";
        // 1.0.1 is above 1.0.0, so the offer is shown. In the next rows 1.0.1+77 is compared as
        // 1.0.1 and therefore counts as the same release, whereas a product without a version of
        // its own is offered the release.
        QTest::newRow("newer") << "1.0.0" << release << true << "";
        QTest::newRow("build number ignored") << "1.0.1+77" << release << false << "";
        QTest::newRow("same") << "1.0.1" << release << false << "";
        QTest::newRow("no product version") << "" << release << true << "";
        QTest::newRow("no release") << "1.0.0" << QByteArray() << false << "";
        // 9.0.0 would be newer, so the version cannot be what holds the dialog back here: the
        // missing update_url makes the reply invalid, and that is logged as a failed check.
        QTest::newRow("no update_url") << "1.0.0"
                                       << QByteArray("{'latest_version':'9.0.0','download_url':'https://t.example/a.zip'}")
                                       << false << "Update check failed: ";
        // The number 1 is not accepted as a boolean. Null, as in the release reply above, is.
        QTest::newRow("wrong type") << "1.0.0" << QByteArray("{'latest_version':'9.0.0','update_url':'u','is_mandatory':1}")
                                    << false << "Update check failed: ";
    }
    void checkOffersOnlyNewerReleases()
    {
        QFETCH(QString, own);
        QFETCH(QByteArray, reply);
        QFETCH(bool, shown);
        QFETCH(QString, logged);
        // An empty reply column becomes a 204 without a body. Otherwise the single quotes are
        // turned into double ones on a copy, because replace() changes the array it is called on.
        m_backend->on("GET", "/app-updates/latest",
                      reply.isEmpty() ? Reply::empty(204) : Reply::text(QByteArray(reply).replace('\'', '"'), 200, "application/json"));
        PlatformServices services;
        services.version = std::make_shared<FixedVersion>(own);
        services.urlOpener = m_opener;
        TestSupport::LogCapture log;
        // Runs an event loop until the check has finished, so the dialog and the log lines can be
        // examined right after it.
        QCoro::waitFor(UpdateCheck::run(m_window.get(), services));

        const QList<FakeBackend::Request> asked = m_backend->requestsTo("GET", "/app-updates/latest");
        // One request with the product in its query, and no Authorization header: the check works
        // without a sign-in.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].query.queryItemValue(QStringLiteral("product")), QStringLiteral("tolvar_hours_business"));
        QVERIFY(!asked[0].hasHeader("Authorization"));
        // Stays null both when there is no overlay and when the overlay holds some other card, so
        // a row with shown set needs a real UpdateDialog.
        auto *dialog = ModalOverlay::top(m_window.get()) ? qobject_cast<UpdateDialog *>(ModalOverlay::top(m_window.get())->card())
                                                        : nullptr;
        QCOMPARE(dialog != nullptr, shown);
        // Rows without an expected text make no claim about the log.
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged), qPrintable(log.lines().join(QLatin1Char('\n'))));
        if (dialog) {
            // "is_mandatory" null is not mandatory: LATER is offered and a tap outside closes.
            QVERIFY(dialog->laterButton());
            clickBarrier();
            QVERIFY(TestSupport::waitUntil([&]() { return !ModalOverlay::top(m_window.get()); }));
        }
    }

    void checkFailureStaysInTheLog()
    {
        m_backend->on("GET", "/app-updates/latest", Reply::error(500, QStringLiteral("database down")));
        PlatformServices services;
        TestSupport::LogCapture log;
        QCoro::waitFor(UpdateCheck::run(m_window.get(), services));
        // The log line carries the backend's own error text after the prefix, and the user gets no
        // dialog.
        QVERIFY(log.contains(QStringLiteral("Update check failed: database down")));
        QVERIFY(!ModalOverlay::top(m_window.get()));
    }

    // A container that went away while the check waited gets no dialog.
    void checkAfterTheContainerWentAway()
    {
        m_backend->on("GET", "/app-updates/latest",
                      Reply::text("{\"latest_version\":\"9.0.0\",\"update_url\":\"https://t.example/\"}", 200, "application/json"));
        auto *container = new QWidget(m_window.get());
        container->show();
        PlatformServices services;
        // A QCoro task starts running at once and returns here at its first suspension, so the
        // check is already under way when the container is deleted on the next line. Waiting for
        // it before the delete would miss the case this test is about.
        QCoro::Task<> check = UpdateCheck::run(container, services);
        delete container;
        QCoro::waitFor(std::move(check));
        // Looks at the surviving parent window, as the container itself no longer exists.
        QVERIFY(!ModalOverlay::top(m_window.get()));
    }

    // ------------------------------------------------------------- the dialog

    void optionalOfferCanBeDismissed()
    {
        UpdateDialog *dialog = open(offer(false));
        const QStringList texts = shownTexts(dialog);
        QVERIFY2(texts.contains(QStringLiteral("UPDATE AVAILABLE")), qPrintable(texts.join('|')));
        QVERIFY(texts.contains(QStringLiteral("Version 1.2.0 is now available.")));
        QVERIFY(texts.contains(QStringLiteral("What's new:")));
        QVERIFY(texts.contains(QStringLiteral("Faster PDFs.")));
        QVERIFY(!texts.contains(QStringLiteral("This update is required to continue using the app.")));
        QVERIFY(!dialog->progressBar()->isVisible());
        QCOMPARE(dialog->primaryButton()->text(), QStringLiteral("UPDATE NOW"));
        QVERIFY(dialog->laterButton()->isVisible());

        // The key goes to the button, not to the overlay, so this also shows that Escape reaches
        // the overlay from a control inside the card.
        QTest::keyClick(dialog->primaryButton(), Qt::Key_Escape);
        QVERIFY(TestSupport::waitUntil([&]() { return !ModalOverlay::top(m_window.get()); }));

        // The first dialog closed with its overlay, so LATER needs a newly opened one; the old
        // pointer must not be used again.
        dialog = open(offer(false));
        QTest::mouseClick(dialog->laterButton(), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntil([&]() { return !ModalOverlay::top(m_window.get()); }));
    }

    void mandatoryOfferCannotBeDismissed()
    {
        UpdateInfo info = offer(true);
        info.releaseNotes = QString(); // empty notes show no "What's new:"
        UpdateDialog *dialog = open(info);
        // Becomes null if the dialog is deleted. The checks below can then tell a closed dialog
        // from an open one without touching a dangling pointer.
        QPointer<UpdateDialog> guard(dialog);
        const QStringList texts = shownTexts(dialog);
        QVERIFY(texts.contains(QStringLiteral("This update is required to continue using the app.")));
        QVERIFY(!texts.contains(QStringLiteral("What's new:")));
        // A mandatory offer has no LATER button at all, rather than a hidden one, so code using
        // laterButton() has to allow for null.
        QVERIFY(!dialog->laterButton());
        QCOMPARE(dialog->findChildren<QPushButton *>().size(), 1);

        QTest::keyClick(dialog->primaryButton(), Qt::Key_Escape);
        clickBarrier();
        // Closing may happen later through the event loop, so the check gives it 50 ms to show
        // itself before concluding that the dialog stayed.
        QTest::qWait(50);
        QVERIFY(guard && ModalOverlay::top(m_window.get()));

        // Without an installable archive it only opens the release page, and stays.
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        QCOMPARE(m_opener->opened, QList<QUrl>{QUrl(QStringLiteral("https://tolvar.example/releases/1.2.0"))});
        QVERIFY(guard && ModalOverlay::top(m_window.get()));
        QVERIFY(!dialog->isBusy());
    }

    void releasePageOnlyOverTheWeb_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("opened");
        // The archive is present but empty here, unlike a missing one, and must be treated as not
        // installable too.
        QTest::newRow("empty archive address") << "" << "https://tolvar.example/r" << true;
        // Plain http is enough for opening the page in a browser but not for installing an
        // archive. The two rows after it show that pages with other schemes are not opened at all.
        QTest::newRow("archive over http") << "http://tolvar.example/a.zip" << "http://tolvar.example/r" << true;
        QTest::newRow("a file page") << "" << "file:///etc/passwd" << false;
        QTest::newRow("a script page") << "" << "javascript:alert(1)" << false;
    }
    void releasePageOnlyOverTheWeb()
    {
        QFETCH(QString, archive);
        QFETCH(QString, page);
        QFETCH(bool, opened);
        UpdateInfo info = offer(false, archive);
        info.updateUrl = page;
        UpdateDialog *dialog = open(info);
        // None of these archives can be installed directly, so the click below takes the release
        // page route in all four rows.
        QVERIFY(!dialog->_canInstallDirectly());
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        QCOMPARE(m_opener->opened.size(), opened ? 1 : 0);
        QVERIFY(!dialog->isBusy());
        QVERIFY(m_server.requests().isEmpty() || m_launcher->starts.isEmpty());
    }

    // Busy without buttons and without a way out, a failure with TRY AGAIN, then a good
    // download that starts the installer.
    void downloadStatesThroughToTheInstaller()
    {
        const QByteArray archive = ZipFixture::release(QStringLiteral("tolvar-hours.exe"), pattern(1048000));
        const QString signature = signFor(archive);
        QVERIFY(!signature.isEmpty());
        Route stalling = Route::ok(archive);
        // Integer division rounds down, so the extra byte makes sure a full tenth is sent. An
        // archive of 1,048,205 bytes would stall after 104,821, which is just over 0.1; without
        // the extra byte, 104,820 would stay just under it and the wait for progress would time
        // out.
        stalling.stallAfter = archive.size() / 10 + 1; // a tenth, then silence
        m_server.route(QStringLiteral("/tolvar-1.2.0.zip"), stalling);

        UpdateDialog *dialog = open(offer(false, m_server.url(QStringLiteral("/tolvar-1.2.0.zip")).toString(), signature));
        QVERIFY(dialog->_canInstallDirectly());
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        // The dialog has to be busy as soon as the click returns, before the server has answered,
        // so there is no moment in which a second click could start another download.
        QVERIFY(dialog->isBusy());
        QCOMPARE(dialog->statusText(), QStringLiteral("Starting download…"));
        QVERIFY(TestSupport::waitUntil([&]() { return dialog->progress() >= 0.1; }));
        QCOMPARE(dialog->statusText(), QStringLiteral("Downloading… 0.1 MB of 1.0 MB"));
        QVERIFY(dialog->progressBar()->isVisible());
        // The bar counts in thousandths, so a progress of 0.1 stands at 100.
        QCOMPARE(dialog->progressBar()->maximum(), 1000);
        QCOMPARE(dialog->progressBar()->value(), 100);
        QVERIFY(!dialog->primaryButton()->isVisible());
        QVERIFY(!dialog->laterButton()->isVisible());
        QVERIFY(!isDismissible(dialog));
        // The buttons are hidden by now, so the key is sent to the dialog itself. Neither Escape
        // nor a click on the barrier may close it while it is busy, although the offer is
        // optional.
        QTest::keyClick(dialog, Qt::Key_Escape);
        clickBarrier();
        QVERIFY(ModalOverlay::top(m_window.get()));

        // The stall ends it with the connection text; the buttons come back.
        QVERIFY(TestSupport::waitUntil([&]() { return !dialog->isBusy(); }, kStallEndsWithin));
        QCOMPARE(dialog->errorText(), std::optional<QString>(UpdateService::kUnreachable));
        QVERIFY(shownTexts(dialog).contains(UpdateService::kUnreachable));
        QCOMPARE(dialog->primaryButton()->text(), QStringLiteral("TRY AGAIN"));
        QVERIFY(dialog->primaryButton()->isVisible() && dialog->laterButton()->isVisible());
        QVERIFY(!dialog->progressBar()->isVisible());
        // The offer is optional, so the way out that was blocked during the download is open again
        // after the failure.
        QVERIFY(isDismissible(dialog));
        QVERIFY(m_launcher->starts.isEmpty());

        // TRY AGAIN: the whole archive, verified, the installer started, the application ended.
        m_server.route(QStringLiteral("/tolvar-1.2.0.zip"), Route::ok(archive));
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        // The old error is cleared by the click itself, not by the outcome of the new attempt.
        QVERIFY(!dialog->errorText());
        QVERIFY(TestSupport::waitUntil([&]() { return dialog->statusText() == QStringLiteral("Opening the installer…"); }));
        // The launcher has been untouched up to the retry, so one start and one quit both belong
        // to the good download.
        QCOMPARE(m_launcher->starts.size(), 1);
        QCOMPARE(m_launcher->starts[0].program, QStringLiteral("powershell.exe"));
        QCOMPARE(m_launcher->quits, QList<int>{0});
    }

    void refusedSignatureIsShown()
    {
        const QByteArray archive = pattern(2000);
        // A real signature from the right key, but for a file one byte shorter. The refusal
        // therefore comes from the content not matching, not from a malformed signature.
        const QString signature = signFor(pattern(1999)); // another file's
        m_server.route(QStringLiteral("/bad.zip"), Route::ok(archive));
        UpdateDialog *dialog = open(offer(true, m_server.url(QStringLiteral("/bad.zip")).toString(), signature));
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntil([&]() { return !dialog->isBusy(); }));
        QCOMPARE(dialog->errorText(), std::optional<QString>(UpdateService::kNotVerified));
        QVERIFY(!isDismissible(dialog)); // still mandatory
        QVERIFY(m_launcher->starts.isEmpty() && m_launcher->quits.isEmpty());

        // The same archive would be refused again: no TRY AGAIN, the release page instead.
        QCOMPARE(dialog->primaryButton()->text(), QStringLiteral("OPEN RELEASE PAGE"));
        // Taken before the click, so that the comparison after it shows the button opened the page
        // and did not download the archive again.
        const int requests = m_server.requests().size();
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        QCOMPARE(m_opener->opened, QList<QUrl>{QUrl(QStringLiteral("https://tolvar.example/releases/1.2.0"))});
        QCOMPARE(m_server.requests().size(), requests);
        QVERIFY(!dialog->isBusy());
    }

    // An archive this build can never verify is never offered for installing: the dialog says
    // why and offers the release page.
    void unverifiableArchiveOffersOnlyThePage_data()
    {
        QTest::addColumn<bool>("keyBuiltIn");
        QTest::addColumn<bool>("isSigned");
        QTest::addColumn<QString>("notice");
        // Each row lacks exactly one of the two things verification needs, the key or the
        // signature, and expects the notice to name that one.
        QTest::newRow("build without an update key") << false << true << "This build has no update key";
        QTest::newRow("release without a signature") << true << false << "This release is not signed";
    }
    void unverifiableArchiveOffersOnlyThePage()
    {
        QFETCH(bool, keyBuiltIn);
        QFETCH(bool, isSigned);
        QFETCH(QString, notice);
        // The archive is well formed and the server does offer it, so the missing key or signature
        // is the sole reason for refusing it.
        const QByteArray archive = ZipFixture::release(QStringLiteral("tolvar-hours.exe"));
        m_server.route(QStringLiteral("/never.zip"), Route::ok(archive));
        UpdateEnvironment env = environment();
        if (!keyBuiltIn)
            env.publicKey.clear();
        UpdateInfo info = offer(false, m_server.url(QStringLiteral("/never.zip")).toString(),
                                isSigned ? std::optional<QString>(signFor(archive)) : std::nullopt);
        // Opened directly and not through open(), because that helper would build its own
        // environment and bring the cleared key back.
        auto *dialog = qobject_cast<UpdateDialog *>(UpdateDialog::open(m_window.get(), info, env, m_opener)->card());
        QVERIFY(!dialog->_canInstallDirectly());
        // Only the beginning is fixed here; the next check then requires the full reason, whatever
        // its ending, to be visible in the dialog.
        QVERIFY2(dialog->unverifiableReason().startsWith(notice), qPrintable(dialog->unverifiableReason()));
        QVERIFY(shownTexts(dialog).contains(dialog->unverifiableReason()));
        QCOMPARE(dialog->primaryButton()->text(), QStringLiteral("OPEN RELEASE PAGE"));
        // Goes through the hidden buttons as well, so neither text may be waiting on a button that
        // could appear later.
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            QVERIFY(button->text() != QLatin1String("UPDATE NOW"));
            QVERIFY(button->text() != QLatin1String("TRY AGAIN"));
        }
        const int requests = m_server.requests().size();
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        QCOMPARE(m_opener->opened, QList<QUrl>{QUrl(QStringLiteral("https://tolvar.example/releases/1.2.0"))});
        QCOMPARE(m_server.requests().size(), requests);
        QVERIFY(!dialog->isBusy() && m_launcher->starts.isEmpty());
    }

    // A mandatory release without an archive, on a system where no browser opens: the page's
    // address is shown as text the user can select and copy.
    void releasePageAddressWhenNoBrowserOpens()
    {
        // Set before the click, since the opener looks at the flag at the moment an address is to
        // be opened.
        m_opener->browser = false;
        UpdateDialog *dialog = open(offer(true));
        auto *address = dialog->findChild<QLabel *>(QStringLiteral("releasePageAddress"));
        // The label exists from the start but is hidden; it appears once opening the page has
        // failed.
        QVERIFY(address && !address->isVisibleTo(dialog));
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        QVERIFY(address->isVisibleTo(dialog));
        QCOMPARE(address->text(), QStringLiteral("https://tolvar.example/releases/1.2.0"));
        QVERIFY(address->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(address->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        // A page that could not be opened does not release the user from a mandatory update: the
        // dialog stays, with the address in it.
        QVERIFY(ModalOverlay::top(m_window.get()) && !isDismissible(dialog));
    }

    // Without an announced length the bar moves without a fraction and the line names only what
    // has arrived.
    void unannouncedLength()
    {
        // Three halves of a megabyte, 1,572,864 bytes in all. The server falls silent after
        // 524,288 of them, and with 1,048,576 bytes to the megabyte the line reads 0.5 MB.
        const QByteArray archive = pattern(3 * 524288);
        Route route = Route::ok(archive);
        route.announceLength = false;
        route.stallAfter = 524288;
        m_server.route(QStringLiteral("/nolength.zip"), route);
        UpdateDialog *dialog = open(offer(false, m_server.url(QStringLiteral("/nolength.zip")).toString(), signFor(archive)));
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntil([&]() { return dialog->statusText() == QStringLiteral("Downloading… 0.5 MB"); }));
        // Progress stays at zero although data has arrived, because there is no total to divide
        // by.
        QCOMPARE(dialog->progress(), 0.0);
        QCOMPARE(dialog->progressBar()->maximum(), 0); // indeterminate
        // Lets the stalled download run into its timeout, so it is no longer going on when
        // cleanup() removes the window.
        QVERIFY(TestSupport::waitUntil([&]() { return !dialog->isBusy(); }, kStallEndsWithin));
    }

    // A window that goes away during a download takes the dialog with it; what arrives later
    // changes nothing.
    void windowClosedDuringTheDownload()
    {
        const QByteArray archive = pattern(500000);
        Route route = Route::ok(archive);
        // The first 1000 bytes bring the dialog into its downloading state, and the silence after
        // them keeps the download open while the window is closed.
        route.stallAfter = 1000;
        m_server.route(QStringLiteral("/late.zip"), route);
        UpdateDialog *dialog = open(offer(false, m_server.url(QStringLiteral("/late.zip")).toString(), signFor(archive)));
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntil([&]() { return dialog->statusText().startsWith(QStringLiteral("Downloading")); }));
        // Capturing starts before the window goes away, so a line logged during the teardown is
        // not missed.
        TestSupport::LogCapture log;
        // Deletes the dialog along with the window, so the dialog pointer is dangling from here
        // on; the remaining checks use just the log and the launcher.
        m_window.reset();
        QVERIFY(TestSupport::waitUntil([&]() { return log.contains(QStringLiteral("after its dialog was closed")); }));
        QVERIFY(m_launcher->starts.isEmpty());
    }
};

QTEST_MAIN(TstUpdateDialog)
#include "tst_update_dialog.moc"
