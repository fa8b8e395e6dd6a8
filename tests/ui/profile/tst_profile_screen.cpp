/*
 * Runs the profile screen with real controllers over a fake backend, an in-memory preference store
 * and a fake file picker. Profile fields, currency and clock format travel to the backend as PATCH
 * requests, while the logo and the module switches are checked in the preference store. Most tests
 * open the screen through openScreen(), which causes two GETs of the profile, so the request
 * counts in the tests start from two. Screen and controllers share state: a change made through
 * the controller has to show on the screen, and a save has to finish even when the screen has been
 * deleted.
 */
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "fake_backend.h"
#include "fake_file_picker.h"
#include "memory_stores.h"
#include "ui/profile/contact_dialog.h"
#include "core/profile/account_logos.h"
#include "core/profile/profile_controller.h"
#include "ui/profile/profile_screen.h"
#include "core/session/auth_controller.h"
#include "test_helpers.h"
#include "widget_lookup.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

using namespace tolvar;

using Reply = FakeBackend::Reply;

namespace {

// Differs from the e-mail in profileRecord(), so a test can tell the account's address from the
// profile's own.
const char *kAccountEmail = "owner@example.com";
// Where the signed-in account keeps its logo.
const QString kLogoKey = AccountLogos::keyOf(QStringLiteral("u-owner"));

// Encodes a one-colour picture in memory, with no file on disk. Tests compare sizes rather than
// pixels, since JPEG may change colours slightly.
QByteArray imageFile(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x66, 0x99));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The form in which a logo is kept in the preferences: the PNG bytes as Base64 text. Base64 is
// plain ASCII, so the Latin-1 conversion loses nothing.
QString storedLogo(int width, int height) { return QString::fromLatin1(imageFile(width, height, "PNG").toBase64()); }

// A complete profile record as the backend keeps it, with the given address value.
Json profileRecord(const Json &address)
{
    // Currency and clock format are set to other values than the screen shows for an empty profile
    // ("€" and 24h on), so a value that was really loaded can be told from a default.
    return Json{{"id", "p-1"},
                {"first_name", "Ada"},
                {"lastname", "Byron"},
                {"second_lastname", "King"},
                {"social_sec", "GB123"},
                {"company", "Analytical Ltd"},
                {"address", address},
                {"phone", "+44 20 7946 0000"},
                {"website", "https://analytical.example"},
                {"email", "office@analytical.example"},
                {"currency", "£"},
                {"is_24h", false}};
}

} // namespace

class TstProfileScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Order matters here. The backend must be active before the first request, the account id must
    // be set before a logo is stored because kLogoKey is built from that same id, and the auth
    // controller must have read the account before a screen falls back on its e-mail.
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        TestSupport::useFakeBackend(*m_backend);
        TestSupport::signIn();
        m_preferences = std::make_shared<MemoryPreferenceStore>();
        m_picker = std::make_shared<FakeFilePicker>();
        // The store and the picker are shared with the controllers, so a test can prepare a pick
        // and read what was stored from outside. The last two services are not supplied.
        m_controllers = std::make_unique<AppControllers>(PlatformServices{m_preferences, m_picker, nullptr, nullptr});
        m_controllers->account().setAccount(QStringLiteral("u-owner"));
        m_auth = std::make_unique<AuthController>();
        m_backend->on("GET", "/auth/me", Reply::json(Json{{"email", kAccountEmail}, {"emailVerifiedAt", "2024-01-01"}}));
        QCoro::waitFor(m_auth->refreshUser());
        m_window = std::make_unique<QWidget>();
        m_window->resize(420, 700);
        // The layout installs itself on the window, which then owns it. Tests add the screen to
        // it, so the screen gets a real size and its buttons can be clicked.
        new QVBoxLayout(m_window.get());
        m_window->show();
    }

    // The window goes first because its screen was built with references to the controllers and
    // the auth controller; the backend they talk to goes last.
    void cleanup()
    {
        m_window.reset();
        m_controllers.reset();
        m_auth.reset();
        m_backend.reset();
    }

    void addressRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("address"); // JSON of the "address" value the backend holds
        QTest::addColumn<QStringList>("fields"); // Address, Postal Code, City, Country after loading

        const QByteArray object = "{\"street\":\"12 Loom Lane\",\"postal\":\"N1 9GU\",\"city\":\"London\",\"country\":\"UK\"}";
        const QStringList four = {"12 Loom Lane", "N1 9GU", "London", "UK"};
        QTest::newRow("object") << object << four;
        // Wrapping the text in Json makes a JSON string, and dumping that quotes and escapes it.
        // The backend value is then text that contains an object, which has to be read as if it
        // were the object.
        QTest::newRow("JSON text of the object") << TolvarJson::dump(Json(object.toStdString())) << four;
        // Values that are not text must not break the load: the number 1200 is shown as "1200",
        // and both the null city and the missing country become empty fields.
        QTest::newRow("object with a number and a null")
            << QByteArray("{\"street\":\"Rua 5\",\"postal\":1200,\"city\":null}") << QStringList{"Rua 5", "1200", "", ""};
        QTest::newRow("plain line") << QByteArray("\"12 Loom Lane, London\"")
                                    << QStringList{"12 Loom Lane, London", "", "", ""};
        // Looks like an object but does not parse, so the whole text is kept as a plain line in
        // the Address field and nothing the user once typed is lost.
        QTest::newRow("malformed JSON text") << QByteArray("\"{street: 12 Loom Lane\"")
                                             << QStringList{"{street: 12 Loom Lane", "", "", ""};
        const QByteArray withNumber = "{\"street\":\"Rua 5\",\"postal\":1200}";
        QTest::newRow("JSON text with a value that is not text")
            << TolvarJson::dump(Json(withNumber.toStdString())) << QStringList{"Rua 5", "1200", "", ""};
    }

    void addressRoundTrip()
    {
        QFETCH(QByteArray, address);
        QFETCH(QStringList, fields);
        const Json record = profileRecord(TolvarJson::parse(address));
        m_backend->on("GET", "/profiles/me", Reply::json(record));
        // Echoes the request body as the reply, so the save succeeds whatever is sent and the test
        // can examine the request afterwards.
        m_backend->handle("PATCH", "/profiles/me", [](const FakeBackend::Request &r) { return Reply::json(r.json()); });

        ProfileScreen *screen = openScreen();
        const QStringList labels = {"Address", "Postal Code", "City", "Country"};
        for (int i = 0; i < labels.size(); ++i)
            QCOMPARE(screen->field(labels[i])->text(), fields[i]);
        QCOMPARE(screen->field("First Name")->text(), QStringLiteral("Ada"));
        QCOMPARE(screen->field("Email")->text(), QStringLiteral("office@analytical.example"));

        QTest::mouseClick(Lookup::button(screen, "SAVE PROFILE"), Qt::LeftButton);
        // Saving is asynchronous and includes a reload, so the bar's text is polled before the
        // requests are counted.
        QVERIFY(TestSupport::waitUntil([&] { return barText() == "Profile Saved!"; }));
        QCOMPARE(MessageBar::current(m_window.get())->tone(), MessageBar::Tone::success);
        QVERIFY(!screen->isLoading());

        // Always an object, in the fixed member order; every text as shown.
        const Json sentAddress = Json{{"street", fields[0].toStdString()}, {"postal", fields[1].toStdString()},
                                      {"city", fields[2].toStdString()}, {"country", fields[3].toStdString()}};
        // The id, the currency and the clock format are in the loaded record but not in this
        // request: the form saves its own fields and leaves the settings alone.
        const Json expected = Json{{"first_name", "Ada"},
                                   {"lastname", "Byron"},
                                   {"second_lastname", "King"},
                                   {"social_sec", "GB123"},
                                   {"company", "Analytical Ltd"},
                                   {"address", sentAddress},
                                   {"phone", "+44 20 7946 0000"},
                                   {"website", "https://analytical.example"},
                                   {"email", "office@analytical.example"}};
        QCOMPARE(m_backend->count("PATCH", "/profiles/me"), 1);
        QCOMPARE(TestSupport::jsonText(m_backend->requestsTo("PATCH", "/profiles/me").first().json()),
                 TestSupport::jsonText(expected));
        // The controller was reloaded, so other screens follow the saved profile.
        QCOMPARE(m_backend->count("GET", "/profiles/me"), 3);
        // The PATCH reply had no currency, so "£" here comes from the record read by GET and shows
        // that saving the form did not reset it.
        QCOMPARE(profile().currency(), QStringLiteral("£"));
    }

    void emailFallback_data()
    {
        QTest::addColumn<bool>("hasProfile");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("email");

        // The account's e-mail stands in for three kinds of absence: no profile at all, a record
        // without the member, and a record where it is null. An address in the profile wins over
        // it.
        QTest::newRow("no profile yet (204)") << false << QByteArray() << QString(kAccountEmail);
        QTest::newRow("profile without email") << true << QByteArray("{\"company\":\"Acme\"}") << QString(kAccountEmail);
        QTest::newRow("profile with null email") << true << QByteArray("{\"email\":null}") << QString(kAccountEmail);
        QTest::newRow("profile with its own email")
            << true << QByteArray("{\"email\":\"billing@acme.example\"}") << QStringLiteral("billing@acme.example");
    }

    void emailFallback()
    {
        QFETCH(bool, hasProfile);
        QFETCH(QByteArray, record);
        QFETCH(QString, email);
        Reply reply = hasProfile ? Reply::json(TolvarJson::parse(record)) : Reply::empty(204);
        // Keeps the reply back long enough for the loading state to be seen.
        reply.delayMs = 100;
        m_backend->on("GET", "/profiles/me", reply);

        // Built by hand, since openScreen() returns after loading has ended and the checks on the
        // progress state would come too late.
        auto *screen = new ProfileScreen(*m_controllers, *m_auth);
        m_window->layout()->addWidget(screen);
        // Until the profile arrives the screen is only a progress indicator.
        QVERIFY(screen->isLoading());
        QVERIFY(!Lookup::button(screen, "SAVE PROFILE")->isVisible());
        QVERIFY(TestSupport::waitUntil([&] { return !screen->isLoading(); }));
        QVERIFY(Lookup::button(screen, "SAVE PROFILE")->isVisible());

        QCOMPARE(screen->field("Email")->text(), email);
        // The e-mail alone has a fallback; the other fields stay blank, also when the backend
        // answers 204 without a body.
        QCOMPARE(screen->field("First Name")->text(), QString());
        QCOMPARE(screen->field("Address")->text(), QString());
    }

    void saveFailureKeepsTheTexts()
    {
        m_backend->on("GET", "/profiles/me", Reply::json(Json{{"company", "Acme"}}));
        m_backend->on("PATCH", "/profiles/me", Reply::error(422, QStringLiteral("Website is not a valid address")));
        ProfileScreen *screen = openScreen();

        // The loaded record has a company and nothing else, so these keys go into empty fields and
        // the texts can be compared exactly.
        QTest::keyClicks(screen->field("Website")->edit(), "not a url");
        QTest::keyClicks(screen->field("City")->edit(), "Porto");
        QTest::keyClick(screen->field("City")->edit(), Qt::Key_Return); // Enter saves as well

        QVERIFY(TestSupport::waitUntil([&] { return MessageBar::current(m_window.get()) != nullptr; }));
        QCOMPARE(barText(), QStringLiteral("Error saving profile: Website is not a valid address"));
        QCOMPARE(MessageBar::current(m_window.get())->tone(), MessageBar::Tone::error);
        QVERIFY(!screen->isLoading());
        // Both the typed texts and the loaded company must survive a refusal, so the user can
        // correct the website without entering the rest again.
        QCOMPARE(screen->field("Website")->text(), QStringLiteral("not a url"));
        QCOMPARE(screen->field("City")->text(), QStringLiteral("Porto"));
        QCOMPARE(screen->field("Company Name")->text(), QStringLiteral("Acme"));
        QCOMPARE(m_backend->count("GET", "/profiles/me"), 2); // no reload after a failed save
    }

    void savingAfterTheScreenIsGoneStillReports()
    {
        m_backend->on("GET", "/profiles/me", Reply::json(Json{{"company", "Acme"}}));
        Reply slow = Reply::json(Json{{"company", "Acme"}});
        // Leaves time to delete the screen between the arrival of the request and its reply.
        slow.delayMs = 200;
        m_backend->on("PATCH", "/profiles/me", slow);
        QPointer<ProfileScreen> screen = openScreen();

        QTest::mouseClick(Lookup::button(screen.data(), "SAVE PROFILE"), Qt::LeftButton);
        QVERIFY(screen->isLoading());
        // The request must have reached the backend before the screen is deleted; otherwise the
        // test might cover a save that never started.
        QVERIFY(TestSupport::waitUntil([&] { return m_backend->count("PATCH", "/profiles/me") == 1; }));
        delete screen.data(); // the user switched to another destination

        // The bar belongs to the window, so it can report the result after the screen has gone.
        QVERIFY(TestSupport::waitUntil([&] { return barText() == "Profile Saved!"; }));
        // Two GETs come from opening the screen and the third from the reload after the save,
        // which therefore does not depend on the screen being alive.
        QCOMPARE(m_backend->count("GET", "/profiles/me"), 3);
    }

    // A form that could not be read never overwrites the stored profile: the failure says
    // why, the form stays locked and SAVE PROFILE sends nothing, until RETRY reads it.
    void failedLoadLocksTheForm_data()
    {
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QString>("reason");
        QTest::newRow("server stopped") << true << "Could not reach the server";
        QTest::newRow("server refuses") << false << "database busy";
    }
    void failedLoadLocksTheForm()
    {
        QFETCH(bool, serverDown);
        QFETCH(QString, reason);
        // Two different failures: an address where nothing answers, so no HTTP reply exists, and a
        // server that replies with status 500. The first gives a general reason, the second the
        // server's own words.
        if (serverDown)
            ApiClient::instance().setBaseUrl(TestSupport::unreachableBaseUrl());
        else
            m_backend->on("GET", "/profiles/me", Reply::error(500, QStringLiteral("database busy")));
        // openScreen() returns here as well, since loading also ends when it fails.
        ProfileScreen *screen = openScreen();
        QVERIFY(!screen->isFormLoaded());
        QCOMPARE(barText(), QStringLiteral("Could not load your profile: ") + reason);
        QCOMPARE(MessageBar::current(m_window.get())->tone(), MessageBar::Tone::error);
        auto *save = Lookup::button(screen, "SAVE PROFILE");
        auto *retry = Lookup::button(screen, "RETRY");
        QVERIFY(retry && retry->isVisible());
        QVERIFY(!save->isEnabled());
        QVERIFY(!screen->field("Company Name")->isEnabled());
        // Currency and clock format are written together: while the stored ones are unknown,
        // changing one would send a default over the other.
        auto *currency = Lookup::named<QComboBox>(screen, "Currency Symbol");
        auto *clock = Lookup::named<ToggleSwitch>(screen, "Clock Format: 24h");
        QVERIFY(!currency->isEnabled() && !clock->isEnabled());
        // Tries the three ways to save in turn: the button, Enter in a field and the method
        // itself. The last is awaited to its end, so the zero count below is not taken too early.
        QTest::mouseClick(save, Qt::LeftButton);
        QTest::keyClick(screen->field("City")->edit(), Qt::Key_Return);
        QCoro::waitFor(screen->_saveProfile()); // not even when called directly
        QCOMPARE(m_backend->count("PATCH", "/profiles/me"), 0);

        // The server is back: RETRY reads the form and unlocks it.
        ApiClient::instance().setBaseUrl(m_backend->baseUrl());
        // The address is a plain line this time, and the new reply takes the place of the 500 set
        // above.
        m_backend->on("GET", "/profiles/me", Reply::json(profileRecord(Json("Main 1"))));
        m_backend->on("PATCH", "/profiles/me", Reply::json(Json::object()));
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(TestSupport::waitUntil([&] { return screen->isFormLoaded(); }));
        QVERIFY(!retry->isVisible());
        QCOMPARE(screen->field("Company Name")->text(), QStringLiteral("Analytical Ltd"));
        QVERIFY(save->isEnabled());
        // The two settings are waited for separately from the form, since being loaded is a state
        // of the form and says nothing about them.
        QVERIFY(TestSupport::waitUntil([&] { return currency->isEnabled() && clock->isEnabled(); }));
        QCOMPARE(currency->currentText(), QStringLiteral("£"));
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(TestSupport::waitUntil([&] { return barText() == "Profile Saved!"; }));
        // The first PATCH ever received is the one just sent, because the locked form sent none.
        // It carries the loaded company, not a blank one.
        const Json sent = m_backend->requestsTo("PATCH", "/profiles/me").first().json();
        QCOMPARE(TolvarJson::textOr(sent, "company"), QStringLiteral("Analytical Ltd"));
    }

    void loadReplyAfterTheScreenIsGone()
    {
        Reply slow = Reply::error(500, QStringLiteral("database busy"));
        // The delay holds the failure back until the screen has been deleted.
        slow.delayMs = 150;
        m_backend->on("GET", "/profiles/me", slow);
        TestSupport::LogCapture log;
        auto *screen = new ProfileScreen(*m_controllers, *m_auth);
        m_window->layout()->addWidget(screen);
        // Deleting before the request arrives would test something else, so the backend's count is
        // awaited first.
        QVERIFY(TestSupport::waitUntil([&] { return m_backend->count("GET", "/profiles/me") == 1; }));
        delete screen;
        // No screen is left to show the failure, yet the reply must be handled without touching
        // the deleted widget; the log line proves that the handling ran.
        QVERIFY(TestSupport::waitUntil([&] { return log.contains("Profile load error: database busy"); }));
    }

    void logoIsScaledToTheLongerSide_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QSize>("picked");
        QTest::addColumn<QSize>("stored");

        // Qt reads GIF but does not write it: a 50 × 50 one-colour GIF.
        const QByteArray gif = QByteArray::fromBase64(
            "R0lGODlhMgAyAIAAADNmmQAAACwAAAAAMgAyAAACNIQPU5fbH4xy0movznrz7j8wFEeyNE80VVe2dV84lme6tm8813e+93/AoHBILBqPyKRyUgAAOw==");
        // The longer side becomes 200 and the other follows in proportion: 1000 x 500 is scaled by
        // 0.2 to 200 x 100.
        QTest::newRow("wide png") << imageFile(1000, 500, "PNG") << QSize(1000, 500) << QSize(200, 100);
        QTest::newRow("tall jpeg") << imageFile(300, 600, "JPEG") << QSize(300, 600) << QSize(100, 200);
        // Small pictures are scaled up too: 50 x 50 grows four times to 200 x 200.
        QTest::newRow("small square gif, enlarged") << gif << QSize(50, 50) << QSize(200, 200);
        QTest::newRow("square webp") << imageFile(640, 640, "WEBP") << QSize(640, 640) << QSize(200, 200);
        // Shows the rounding: 333 x 200 / 999 is 66.67, stored as 67. Cutting off the fraction
        // would give 66.
        QTest::newRow("odd bmp") << imageFile(999, 333, "BMP") << QSize(999, 333) << QSize(200, 67);
    }

    void logoIsScaledToTheLongerSide()
    {
        QFETCH(QByteArray, file);
        QFETCH(QSize, picked);
        QFETCH(QSize, stored);
        // If Qt has no plugin that writes the format, imageFile() returns no bytes and the size
        // differs here, which points to the fixture rather than to the scaling.
        QCOMPARE(QImage::fromData(file).size(), picked); // the fixture is what it claims to be
        // The name has no extension, so it offers no hint of the format; the bytes have to be
        // enough.
        m_picker->next = PickedFile{QStringLiteral("logo"), file};
        ProfileScreen *screen = openScreenWithEmptyProfile();

        QTest::mouseClick(Lookup::button(screen, "UPLOAD LOGO"), Qt::LeftButton);
        QVERIFY(TestSupport::waitUntil([&] { return MessageBar::current(m_window.get()) != nullptr; }));
        QCOMPARE(barText(), QStringLiteral("Logo uploaded and compressed successfully!"));
        QCOMPARE(MessageBar::current(m_window.get())->tone(), MessageBar::Tone::success);
        // The picker notes the extensions of each request. Comparing with a list of one entry
        // checks both the offered types and that it was asked once.
        QCOMPARE(m_picker->asked, QList<QStringList>{ProfileScreen::kLogoExtensions});

        const QByteArray png = QByteArray::fromBase64(m_preferences->text(kLogoKey)->toLatin1());
        // Whatever format was picked, the stored logo is PNG. The hex escape ends after 89 because
        // "P" is not a hex digit.
        QVERIFY(png.startsWith("\x89PNG"));
        QCOMPARE(QImage::fromData(png).size(), stored);
        QCOMPARE(logoBox(screen)->state(), LogoBox::State::logo);
    }

    void pickingWithoutANewLogoKeepsTheStoredOne_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("bar"); // empty: no message

        QTest::newRow("not an image") << false << QByteArray("%PDF-1.4 not a picture")
                                      << QStringLiteral("Error picking logo: The file is not an image this app can read.");
        // A cancelled dialog and an empty file are both treated as no choice: neither shows a
        // message, unlike a file whose bytes are not an image.
        QTest::newRow("cancelled") << true << QByteArray() << QString();
        QTest::newRow("empty file") << false << QByteArray() << QString();
    }

    void pickingWithoutANewLogoKeepsTheStoredOne()
    {
        QFETCH(bool, cancelled);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, bar);
        const QString before = storedLogo(120, 60);
        // Stored before the screen opens, so there is a logo that a failed pick could damage.
        QCoro::waitFor(profile().saveLogo(before));
        // When cancelled, the picker's next file stays unset, which is how the fake reports that
        // nothing was chosen.
        if (!cancelled)
            m_picker->next = PickedFile{QStringLiteral("report.pdf"), bytes};
        ProfileScreen *screen = openScreenWithEmptyProfile();

        QTest::mouseClick(Lookup::button(screen, "UPLOAD LOGO"), Qt::LeftButton);
        // Two of the cases show no bar, so there is no message to wait for. The test waits until
        // the picker was asked and then processes events, so that the rest of the upload can run.
        QVERIFY(TestSupport::waitUntil([&] { return m_picker->asked.size() == 1; }));
        QCoreApplication::processEvents();
        QCOMPARE(barText(), bar);
        if (!bar.isEmpty())
            QCOMPARE(MessageBar::current(m_window.get())->tone(), MessageBar::Tone::error);
        // Compares the full stored text, so a logo that was encoded again at the same size would
        // also be noticed.
        QCOMPARE(m_preferences->text(kLogoKey), std::optional<QString>(before));
        QCOMPARE(logoBox(screen)->state(), LogoBox::State::logo);
    }

    void removeIsShownOnlyWhileALogoIsStored()
    {
        ProfileScreen *screen = openScreenWithEmptyProfile();
        QAbstractButton *remove = Lookup::button(screen, "REMOVE");
        QVERIFY(!remove->isVisible());
        QCOMPARE(logoBox(screen)->state(), LogoBox::State::none);

        // The box follows the controller at once, whoever changes the logo.
        QCoro::waitFor(profile().saveLogo(storedLogo(200, 100)));
        QVERIFY(remove->isVisible());
        QCOMPARE(logoBox(screen)->state(), LogoBox::State::logo);

        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(barText(), QStringLiteral("Logo removed!"));
        QCOMPARE(MessageBar::current(m_window.get())->tone(), MessageBar::Tone::normal);
        QVERIFY(!remove->isVisible());
        QCOMPARE(logoBox(screen)->state(), LogoBox::State::none);
        // The key itself is gone; an empty text left under it would still count as a stored value.
        QVERIFY(!m_preferences->contains(kLogoKey));

        // REMOVE from the keyboard: the focus stays among the logo buttons and does not jump
        // into a text field with its text selected, where the next key would replace it.
        QCoro::waitFor(profile().saveLogo(storedLogo(200, 100)));
        QTest::keyClicks(screen->field("Company Name")->edit(), "Acme");
        // A widget gets the application's focus when its window is active, so the window is
        // activated before the focus is set and read.
        m_window->activateWindow();
        // Focus by Tab makes a QLineEdit select its text. Hiding the focused button can pass the
        // focus along in the same way, so this test starts from keyboard focus.
        remove->setFocus(Qt::TabFocusReason);
        QTest::keyClick(remove, Qt::Key_Space);
        QVERIFY(!remove->isVisible());
        QCOMPARE(QApplication::focusWidget(), Lookup::button(screen, "UPLOAD LOGO"));
        // Typed into whichever widget has the focus. Had the focus moved to the company field,
        // "Acme" would have been replaced by this letter.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        QCOMPARE(screen->field("Company Name")->text(), QStringLiteral("Acme"));

        // A stored text that does not decode is still a stored logo: shown as broken, removable.
        QCoro::waitFor(profile().saveLogo(QStringLiteral("bm90IGFuIGltYWdl")));
        // Broken is a state of its own, apart from none: REMOVE stays visible, so the user can get
        // rid of the text.
        QCOMPARE(logoBox(screen)->state(), LogoBox::State::broken);
        QVERIFY(remove->isVisible());
    }

    void moduleToggleReachesThePreferenceStore()
    {
        ProfileScreen *screen = openScreenWithEmptyProfile();
        // On from the start, although nothing has been stored yet: modules are enabled by default.
        auto *clients = Lookup::named<ToggleSwitch>(screen, "Enable Clients CRM");
        QVERIFY(clients->isChecked());

        QTest::mouseClick(clients, Qt::LeftButton);
        QVERIFY(!profile().showClients());
        // The store holds an explicit false. That differs from an absent key, which would read as
        // the default of on.
        QCOMPARE(m_preferences->flag(ProfileController::kShowClientsKey), std::optional<bool>(false));

        // A restart: a new controller over the same store keeps the flip and the other three.
        ProfileController restarted(m_preferences);
        QCoro::waitFor(restarted.loadProfile());
        QVERIFY(!restarted.showClients());
        QVERIFY(restarted.showInvoices() && restarted.showEstimates() && restarted.showExpenses());

        // The switches follow changes made elsewhere.
        QCoro::waitFor(profile().updateFeatureToggles(false, true, false, true));
        QVERIFY(!Lookup::named<ToggleSwitch>(screen, "Enable Invoices Ledger")->isChecked());
        QVERIFY(!Lookup::named<ToggleSwitch>(screen, "Enable Business Expenses")->isChecked());
        QVERIFY(clients->isChecked());
    }

    void settingsSendCurrencyAndClockFormat()
    {
        ProfileScreen *screen = openScreenWithEmptyProfile();
        // Returns what was sent, so each accepted change comes back as the stored value.
        m_backend->handle("PATCH", "/profiles/me", [](const FakeBackend::Request &r) { return Reply::json(r.json()); });
        auto *currency = Lookup::named<QComboBox>(screen, "Currency Symbol");
        QStringList items;
        for (int i = 0; i < currency->count(); ++i)
            items << currency->itemText(i);
        QCOMPARE(items, (QStringList{"€", "$", "£", "¥", "CHF", "kr", "R$"}));
        QCOMPARE(currency->currentText(), QStringLiteral("€"));

        // QComboBox emits activated() for a choice by the user, not for an index set from code.
        // Emitting it directly takes the user's path without opening the list.
        Q_EMIT currency->activated(currency->findText("CHF")); // the user's choice
        // The controller holds the new value before the backend has replied, so the rest of the
        // app need not wait for it.
        QCOMPARE(profile().currency(), QStringLiteral("CHF"));
        QVERIFY(TestSupport::waitUntil([&] { return m_backend->count("PATCH", "/profiles/me") == 1; }));
        // Only the currency changed, yet the clock format goes along with its current value. This
        // is why the settings stay locked while the stored ones are unknown.
        QCOMPARE(TestSupport::jsonText(m_backend->requests().last().json()), QStringLiteral("{\"currency\":\"CHF\",\"is_24h\":true}"));

        auto *clock = Lookup::named<ToggleSwitch>(screen, "Clock Format: 24h");
        QVERIFY(clock->isChecked());
        QTest::mouseClick(clock, Qt::LeftButton);
        QVERIFY(!profile().is24h());
        QVERIFY(TestSupport::waitUntil([&] { return m_backend->count("PATCH", "/profiles/me") == 2; }));
        // The earlier choice of "CHF" must be in this request; sending the default "€" beside the
        // clock change would undo it.
        QCOMPARE(TestSupport::jsonText(m_backend->requests().last().json()), QStringLiteral("{\"currency\":\"CHF\",\"is_24h\":false}"));

        // A screen reader flips a switch through its toggle action, without a click.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(clock);
        // queryAccessibleInterface() can return null, and an interface need not offer actions, so
        // both are checked before use.
        QVERIFY(accessible && accessible->actionInterface());
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(profile().is24h());
        QVERIFY(TestSupport::waitUntil([&] { return m_backend->count("PATCH", "/profiles/me") == 3; }));
        QCOMPARE(TestSupport::jsonText(m_backend->requests().last().json()), QStringLiteral("{\"currency\":\"CHF\",\"is_24h\":true}"));

        // A change the backend does not take says so; the choice stays in effect here.
        m_backend->enqueue("PATCH", "/profiles/me", Reply::error(422, QStringLiteral("Bad currency")));
        Q_EMIT currency->activated(currency->findText("kr"));
        QVERIFY(TestSupport::waitUntil([&] { return barText() == "Settings not saved: Bad currency"; }));
        QCOMPARE(MessageBar::current(m_window.get())->tone(), MessageBar::Tone::error);
        // The refused value is not rolled back: the list still shows "kr" although the backend did
        // not take it.
        QCOMPARE(currency->currentText(), QStringLiteral("kr"));

        // A symbol from the backend that is not in the list is shown as the one in effect.
        m_backend->on("GET", "/profiles/me", Reply::json(Json{{"currency", "zł"}, {"is_24h", true}}));
        QCoro::waitFor(profile().loadProfile());
        QCOMPARE(currency->currentText(), QStringLiteral("zł"));
        QVERIFY(clock->isChecked());
    }

    void signOutAndSupport()
    {
        ProfileScreen *screen = openScreenWithEmptyProfile();
        QTest::mouseClick(Lookup::button(screen, "CONTACT SUPPORT"), Qt::LeftButton);
        ModalOverlay *overlay = ModalOverlay::top(m_window.get());
        // Checks the type of the card as well, so another kind of overlay would not pass for the
        // contact form.
        QVERIFY(overlay && qobject_cast<ContactDialog *>(overlay->card()));
        overlay->closeOverlay();

        m_backend->on("POST", "/auth/logout", Reply::empty(204));
        auto *signOut = Lookup::button(screen, "Sign out");
        QVERIFY(signOut);
        QTest::mouseClick(signOut, Qt::LeftButton);
        // The status changes after the backend's reply, so it is awaited before the request count
        // and the token are checked.
        QVERIFY(TestSupport::waitUntil([&] { return m_auth->status() == AuthStatus::loggedOut; }));
        QCOMPARE(m_backend->count("POST", "/auth/logout"), 1);
        // Signing out must also drop the access token held by the shared API client, or later
        // requests would still carry it.
        QVERIFY(!ApiClient::instance().hasAccessToken());
    }

private:
    ProfileController &profile() { return m_controllers->get<ProfileController>(); }

    // As in the window: the controller has read the profile at sign-in (one GET), then the
    // screen reads it for its form (another).
    ProfileScreen *openScreen()
    {
        // Finished before the screen is built, so the two GETs do not overlap. With a failing
        // backend it ends as well, and the screen then shows its own failure.
        QCoro::waitFor(profile().loadProfile());
        auto *screen = new ProfileScreen(*m_controllers, *m_auth);
        m_window->layout()->addWidget(screen);
        // QVERIFY returns without a value and so cannot be used in a method that returns a
        // pointer; qFatal() stops the run instead of handing back a screen that is still loading.
        if (!TestSupport::waitUntil([&] { return !screen->isLoading(); }))
            qFatal("the profile screen did not finish loading");
        // The form appears when loading ends; let its layouts settle before anything is clicked.
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return screen;
    }

    // A 204 answers both reads, so the form is blank and the settings have their defaults: "€",
    // 24h on. A test that needs other replies sets them after this call.
    ProfileScreen *openScreenWithEmptyProfile()
    {
        m_backend->on("GET", "/profiles/me", Reply::empty(204));
        return openScreen();
    }

    // Gives an empty text when there is no bar, so callers can poll it or compare it without a
    // null check. An expected empty text therefore means that no message is shown.
    QString barText() const
    {
        MessageBar *bar = MessageBar::current(m_window.get());
        return bar ? bar->text() : QString();
    }

    static LogoBox *logoBox(QWidget *screen) { return screen->findChild<LogoBox *>(); }

    std::unique_ptr<FakeBackend> m_backend;
    // cleanup() leaves the store and the picker alone. The next init() replaces them with new
    // ones, so stored logos and switches do not carry over between tests.
    std::shared_ptr<MemoryPreferenceStore> m_preferences;
    std::shared_ptr<FakeFilePicker> m_picker;
    std::unique_ptr<AppControllers> m_controllers;
    std::unique_ptr<AuthController> m_auth;
    std::unique_ptr<QWidget> m_window;
};

QTEST_MAIN(TstProfileScreen)
#include "tst_profile_screen.moc"
