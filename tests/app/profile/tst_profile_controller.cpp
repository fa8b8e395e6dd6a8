// The profile controller against the fake backend and a real preference file: completeness,
// settings with their defaults and failures, the logo and the module toggles.
#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "fake_backend.h"
#include "memory_stores.h"
#include "core/platform/settings_preference_store.h"
#include "core/profile/account_logos.h"
#include "core/profile/profile_controller.h"
#include "settle.h"
#include "test_helpers.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

using namespace tolvar;

using TestSupport::await;
using TestSupport::jsonText;
using Reply = FakeBackend::Reply;

// Lets a reply be stored in a QVariant, which the Reply column of updateSettings_data needs. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FakeBackend::Reply)

namespace {

// Currency and clock format, in the order the user chose them.
using SettingsChoices = QList<QPair<QString, bool>>;

// Takes the body as bytes, so a row can send a list or a wrongly typed member exactly as written.
Reply raw(const QByteArray &json) { return Reply::text(json, 200, "application/json"); }

const QString kAccount = QStringLiteral("u-a");
// Everything completeness asks for except the logo, which the backend does not hold. Tests that
// use it can therefore read isComplete as "this account has a logo". It names no currency or clock
// format, so the defaults apply.
const QByteArray kCompleteProfile = R"({"company":"ACME","social_sec":"ES1",
    "address":{"street":"Main 1","postal":"1000","city":"Town","country":"Spain"}})";

// Records the order in which flags are written.
class RecordingPreferenceStore : public MemoryPreferenceStore
{
public:
    void setFlag(const QString &key, bool value) override
    {
        // Only the key is noted, in call order; the value goes on to the memory store, so the
        // controller reads back what it wrote.
        writes.append(key);
        MemoryPreferenceStore::setFlag(key, value);
    }
    QStringList writes;
};

} // namespace

// Every test talks to a fake backend through the real ApiClient and keeps preferences in a store
// the test can fill beforehand and inspect afterwards. Replies set with enqueue are used up first,
// one per request, and those set with on answer the rest; the tests of overlapping calls build on
// this by queueing a delayed reply before a quick one. Tests that change accounts mostly go
// through AppControllers, where one controller lives on across sign-ins, while the others create a
// ProfileController directly.
class TstProfileController : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeBackend> m_backend;
    // Shared with the controllers under test, so a value seeded here is seen by them and their
    // writes can be checked here.
    std::shared_ptr<MemoryPreferenceStore> m_preferences;

    // A controller after one load of the given profile reply.
    std::unique_ptr<ProfileController> loaded(const Reply &profile)
    {
        // The reply has to be in place before the load asks for it, and the account has to be
        // known before the load because the logo is kept per account.
        m_backend->on("GET", "/profiles/me", profile);
        auto controller = std::make_unique<ProfileController>(m_preferences);
        controller->followAccount(kAccount);
        await(controller->loadProfile());
        return controller;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no row sees the replies,
    // tokens or preferences of another. The backend must exist before the client is pointed at it.
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        TestSupport::useFakeBackend(*m_backend);
        TestSupport::signIn();
        m_preferences = std::make_shared<MemoryPreferenceStore>();
    }
    // The controllers are locals of the tests, so they are gone before their backend is.
    void cleanup() { m_backend.reset(); }

    void startsWithDefaults()
    {
        ProfileController controller(m_preferences);
        QCOMPARE(controller.currency(), QStringLiteral("€"));
        QVERIFY(controller.is24h());
        // Before any load nothing is known about the profile, and unknown does not count as
        // incomplete. After a load the answer can turn false, even if that load sent no request,
        // as withoutTokenOnlyLocalValues shows.
        QVERIFY(controller.isComplete());
        QVERIFY(controller.showInvoices() && controller.showEstimates() && controller.showExpenses()
                && controller.showClients());
        QVERIFY(!controller.logoBase64());
        QCOMPARE(jsonText(controller.profile()), QStringLiteral("{}"));
    }

    void completeness_data()
    {
        QTest::addColumn<QByteArray>("address"); // JSON of the "address" member; empty: absent
        QTest::addColumn<QByteArray>("others");  // further members replacing company / social_sec
        QTest::addColumn<bool>("logo");
        QTest::addColumn<bool>("complete");

        const QByteArray full = R"({"street":"Main St 1","postal":"1010","city":"Vienna","country":"Austria"})";
        const QByteArray noCountry = R"({"street":"Main St 1","postal":"1010","city":"Vienna","country":""})";
        // Turns an object into a JSON string holding its text, the other form in which an address
        // can arrive.
        auto asText = [](const QByteArray &object) { return QByteArray::fromStdString(Json(object.toStdString()).dump()); };

        QTest::newRow("address object") << full << QByteArray() << true << true;
        QTest::newRow("object, country empty") << noCountry << QByteArray() << true << false;
        QTest::newRow("object, country blank")
            << QByteArray(R"({"street":"a","postal":"b","city":"c","country":"  "})") << QByteArray() << true << false;
        // A missing member counts the same as an empty one.
        QTest::newRow("object, country missing") << QByteArray(R"({"street":"a","postal":"b","city":"c"})")
                                                 << QByteArray() << true << false;
        QTest::newRow("object, postal as number") << QByteArray(R"({"street":"a","postal":1010,"city":"c","country":"d"})")
                                                  << QByteArray() << true << true;
        QTest::newRow("JSON text") << asText(full) << QByteArray() << true << true;
        QTest::newRow("JSON text, country empty") << asText(noCountry) << QByteArray() << true << false;
        // This text parses as an object with no parts, so it is incomplete. The lone brace in the
        // next row does not parse, is read as a free line, and a line that is not blank is
        // complete.
        QTest::newRow("JSON text of an empty object") << asText("{}") << QByteArray() << true << false;
        QTest::newRow("malformed JSON text") << asText("{") << QByteArray() << true << true;
        // The object inside has an empty country and would be incomplete if it were read; the
        // leading blank makes it a line, which is complete.
        QTest::newRow("JSON text after a blank is a plain line")
            << asText(" " + noCountry) << QByteArray() << true << true;
        QTest::newRow("plain line") << QByteArray(R"("Main St 1, 1010 Vienna")") << QByteArray() << true << true;
        // In the raw string \t is a JSON escape, so the parsed text holds a real tab between the
        // spaces.
        QTest::newRow("blank line") << QByteArray(R"("  \t ")") << QByteArray() << true << false;
        QTest::newRow("empty text") << QByteArray(R"("")") << QByteArray() << true << false;
        QTest::newRow("number") << QByteArray("12345") << QByteArray() << true << true;
        QTest::newRow("address null") << QByteArray("null") << QByteArray() << true << false;
        QTest::newRow("address absent") << QByteArray() << QByteArray() << true << false;
        QTest::newRow("no logo") << full << QByteArray() << false << false;
        QTest::newRow("company blank") << full << QByteArray(R"("company":" ")") << true << false;
        QTest::newRow("company null") << full << QByteArray(R"("company":null)") << true << false;
        // The member is sent as null, which update writes over the base value; null counts as
        // missing.
        QTest::newRow("tax number missing") << full << QByteArray(R"("social_sec":null)") << true << false;
        // A number is accepted as its text, as with the postal code above.
        QTest::newRow("tax number as number") << full << QByteArray(R"("social_sec":123)") << true << true;
    }
    void completeness()
    {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, others);
        QFETCH(bool, logo);
        QFETCH(bool, complete);
        // The base has company and tax number but no address, so a row without an address tests a
        // profile that lacks the member.
        Json profile = Json::parse(R"({"company":"ACME","social_sec":"ATU123"})");
        // A row gives bare members such as "company":" "; the braces added here make them an
        // object whose members replace those of the base.
        if (!others.isEmpty())
            profile.update(Json::parse(("{" + others + "}").toStdString()));
        // Empty bytes leave the member out, which is a different case from the JSON null of the
        // "address null" row.
        if (!address.isEmpty())
            profile["address"] = Json::parse(address.toStdString());
        // Stored under the account that loaded() follows, and before the load, so that the
        // controller finds it.
        if (logo)
            AccountLogos(m_preferences).setLogo(kAccount, QStringLiteral("iVBORw0KGgo="));

        const auto controller = loaded(Reply::json(profile));
        QCOMPARE(controller->isComplete(), complete);
        // The static function gets the same profile and logo and must agree with the controller's
        // own answer.
        QCOMPARE(ProfileController::isProfileComplete(profile, controller->logoBase64()), complete);
    }

    void logoDecidesAtOnce()
    {
        // Only the logo is missing, so each later change of isComplete comes from the logo alone.
        const auto controller = loaded(
            raw(R"({"company":"A","social_sec":"B","address":{"street":"s","postal":"p","city":"c","country":"d"}})"));
        QVERIFY(!controller->isComplete());
        QSignalSpy changed(controller.get(), &ProfileController::changed);

        await(controller->saveLogo(QStringLiteral("iVBORw0KGgo=")));
        // No second load is needed: completeness follows the saved logo directly.
        QVERIFY(controller->isComplete());
        QCOMPARE(m_preferences->text(AccountLogos::keyOf(kAccount)), std::optional<QString>(QStringLiteral("iVBORw0KGgo=")));
        await(controller->saveLogo(std::nullopt));
        QVERIFY(!controller->isComplete());
        QVERIFY(!controller->logoBase64());
        // Removing the logo removes its key; no empty text is left behind in the store.
        QVERIFY(m_preferences->values.isEmpty());
        // One signal for the save and one for the removal.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(m_backend->count("GET", "/profiles/me"), 1); // the logo never goes to the backend
    }

    void settings_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<bool>("is24h");
        QTest::addColumn<bool>("profileReplaced");
        QTest::addColumn<QString>("logged"); // fragment after "Load settings error: "; empty: none

        // The controller holds CHF from the earlier save, so the euro here shows that a successful
        // load without a currency resets it to the default.
        QTest::newRow("absent: euro and 24 hours") << QByteArray(R"({"company":"New"})") << "€" << true << true << "";
        QTest::newRow("null: the same") << QByteArray(R"({"company":"New","currency":null,"is_24h":null})") << "€"
                                        << true << true << "";
        QTest::newRow("given") << QByteArray(R"({"company":"New","currency":"$","is_24h":false})") << "$" << false
                               << true << "";
        // A wrong type stops the load where it is found; what came before it is kept.
        QTest::newRow("currency not a text") << QByteArray(R"({"company":"New","currency":5,"is_24h":false})") << "CHF"
                                             << true << true << "currency";
        // The currency is read before the clock format, so "$" is already applied when "yes" stops
        // the load, and the 24 hours of the earlier save stay. In the row above the stop comes at
        // the currency, so the is_24h of false in that reply is not applied.
        QTest::newRow("is_24h not a boolean") << QByteArray(R"({"company":"New","currency":"$","is_24h":"yes"})")
                                              << "$" << true << true << "is_24h";
        // A list is no profile, so it fails before anything is applied: the currency stays and the
        // profile is not replaced.
        QTest::newRow("profile is a list") << QByteArray("[]") << "CHF" << true << false << "getProfile";
        // Empty bytes tell the test to answer with a 500 instead of a body.
        QTest::newRow("server error") << QByteArray() << "CHF" << true << false << "Profile down";
    }
    void settings()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, currency);
        QFETCH(bool, is24h);
        QFETCH(bool, profileReplaced);
        QFETCH(QString, logged);
        // Values from an earlier save, which a failing load must not wipe.
        ProfileController controller(m_preferences);
        // No reply is set for this write and its outcome does not matter, because the controller
        // holds the new values even if the backend refuses them, as the "refused" row of
        // updateSettings shows.
        await(controller.updateSettings(QStringLiteral("CHF"), true));
        m_backend->on("GET", "/profiles/me",
                      profile.isEmpty() ? Reply::error(500, QStringLiteral("Profile down")) : raw(profile));
        // Created after the earlier save, so it counts only the signals of the load.
        QSignalSpy changed(&controller, &ProfileController::changed);
        TestSupport::LogCapture log;

        await(controller.loadProfile());

        QCOMPARE(controller.currency(), currency);
        QCOMPARE(controller.is24h(), is24h);
        // There was no profile before this load, so one that was not replaced has no company and
        // gives an empty text.
        QCOMPARE(TolvarJson::textOr(controller.profile(), "company"), profileReplaced ? QStringLiteral("New") : QString());
        // A failed load notifies as well, and just once.
        QCOMPARE(changed.size(), 1);
        if (logged.isEmpty()) {
            QVERIFY(!log.contains(QStringLiteral("Load settings error: ")));
        } else {
            QVERIFY2(log.contains(QStringLiteral("Load settings error: ")), qPrintable(log.lines().join('\n')));
            QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
        }
    }

    // One account's profile, settings and logo never outlive its session; what belongs to the
    // installation (the module toggles) stays. A reply to a load started before the change is
    // not applied.
    void accountChangeDropsTheProfile()
    {
        // Together with the reply below this makes the profile of u-a complete, so the later
        // checks have something to lose.
        AccountLogos(m_preferences).setLogo(QStringLiteral("u-a"), QStringLiteral("bG9nbw=="));
        // Set to false because the toggles start as true; only a changed value can show that it
        // survived the account change.
        m_preferences->setFlag(ProfileController::kShowExpensesKey, false);
        AppControllers controllers(PlatformServices{m_preferences, nullptr, nullptr, nullptr});
        controllers.account().setAccount(QStringLiteral("u-a"));
        const Reply complete = raw(R"({"company":"ACME","social_sec":"ES1","currency":"$","is_24h":false,
            "address":{"street":"Main 1","postal":"1000","city":"Town","country":"Spain"}})");
        m_backend->enqueue("GET", "/profiles/me", complete);
        // The same controller is used through all the sign-ins below, so what it still holds after
        // a change would show.
        ProfileController &profile = controllers.get<ProfileController>();
        await(profile.loadProfile());
        QCOMPARE(profile.currency(), QStringLiteral("$"));
        QVERIFY(profile.isComplete());
        QVERIFY(profile.hasRecord());

        // The late reply carries the same full profile, so if it were applied, "$" and the 12-hour
        // clock would come back.
        Reply late = complete;
        late.delayMs = 300;
        m_backend->enqueue("GET", "/profiles/me", late);
        // Starts the load without waiting for it, so the account can change while the reply is
        // still on its way.
        auto loading = TestSupport::detail::settleVoid(profile.loadProfile());
        // The request must have reached the backend first; otherwise the account would change
        // before there was a reply to ignore.
        QVERIFY(TestSupport::waitUntil([&] { return m_backend->count("GET", "/profiles/me") == 2; }));
        QSignalSpy changed(&profile, &ProfileController::changed);
        controllers.account().setAccount(std::nullopt);
        QCOMPARE(changed.size(), 1); // at once
        // Run three times: right after the sign-out, after the late reply, and after the next
        // account's empty answer.
        auto verifyDropped = [&] {
            QCOMPARE(jsonText(profile.profile()), QStringLiteral("{}"));
            QCOMPARE(profile.currency(), QStringLiteral("€"));
            QVERIFY(profile.is24h());
            QVERIFY(!profile.logoBase64());
        };
        verifyDropped();
        QVERIFY(!profile.hasRecord());
        QVERIFY(profile.isComplete()); // as at start: nothing known yet
        // A load whose reply is no longer wanted ends normally, not as a failure.
        QVERIFY(!QCoro::waitFor(std::move(loading)).error);
        verifyDropped(); // the late reply belonged to the account that left
        QVERIFY(!profile.hasRecord());
        // Still the value set at the start, through the sign-out and the late reply.
        QVERIFY(!profile.showExpenses());

        // The next account has no profile yet (204): incomplete, default settings.
        // A failed load leaves the stored values unknown; an answer of none makes them known.
        controllers.account().setAccount(QStringLiteral("u-b"));
        m_backend->enqueue("GET", "/profiles/me", Reply::error(500, QStringLiteral("database busy")));
        await(profile.loadProfile());
        QVERIFY(!profile.hasRecord());
        m_backend->enqueue("GET", "/profiles/me", Reply::empty(204));
        await(profile.loadProfile());
        verifyDropped();
        // The 204 counts as an answer, so isComplete now gives false, whereas it gave true after
        // the sign-out, when nothing was known.
        QVERIFY(profile.hasRecord());
        QVERIFY(!profile.isComplete());
    }

    // Each account has its own logo on this computer: B never gets A's, nor is B's profile
    // complete because of it; A finds it again. Nobody signed in has no logo and cannot
    // store one. The logos survive a restart (a real settings file), e-mail names included.
    void eachAccountKeepsItsOwnLogo()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString ini = dir.filePath(QStringLiteral("settings.ini"));
        const QString a = QStringLiteral("ana@acme.test");
        // The two names carry an @, a dot and a slash, characters that could split or change a
        // settings key when the name becomes part of it.
        const QString b = QStringLiteral("u/b");
        // A standing reply: both accounts get the same profile in every load, so only the logo can
        // tell them apart.
        m_backend->on("GET", "/profiles/me", raw(kCompleteProfile));
        {
            // The inner block ends the life of these controllers and their store before the file
            // is opened again below.
            AppControllers controllers(PlatformServices{std::make_shared<SettingsPreferenceStore>(ini)});
            controllers.account().setAccount(a);
            ProfileController &profile = controllers.get<ProfileController>();
            await(profile.loadProfile());
            await(profile.saveLogo(QStringLiteral("QQ==")));
            QVERIFY(profile.isComplete());

            controllers.account().setAccount(std::nullopt);
            QVERIFY(!profile.logoBase64()); // at once, before any load
            // With nobody signed in there is no account to store the logo under, so the save has
            // to fail and not pass silently.
            const auto refused = TestSupport::failureOf(profile.saveLogo(QStringLiteral("Tg==")));
            QVERIFY(refused);
            QVERIFY(!profile.logoBase64());

            controllers.account().setAccount(b);
            // Checked before the load as well as after it, since the logo of A must not show even
            // for a moment.
            QVERIFY(!profile.logoBase64());
            await(profile.loadProfile());
            QVERIFY(!profile.logoBase64());
            QVERIFY(!profile.isComplete()); // the same profile, but B has no logo
            await(profile.saveLogo(QStringLiteral("Qg==")));
        }
        // A restart: a new store on the same file.
        AppControllers controllers(PlatformServices{std::make_shared<SettingsPreferenceStore>(ini)});
        ProfileController &profile = controllers.get<ProfileController>();
        // After the restart nobody is signed in yet, so neither stored logo is shown.
        QVERIFY(!profile.logoBase64());
        // The account "u" is the part of "u/b" before the slash and must not find the logo of
        // "u/b". An empty text stands for no logo.
        const QList<std::pair<QString, QString>> expected{{a, "QQ=="}, {b, "Qg=="}, {QStringLiteral("u"), QString()}};
        for (const auto &[account, logo] : expected) {
            controllers.account().setAccount(account);
            await(profile.loadProfile());
            QCOMPARE(profile.logoBase64().value_or(QString()), logo);
        }
        // Logos saved by an account, and the refused one, never end up under the key for a logo
        // without an owner.
        QVERIFY(!SettingsPreferenceStore(ini).contains(AccountLogos::kUnclaimedKey));
    }

    // The one logo an earlier version kept for the whole installation: the account of the
    // session stored at start takes it; an account that signs in is asked. "Not mine" keeps
    // it for another account and that account is not asked again; no answer yet (the window
    // closed) asks again at the next sign-in. Until it is theirs, it counts for nobody.
    void storedLogoOfAnEarlierVersion_data()
    {
        // Whether the account comes from a session stored at start. Such an account takes the logo
        // without being asked, which is why that row has no answer and still ends as theirs.
        QTest::addColumn<bool>("restored");
        QTest::addColumn<int>("answer"); // 1 theirs, 0 not theirs, -1 none
        QTest::addColumn<bool>("theirs");
        QTest::addColumn<bool>("askedAgain");
        QTest::newRow("session stored at start") << true << -1 << true << false;
        QTest::newRow("signed in: theirs") << false << 1 << true << false;
        QTest::newRow("signed in: not theirs") << false << 0 << false << false;
        QTest::newRow("signed in: no answer yet") << false << -1 << false << true;
    }
    void storedLogoOfAnEarlierVersion()
    {
        QFETCH(bool, restored);
        QFETCH(int, answer);
        QFETCH(bool, theirs);
        QFETCH(bool, askedAgain);
        const QString old = QStringLiteral("b2xk");
        // Has to be in the store before the controllers are created and the account is set, as it
        // would be at a real start.
        m_preferences->setText(AccountLogos::kUnclaimedKey, old);
        m_backend->on("GET", "/profiles/me", raw(kCompleteProfile));
        AppControllers controllers(PlatformServices{m_preferences});
        controllers.account().setAccount(QStringLiteral("u-a"), restored);
        ProfileController &profile = controllers.get<ProfileController>();
        await(profile.loadProfile());
        QCOMPARE(profile.storedLogoQuestion().has_value(), !restored);
        if (!restored) {
            // The question carries the logo itself, while logoBase64 stays empty until the account
            // has claimed it.
            QCOMPARE(*profile.storedLogoQuestion(), old);
            QVERIFY(!profile.logoBase64());
            QVERIFY(!profile.isComplete());
        }
        // With -1 no answer is given at all, which is how a closed window looks to the controller.
        if (answer >= 0)
            profile.answerStoredLogo(answer == 1);
        // Any answer, yes or no, ends the question; only a missing answer may leave it open.
        QVERIFY(!profile.storedLogoQuestion() || answer < 0);
        QCOMPARE(profile.logoBase64().has_value(), theirs);
        QCOMPARE(profile.isComplete(), theirs);
        if (theirs)
            QCOMPARE(*profile.logoBase64(), old);
        // Claiming the logo moves it: the ownerless key goes away once an account owns it, and
        // stays for "not theirs" and for no answer.
        QCOMPARE(m_preferences->contains(AccountLogos::kUnclaimedKey), !theirs);

        // The same account signs in again; then another account.
        controllers.account().setAccount(std::nullopt);
        // Without the second argument this is a sign-in and not a restored session, so for the row
        // without an answer the question comes up again and the logo is not simply taken over.
        controllers.account().setAccount(QStringLiteral("u-a"));
        QCOMPARE(profile.storedLogoQuestion().has_value(), askedAgain);
        QCOMPARE(profile.logoBase64().has_value(), theirs);
        controllers.account().setAccount(QStringLiteral("u-b"));
        // The refusal of u-a binds only u-a: as long as the logo has no owner, u-b is asked about
        // it.
        QCOMPARE(profile.storedLogoQuestion(), theirs ? std::nullopt : std::optional<QString>(old));
        QVERIFY(!profile.logoBase64());
    }

    // Overlapping loads: a reply never replaces a newer one already applied.
    void olderLoadNeverReplacesNewer()
    {
        Reply old = raw(R"({"company":"Old","currency":"£"})");
        old.delayMs = 300;
        // Queued first, so the first load gets the slow reply and the second the quick one.
        m_backend->enqueue("GET", "/profiles/me", old);
        m_backend->enqueue("GET", "/profiles/me", raw(R"({"company":"New","currency":"$"})"));
        ProfileController controller(m_preferences);
        auto first = TestSupport::detail::settleVoid(controller.loadProfile());
        // Without this wait the second load might ask first and take the delayed reply, and the
        // order under test would be lost.
        QVERIFY(TestSupport::waitUntil([&] { return m_backend->count("GET", "/profiles/me") == 1; }));
        // Ends while the first load is still waiting, so the newer profile is already applied when
        // the older reply arrives.
        await(controller.loadProfile());
        // The outdated load has to finish without an error too; only its content is ignored.
        QVERIFY(!QCoro::waitFor(std::move(first)).error);
        QCOMPARE(TolvarJson::textOr(controller.profile(), "company"), QStringLiteral("New"));
        QCOMPARE(controller.currency(), QStringLiteral("$"));
    }

    void withoutTokenOnlyLocalValues()
    {
        // Undoes the sign-in of init, so ApiClient has no token although an account is followed.
        await(ApiClient::instance().clearTokens());
        m_preferences->setFlag(ProfileController::kShowExpensesKey, false);
        AccountLogos(m_preferences).setLogo(kAccount, QStringLiteral("bG9nbw=="));
        ProfileController controller(m_preferences);
        controller.followAccount(kAccount);
        QSignalSpy changed(&controller, &ProfileController::changed);
        await(controller.loadProfile());
        QVERIFY(m_backend->requests().isEmpty());
        QVERIFY(!controller.showExpenses());
        QCOMPARE(controller.logoBase64(), std::optional<QString>(QStringLiteral("bG9nbw==")));
        QCOMPARE(controller.currency(), QStringLiteral("€"));
        QVERIFY(!controller.isComplete()); // nothing known about the company yet
        // The values read from the store are announced with one signal, even though no request was
        // made.
        QCOMPARE(changed.size(), 1);
    }

    void togglesWriteInOrderAndSurviveRestart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString ini = dir.filePath(QStringLiteral("settings.ini"));

        auto recording = std::make_shared<RecordingPreferenceStore>();
        ProfileController first(recording);
        QSignalSpy changed(&first, &ProfileController::changed);
        await(first.updateFeatureToggles(true, true, false, true));
        // The arguments come in the same order as the keys, so the third one, false, belongs to
        // show_expenses.
        QCOMPARE(recording->writes, (QStringList{"show_invoices", "show_estimates", "show_expenses", "show_clients"}));
        // Four writes, but one signal, sent for the change as a whole.
        QCOMPARE(changed.size(), 1);

        {
            // The block destroys the first store before a second one reads the same file.
            ProfileController before(std::make_shared<SettingsPreferenceStore>(ini));
            await(before.updateFeatureToggles(true, true, false, true));
        }
        // A restart: a new store on the same file, a new controller.
        ProfileController after(std::make_shared<SettingsPreferenceStore>(ini));
        // No profile reply is set here; the toggles come from the store and do not depend on the
        // backend.
        await(after.loadProfile());
        QVERIFY(after.showInvoices());
        QVERIFY(after.showEstimates());
        QVERIFY(!after.showExpenses());
        QVERIFY(after.showClients());
    }

    void updateSettingsWithoutTokenDoesNothing()
    {
        await(ApiClient::instance().clearTokens());
        ProfileController controller(m_preferences);
        QSignalSpy changed(&controller, &ProfileController::changed);
        // With a token the new values show before the backend answers; without one the call stops
        // before changing anything, so there is no signal either.
        await(controller.updateSettings(QStringLiteral("$"), false));
        QCOMPARE(controller.currency(), QStringLiteral("€"));
        QVERIFY(controller.is24h());
        QCOMPARE(changed.size(), 0);
        QVERIFY(m_backend->requests().isEmpty());
    }

    void updateSettings_data()
    {
        QTest::addColumn<Reply>("reply");
        // Used for both signs of a failed save, the settingsNotSaved signal and the log line,
        // which have to appear together.
        QTest::addColumn<bool>("logged");
        QTest::newRow("saved") << raw(R"({"currency":"$","is_24h":false})") << false;
        QTest::newRow("refused") << Reply::error(422, QStringLiteral("Bad currency")) << true;
    }
    void updateSettings()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, logged);
        // Has to be set before updateSettings is called, as the write goes out within that call.
        m_backend->on("PATCH", "/profiles/me", reply);
        ProfileController controller(m_preferences);
        // The screen shows the new values before the backend has answered.
        int requestsWhenNotified = -1;
        // The starting value of -1 remains if no signal comes, so the 0 expected below proves that
        // there was one and that no request had been made by then. A second signal after the
        // answer would overwrite it with 1.
        connect(&controller, &ProfileController::changed, this,
                [&] { requestsWhenNotified = int(m_backend->requests().size()); });
        TestSupport::LogCapture log;
        QSignalSpy notSaved(&controller, &ProfileController::settingsNotSaved);

        await(controller.updateSettings(QStringLiteral("$"), false));
        QCOMPARE(notSaved.size(), logged ? 1 : 0);

        QCOMPARE(requestsWhenNotified, 0);
        QCOMPARE(m_backend->requests().size(), 1);
        // Both values go out in every write, and the body is compared byte for byte, so the order
        // of its members counts.
        QCOMPARE(m_backend->requests().first().body, QByteArray(R"({"currency":"$","is_24h":false})"));
        // Holds for the refused row too: the choice stays on the screen and is not rolled back.
        QCOMPARE(controller.currency(), QStringLiteral("$"));
        QVERIFY(!controller.is24h());
        QCOMPARE(log.contains(QStringLiteral("Save settings error: Bad currency")), logged);
    }

    // A currency chosen and then, while that write is still on its way, a clock format: each
    // write carries both values, so two at once could land in either order and the older
    // choice win. They go one after another, the next with the newest values.
    void laterSettingsChoiceIsTheOneStored_data()
    {
        QTest::addColumn<SettingsChoices>("choices");
        // The bodies expected at the backend, in order of arrival. With three choices there are
        // only two: the middle one, "£" with 24 hours, is replaced by the third while it waits and
        // is never sent.
        QTest::addColumn<QStringList>("bodies");
        QTest::newRow("two choices") << SettingsChoices{{"$", true}, {"$", false}}
                                     << QStringList{R"({"currency":"$","is_24h":true})",
                                                    R"({"currency":"$","is_24h":false})"};
        // Those made while the first is on its way go out once, as the newest.
        QTest::newRow("three choices") << SettingsChoices{{"$", true}, {"£", true}, {"£", false}}
                                       << QStringList{R"({"currency":"$","is_24h":true})",
                                                      R"({"currency":"£","is_24h":false})"};
    }
    void laterSettingsChoiceIsTheOneStored()
    {
        QFETCH(SettingsChoices, choices);
        QFETCH(QStringList, bodies);
        Reply slow = raw("{}");
        // Long enough for all the choices to be made, and for the check after 100 ms, while the
        // first write is still open.
        slow.delayMs = 300;
        m_backend->enqueue("PATCH", "/profiles/me", slow);
        m_backend->on("PATCH", "/profiles/me", raw("{}"));
        ProfileController controller(m_preferences);
        // QCoro tasks can be moved but not copied, which std::vector allows. Each one starts
        // running when it is called, so the calls overlap although none has been awaited.
        std::vector<QCoro::Task<>> calls;
        for (const auto &[currency, is24h] : choices)
            calls.push_back(controller.updateSettings(currency, is24h));
        // The screen follows the last choice at once, before any write has been answered.
        QCOMPARE(controller.currency(), choices.last().first);
        QCOMPARE(controller.is24h(), choices.last().second);
        QTest::qWait(100);
        QCOMPARE(m_backend->count("PATCH", "/profiles/me"), 1); // nothing overtakes the slow one
        // The tasks are awaited only now, because awaiting each call in the loop above could have
        // let the writes follow one another by themselves.
        for (QCoro::Task<> &call : calls)
            await(std::move(call));
        QVERIFY(TestSupport::waitUntil([&] { return m_backend->count("PATCH", "/profiles/me") == bodies.size(); }));
        // Gives a surplus write time to arrive, so that the comparison below would catch it.
        QTest::qWait(100);
        QStringList sent;
        for (const FakeBackend::Request &request : m_backend->requestsTo("PATCH", "/profiles/me"))
            sent << QString::fromUtf8(request.body);
        QCOMPARE(sent, bodies);
    }

    // The account signs out while its write is on its way: the choice still waiting was that
    // account's and goes nowhere; the next account's own choice is written at once.
    void waitingSettingsChoiceLeavesWithTheAccount()
    {
        Reply slow = raw("{}");
        // Keeps the first write open while the second choice, the account change and the third
        // choice all happen.
        slow.delayMs = 300;
        m_backend->enqueue("PATCH", "/profiles/me", slow);
        m_backend->on("PATCH", "/profiles/me", raw("{}"));
        ProfileController controller(m_preferences);
        // Not awaited yet, so this write is on its way during the steps that follow.
        QCoro::Task<> first = controller.updateSettings(QStringLiteral("$"), true);
        // This call returns although its values have not been sent; they wait behind the first
        // write.
        await(controller.updateSettings(QStringLiteral("$"), false));
        // Drops the waiting choice. Without this step the 12-hour choice would be sent once the
        // first write ended, by then in the session of another account.
        controller.dropAccountData();
        await(controller.updateSettings(QStringLiteral("kr"), true));
        // Lets the first write end, the moment at which a choice still waiting would be sent.
        await(std::move(first));
        QTest::qWait(100);
        QStringList sent;
        for (const FakeBackend::Request &request : m_backend->requestsTo("PATCH", "/profiles/me"))
            sent << QString::fromUtf8(request.body);
        // The write already under way is not called back, so it arrives; the waiting one, "$" with
        // is_24h false, is missing from the list.
        QCOMPARE(sent, (QStringList{R"({"currency":"$","is_24h":true})", R"({"currency":"kr","is_24h":true})"}));
    }
};

// Runs the tests with a QCoreApplication and no GUI; its event loop is what delivers the delayed
// replies and drives the waits.
QTEST_GUILESS_MAIN(TstProfileController)
#include "tst_profile_controller.moc"
