// The clients panel and its two dialogs, through real widgets against the fake backend: the
// cards, the bodies sent, what must be filled, the logo pick, and what the user sees when a
// change fails.
#include "bookkeeping_fixture.h"
#include "hostile_images.h"
#include "core/backend/api_client.h"
#include "core/bookkeeping/record_image.h"
#include "ui/business/bookkeeping_list_models.h"
#include "ui/business/client_dialog.h"
#include "ui/business/clients_panel.h"
#include "ui/business/record_image_view.h"
#include "ui/widgets/theme.h"

#include <QLabel>

using namespace tolvar;

using namespace Lookup;
using Reply = FakeBackend::Reply;

Q_DECLARE_METATYPE(Json)

namespace {

const QString kPng = QString::fromLatin1(pngBytes().toBase64());

// What a card's avatar shows: "picture", "blank" (the disc alone: loading, or a logo that
// does not decode), "icon" (the business symbol).
QString avatarOf(const CardRow &card)
{
    return !card.avatarPixmap.isNull()                    ? QStringLiteral("picture")
           : card.avatarBlank                             ? QStringLiteral("blank")
           : card.avatarIcon == QLatin1String("business") ? QStringLiteral("icon")
                                                          : QStringLiteral("?");
}

// Fills the dialog's fields by their labels.
void fill(QWidget *dialog, const FieldValues &values)
{
    for (const auto &[label, text] : values)
        type(field(dialog, label), text);
}

// A client body as the backend receives it, members in order.
QString body(Json name, Json email, Json address, Json phone, Json website, Json logo)
{
    Json out = Json::object();
    out["name"] = std::move(name);
    out["email"] = std::move(email);
    out["address"] = std::move(address);
    out["phone"] = std::move(phone);
    out["website"] = std::move(website);
    out["logo"] = std::move(logo);
    return TestSupport::jsonText(out);
}

} // namespace

class TstClientsPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance())); }

    // With no clients: the heading row and the empty-list text only.
    void emptyList()
    {
        BookkeepingFixture b;
        auto *panel = b.show<ClientsPanel>();
        QVERIFY(panel->isShowingEmptyText());
        QCOMPARE(panel->emptyLabel()->text(), QStringLiteral("No clients saved. Add your first client to start quick billing!"));
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("panelHeading"))->text(), QStringLiteral("CLIENTS DIRECTORY (CRM)"));
        QCOMPARE(panel->addButton()->text(), QStringLiteral("ADD CLIENT"));
    }

    // A card: the name, "mail • phone [• website]", the address on one line, and the logo,
    // the business symbol, or an empty disc for a logo that does not decode.
    void cards_data()
    {
        QTest::addColumn<Json>("client");
        QTest::addColumn<QString>("contact");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("avatar");

        QTest::newRow("nothing but a name") << Json{{"id", "1"}, {"name", "Ana"}} << "No email • No phone" << ""
                                            << "icon";
        QTest::newRow("everything") << Json{{"id", "1"}, {"name", "Ana"}, {"email", "a@x.pt"}, {"phone", "+351 1"},
                                            {"website", "x.pt"}, {"logo", kPng.toStdString()},
                                            {"address", R"({"street":"Rua 1","postal":"1100","city":"Lisboa","country":"PT"})"}}
                                    << "a@x.pt • +351 1 • x.pt" << "Rua 1, 1100, Lisboa, PT" << "picture";
        QTest::newRow("empty website, street and town only")
            << Json{{"id", "1"}, {"name", "Ana"}, {"website", ""}, {"logo", ""},
                    {"address", R"({"street":"Rua 1","postal":"","city":"Lisboa","country":""})"}}
            << "No email • No phone" << "Rua 1, Lisboa" << "icon";
        QTest::newRow("free address line") << Json{{"id", "1"}, {"name", "Ana"}, {"address", "Rua 1, Lisboa"}}
                                           << "No email • No phone" << "Rua 1, Lisboa" << "icon";
        QTest::newRow("broken address JSON") << Json{{"id", "1"}, {"name", "Ana"}, {"address", "{Rua 1"}}
                                             << "No email • No phone" << "{Rua 1" << "icon";
        QTest::newRow("postal code as a number") << Json{{"id", "1"}, {"name", "Ana"}, {"address", R"({"postal":1100,"city":null})"}}
                                                 << "No email • No phone" << "1100" << "icon";
        // An override left open in the e-mail would turn the phone number around.
        QTest::newRow("direction override left open")
            << Json{{"id", "1"}, {"name", "Ana"}, {"email", "a@\u202Eevil"}, {"phone", "123"}}
            << QString::fromUtf8("a@\u202Eevil\u202C • 123") << "" << "icon";
        QTest::newRow("logo not base64") << Json{{"id", "1"}, {"name", "Ana"}, {"logo", "not base64!"}}
                                         << "No email • No phone" << "" << "blank";
        QTest::newRow("logo base64 but no image") << Json{{"id", "1"}, {"name", "Ana"}, {"logo", "aGVsbG8="}}
                                                  << "No email • No phone" << "" << "blank";
    }

    void cards()
    {
        QFETCH(Json, client);
        BookkeepingFixture b;
        b.f.backend.on("GET", "/clients", Reply::json(Json::array({client})));
        auto *panel = b.show<ClientsPanel>();
        QVERIFY(!panel->isShowingEmptyText());
        // A logo is decoded on a worker; its card is presented again when it arrives.
        QFETCH(QString, avatar);
        if (avatar == QLatin1String("picture"))
            QVERIFY(TestSupport::waitUntil([&]() { return !panel->model()->card(0).avatarPixmap.isNull(); }));
        const CardRow &card = panel->model()->card(0);
        QCOMPARE(card.title, QStringLiteral("Ana"));
        QCOMPARE(card.subtitles.size(), 2);
        QTEST(card.subtitles.value(0), "contact");
        QTEST(card.subtitles.value(1), "address");
        QCOMPARE(avatarOf(card), avatar);
        QCOMPARE(accessibleActions(panel->list(), 0), (QStringList{"Edit", "Delete"}));
    }

    // Avatars are kept ready between paints; a list that is replaced (another account's, with
    // the same record id) never paints the logo of the list before it: its own logo once
    // decoded, its own symbol from the first frame. Decoding runs on workers that a loaded
    // machine may hold up for a while: the waits are long, the checks exact.
    void avatarFollowsTheList()
    {
        const auto avatarColour = [](CardListView *list) {
            const QImage frame = list->viewport()->grab().toImage();
            const QRect card = list->cardDelegate()->cardRect(list->visualRect(list->model()->index(0, 0)));
            return QColor(frame.pixel(card.left() + 14 + 20, card.center().y())); // the disc's middle
        };
        const auto clientWithLogo = [](QColor colour) {
            return Json::array({Json{{"id", "1"}, {"name", "Ana"},
                                     {"logo", QString::fromLatin1(pngBytes(QSize(24, 24), colour).toBase64()).toStdString()}}});
        };
        BookkeepingFixture b;
        b.f.backend.on("GET", "/clients", Reply::json(clientWithLogo(Qt::red)));
        auto *panel = b.show<ClientsPanel>();
        QVERIFY(TestSupport::waitUntil([&]() { return avatarColour(panel->list()) == QColor(Qt::red); }, 20000));

        b.f.backend.on("GET", "/clients", Reply::json(clientWithLogo(Qt::blue)));
        b.load();
        QVERIFY(avatarColour(panel->list()) != QColor(Qt::red)); // never the replaced list's logo
        QVERIFY(TestSupport::waitUntil([&]() { return avatarColour(panel->list()) == QColor(Qt::blue); }, 20000));

        b.f.backend.on("GET", "/clients", Reply::json(Json::array({Json{{"id", "1"}, {"name", "Ana"}}})));
        b.load();
        const QColor symbolDisc = avatarColour(panel->list());
        QVERIFY2(symbolDisc != QColor(Qt::blue) && symbolDisc != QColor(Qt::red), qPrintable(symbolDisc.name()));
    }

    // The list comes without logos ("has_logo" in their place) and opens at once: every card
    // with a logo shows the empty disc, nothing is decoded while the list is presented; each
    // logo is then fetched with its client and decoded on a worker. A logo the app does not
    // decode (too many pixels, SVG, torn, not a picture) leaves the disc empty; a client
    // without a logo shows the symbol and is never fetched.
    void listWithoutLogos_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("avatar");
        QTest::newRow("picture") << pngBytes(QSize(300, 200)) << "picture";
        QTest::newRow("20000 x 20000 PNG") << HostileImages::whiteSquarePng(20000) << "blank";
        QTest::newRow("JPEG header of 60000 x 60000") << HostileImages::jpegClaiming(60000, 60000) << "blank";
        QTest::newRow("SVG") << HostileImages::svgReferencingAFile() << "blank";
        QTest::newRow("torn PNG") << HostileImages::tornPng() << "blank";
        QTest::newRow("not a picture") << QByteArray("%PDF-1.4 not a picture") << "blank";
    }
    void listWithoutLogos()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, avatar);
        BookkeepingFixture b;
        b.f.backend.on("GET", "/clients",
                       Reply::json(Json::array({Json{{"id", "1"}, {"name", "Ana"}, {"has_logo", true}},
                                                Json{{"id", "2"}, {"name", "Bo"}, {"has_logo", false}}})));
        Reply full = Reply::json(Json{{"id", "1"}, {"name", "Ana"}, {"logo", stored.toBase64().toStdString()}});
        full.delayMs = 100; // the list is on screen before the logo arrives
        b.f.backend.on("GET", "/clients/1", full);
        auto *panel = b.show<ClientsPanel>();
        ClientListModel *model = panel->model();
        QCOMPARE(avatarOf(model->card(0)), QStringLiteral("blank"));
        QCOMPARE(avatarOf(model->card(1)), QStringLiteral("icon"));

        QVERIFY(TestSupport::waitUntil([&]() { return b.f.backend.count("GET", "/clients/1") == 1; }));
        if (avatar == QLatin1String("picture"))
            QVERIFY(TestSupport::waitUntil([&]() { return !model->card(0).avatarPixmap.isNull(); }));
        else
            QTest::qWait(300);
        QCOMPARE(avatarOf(model->card(0)), avatar);
        if (avatar == QLatin1String("picture"))
            QCOMPARE(model->card(0).avatarPixmap.size(), QSize(80, 80));
        QCOMPARE(b.f.backend.count("GET", "/clients/1"), 1);
        QCOMPARE(b.f.backend.count("GET", "/clients/2"), 0);
        for (const auto &request : b.f.backend.requestsTo("GET", "/clients"))
            QCOMPARE(request.query.toString(), QStringLiteral("images=omit"));
    }

    // No data loss: a client edited from the list without logos keeps its stored logo. The
    // editor fetches the client and sends the logo as received, also when "UPDATE CLIENT" is
    // pressed before the logo arrived. When the client cannot be fetched, nothing is sent:
    // the dialog stays open with a red bar.
    void editFromListWithoutLogoKeepsTheLogo_data()
    {
        QTest::addColumn<int>("fetchDelayMs");
        QTest::addColumn<bool>("waitForLogo");
        QTest::addColumn<bool>("fetchFails");
        QTest::newRow("logo shown, then saved") << 0 << true << false;
        QTest::newRow("saved before the logo arrived") << 400 << false << false;
        QTest::newRow("client cannot be fetched") << 0 << false << true;
    }
    void editFromListWithoutLogoKeepsTheLogo()
    {
        QFETCH(int, fetchDelayMs);
        QFETCH(bool, waitForLogo);
        QFETCH(bool, fetchFails);
        BookkeepingFixture b;
        const std::string logo = pngBytes(QSize(30, 30), Qt::magenta).toBase64().toStdString();
        b.f.backend.on("GET", "/clients",
                       Reply::json(Json::array({Json{{"id", "7"}, {"name", "Ana"}, {"has_logo", true}}})));
        Reply full = fetchFails ? Reply::error(503, QStringLiteral("Try again later"))
                                : Reply::json(Json{{"id", "7"}, {"name", "Ana"}, {"logo", logo}});
        full.delayMs = fetchDelayMs;
        b.f.backend.on("GET", "/clients/7", full);
        b.f.backend.on("PUT", "/clients/7", Reply::json(Json{{"id", "7"}}));
        auto *panel = b.show<ClientsPanel>();
        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Edit")));
        auto *dialog = b.dialog<ClientDialog>();
        QVERIFY(dialog);
        if (waitForLogo) {
            QVERIFY(TestSupport::waitUntil(
                [&]() { return dialog->logoPreview()->state() == RecordImageView::State::image; }));
            QCOMPARE(dialog->logo(), std::optional<QString>(QString::fromStdString(logo)));
        } else if (!fetchFails) {
            QCOMPARE(dialog->logoPreview()->state(), RecordImageView::State::loading);
            QVERIFY(!dialog->logoKnown());
        }
        field(dialog, QStringLiteral("Company/Client Name *"))->setText(QStringLiteral("Ana Lda"));
        TestSupport::LogCapture log;
        click(button(dialog, QStringLiteral("UPDATE CLIENT")));
        if (fetchFails) {
            QCOMPARE(b.bar(), QStringLiteral("Try again later"));
            QCOMPARE(b.f.dialog(), dialog);
            QCOMPARE(b.f.backend.count("PUT", "/clients/7"), 0);
            QVERIFY(log.contains(QStringLiteral("Update client failed: Try again later")));
            return;
        }
        QVERIFY(b.settled());
        QCOMPARE(b.bodies("PUT", "/clients/7"),
                 QStringList{body("Ana Lda", nullptr, R"({"street":"","postal":"","city":"","country":""})", nullptr,
                                  nullptr, logo)});
    }

    // "SAVE CLIENT" sends the client body in its member order: empty optional fields as null,
    // the address always as the compact JSON of its four parts (empty ones included), the
    // name as typed, the picked logo's bytes as base64.
    void addBodies_data()
    {
        QTest::addColumn<FieldValues>("values");
        QTest::addColumn<bool>("withLogo");
        QTest::addColumn<QString>("body");

        QTest::newRow("name only") << FieldValues{{"Company/Client Name *", "Acme"}} << false
                                   << body("Acme", nullptr, R"({"street":"","postal":"","city":"","country":""})", nullptr, nullptr, nullptr);
        QTest::newRow("everything")
            << FieldValues{{"Company/Client Name *", "Acme"}, {"Email Address", "a@acme.io"},
                                              {"Phone Number", "555"},           {"Website URL", "acme.io"},
                                              {"Street Address", "Main St 1"},   {"Postal Code", "1000"},
                                              {"Town / City", "Springfield"},    {"Country", "US"}}
            << true
            << body("Acme", "a@acme.io", R"({"street":"Main St 1","postal":"1000","city":"Springfield","country":"US"})",
                    "555", "acme.io", kPng.toStdString());
        QTest::newRow("spaces are a name") << FieldValues{{"Company/Client Name *", "  "}, {"Town / City", "Porto"}}
                                           << false
                                           << body("  ", nullptr, R"({"street":"","postal":"","city":"Porto","country":""})", nullptr, nullptr, nullptr);
    }

    void addBodies()
    {
        QFETCH(FieldValues, values);
        QFETCH(bool, withLogo);
        QFETCH(QString, body);
        BookkeepingFixture b;
        auto *panel = b.show<ClientsPanel>();
        click(panel->addButton());
        auto *dialog = b.dialog<ClientDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->accessibleName(), QStringLiteral("ADD NEW CLIENT"));
        fill(dialog, values);
        if (withLogo) {
            b.f.filePicker->next = PickedFile{QStringLiteral("logo.png"), pngBytes()};
            click(dialog->logoButton());
            QVERIFY(TestSupport::waitUntil([&]() { return dialog->logoPreview()->state() == RecordImageView::State::image; }));
        }
        click(button(dialog, QStringLiteral("SAVE CLIENT")));
        QVERIFY(b.settled());
        QCOMPARE(b.bodies("POST", "/clients"), QStringList{body});
    }

    // "SAVE CLIENT" with an empty name sends nothing and keeps the dialog; Enter saves once
    // the name is there; Escape closes without a request.
    void saveNeedsAName()
    {
        BookkeepingFixture b;
        auto *panel = b.show<ClientsPanel>();
        click(panel->addButton());
        auto *dialog = b.dialog<ClientDialog>();
        type(field(dialog, QStringLiteral("Email Address")), QStringLiteral("a@acme.io"));
        click(button(dialog, QStringLiteral("SAVE CLIENT")));
        QTest::keyClick(field(dialog, QStringLiteral("Email Address")), Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(b.f.dialog(), dialog);
        QCOMPARE(b.f.backend.count("POST", "/clients"), 0);
        QVERIFY(field(dialog, QStringLiteral("Company/Client Name *"))->hasFocus());

        type(field(dialog, QStringLiteral("Company/Client Name *")), QStringLiteral("Acme"));
        QTest::keyClick(field(dialog, QStringLiteral("Company/Client Name *")), Qt::Key_Return);
        QVERIFY(b.settled());
        QCOMPARE(b.f.backend.count("POST", "/clients"), 1);

        click(panel->addButton());
        dialog = b.dialog<ClientDialog>();
        type(field(dialog, QStringLiteral("Company/Client Name *")), QStringLiteral("Other"));
        QTest::keyClick(field(dialog, QStringLiteral("Company/Client Name *")), Qt::Key_Escape);
        QVERIFY(dialog->discardQuestion());
        click(button(dialog->discardQuestion(), QStringLiteral("DISCARD")));
        QVERIFY(b.settled());
        QCOMPARE(b.f.backend.count("POST", "/clients"), 1);
    }

    // The editor starts from the client: a free address line goes into "Street Address" and
    // comes back in the four-part form; the old logo is sent again, even one that does not
    // decode (its preview shows the broken-image symbol); the id as the backend gave it.
    void editKeepsWhatItDoesNotChange()
    {
        BookkeepingFixture b;
        b.f.backend.on("GET", "/clients",
                       Reply::json(Json::array({Json{{"id", 42}, {"name", "Ana"}, {"email", "a@x.pt"},
                                                     {"address", "Rua 1, Lisboa"}, {"logo", "not base64!"}}})));
        b.f.backend.on("PUT", "/clients/42", Reply::json(Json{{"id", 42}}));
        auto *panel = b.show<ClientsPanel>();
        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Edit")));
        auto *dialog = b.dialog<ClientDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->accessibleName(), QStringLiteral("EDIT CLIENT CRM"));
        QCOMPARE(field(dialog, QStringLiteral("Street Address"))->text(), QStringLiteral("Rua 1, Lisboa"));
        QCOMPARE(field(dialog, QStringLiteral("Town / City"))->text(), QString());
        QVERIFY(TestSupport::waitUntil(
            [&]() { return dialog->logoPreview()->state() == RecordImageView::State::broken; }));
        click(button(dialog, QStringLiteral("UPDATE CLIENT")));
        QVERIFY(b.settled());
        QCOMPARE(b.bodies("PUT", "/clients/42"),
                 QStringList{body("Ana", "a@x.pt", R"({"street":"Rua 1, Lisboa","postal":"","city":"","country":""})", nullptr,
                                  nullptr, "not base64!")});
    }

    // The camera button: a picture becomes the logo and its preview; bytes that are not an
    // image, or a file larger than one request can carry, are refused with a red bar and a
    // log line, and the logo stays as it was; cancelling changes nothing.
    void logoPick_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal");

        QTest::newRow("picture") << pngBytes() << "";
        QTest::newRow("not an image") << QByteArray("%PDF-1.4 not a picture") << "The file is not an image this app can read.";
        QTest::newRow("over the limit") << QByteArray(30 * 1024 * 1024, 'x')
                                        << "The file is too large (30.0 MB); the limit is 18.7 MB.";
        QTest::newRow("20000 x 20000 PNG") << HostileImages::whiteSquarePng(20000)
                                           << "This picture has 400 megapixels; pictures up to 40 megapixels can be used.";
        QTest::newRow("JPEG header of 60000 x 60000")
            << HostileImages::jpegClaiming(60000, 60000)
            << "This picture has 3600 megapixels; pictures up to 40 megapixels can be used.";
        QTest::newRow("SVG") << HostileImages::svgReferencingAFile()
                             << "SVG drawings cannot be used; pick a PNG, JPEG, GIF, BMP or WebP picture.";
        QTest::newRow("torn PNG") << HostileImages::tornPng() << "The file is not an image this app can read.";
    }

    void logoPick()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusal);
        BookkeepingFixture b;
        auto *panel = b.show<ClientsPanel>();
        click(panel->addButton());
        auto *dialog = b.dialog<ClientDialog>();

        click(dialog->logoButton()); // cancelled
        QTest::qWait(20);
        QCOMPARE(dialog->logoPreview()->state(), RecordImageView::State::empty);

        TestSupport::LogCapture log;
        b.f.filePicker->next = PickedFile{QStringLiteral("file"), bytes};
        click(dialog->logoButton());
        if (refusal.isEmpty()) {
            QVERIFY(TestSupport::waitUntil([&]() { return dialog->logoPreview()->state() == RecordImageView::State::image; }));
            QCOMPARE(dialog->logo(), std::optional<QString>(QString::fromLatin1(bytes.toBase64())));
            QVERIFY(!MessageBar::current(&b.f.window));
        } else {
            QCOMPARE(b.bar(), refusal);
            QCOMPARE(b.barTone(), MessageBar::Tone::error);
            QVERIFY(log.contains(QStringLiteral("Picker error: ") + refusal));
            QCOMPARE(dialog->logoPreview()->state(), RecordImageView::State::empty);
            QCOMPARE(dialog->logo(), std::nullopt);
        }
        QCOMPARE(b.f.filePicker->asked.last(), (QStringList{"bmp", "gif", "jpeg", "jpg", "png", "webp"}));
        QCOMPARE(b.f.filePicker->limits.last(), RecordImage::kMaxFileBytes);
    }

    // A save the backend refuses, or that cannot reach it, keeps the dialog open with what was
    // typed and says why in a red bar; the controller still logs its line and reloads.
    void failedSaveKeepsTheDialog_data()
    {
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("status");
        QTest::newRow("refused") << false << "Name is already taken" << 409;
        QTest::newRow("storage quota reached") << false << "Storage limit reached: your data may take at most 1 GiB."
                                               << 413;
        QTest::newRow("no server") << true << "Could not reach the server" << 409;
    }

    void failedSaveKeepsTheDialog()
    {
        QFETCH(bool, unreachable);
        QFETCH(QString, reason);
        QFETCH(int, status);
        BookkeepingFixture b;
        b.f.backend.enqueue("POST", "/clients", Reply::error(status, unreachable ? QStringLiteral("unused") : reason));
        auto *panel = b.show<ClientsPanel>();
        click(panel->addButton());
        auto *dialog = b.dialog<ClientDialog>();
        fill(dialog, {{"Company/Client Name *", "Acme"}, {"Town / City", "Porto"}});
        if (unreachable)
            ApiClient::instance().setBaseUrl(TestSupport::unreachableBaseUrl());
        TestSupport::LogCapture log;
        const int reloads = b.f.backend.count("GET", "/clients");
        click(button(dialog, QStringLiteral("SAVE CLIENT")));
        QCOMPARE(b.bar(), reason);
        QCOMPARE(b.barTone(), MessageBar::Tone::error);
        QCOMPARE(b.f.dialog(), dialog);
        QCOMPARE(field(dialog, QStringLiteral("Company/Client Name *"))->text(), QStringLiteral("Acme"));
        QCOMPARE(field(dialog, QStringLiteral("Town / City"))->text(), QStringLiteral("Porto"));
        QVERIFY(log.contains(QStringLiteral("Add client failed: ")));
        if (!unreachable)
            QCOMPARE(b.f.backend.count("GET", "/clients"), reloads + 1);
        QVERIFY(dialog->saveButton()->isVisible());
    }

    // While a save runs a second press sends nothing; a dialog closed before its save failed
    // still reports the failure.
    void saveInFlight()
    {
        BookkeepingFixture b;
        Reply slow = Reply::error(500, QStringLiteral("database down"));
        slow.delayMs = 300;
        b.f.backend.enqueue("POST", "/clients", slow);
        auto *panel = b.show<ClientsPanel>();
        click(panel->addButton());
        auto *dialog = b.dialog<ClientDialog>();
        type(field(dialog, QStringLiteral("Company/Client Name *")), QStringLiteral("Acme"));
        click(button(dialog, QStringLiteral("SAVE CLIENT")));
        QTest::keyClick(field(dialog, QStringLiteral("Company/Client Name *")), Qt::Key_Return);
        dialog->saveButton()->click();
        QVERIFY(dialog->isSaving());
        QTest::keyClick(field(dialog, QStringLiteral("Company/Client Name *")), Qt::Key_Escape);
        click(button(dialog->discardQuestion(), QStringLiteral("DISCARD")));
        QVERIFY(!b.f.dialog());
        QCOMPARE(b.bar(), QStringLiteral("database down"));
        QCOMPARE(b.f.backend.count("POST", "/clients"), 1);
    }

    // The dialog belongs to the window, not to the panel: a panel replaced while it is open
    // (a reload, another sub-tab) takes nothing of the dialog with it.
    void dialogOutlivesThePanel()
    {
        BookkeepingFixture b;
        auto *panel = b.show<ClientsPanel>();
        click(panel->addButton());
        auto *dialog = b.dialog<ClientDialog>();
        QVERIFY(dialog);
        type(field(dialog, QStringLiteral("Company/Client Name *")), QStringLiteral("Acme"));
        delete panel;
        QCOMPARE(b.f.dialog(), dialog);
        QTest::keyClick(field(dialog, QStringLiteral("Company/Client Name *")), Qt::Key_Return);
        QVERIFY(b.settled());
        QCOMPARE(b.f.backend.count("POST", "/clients"), 1);
    }

    // Delete takes effect on the first press, with no question; "UNDO" on the bar that follows
    // sends the client back; a failed delete says why.
    void deleteClient()
    {
        BookkeepingFixture b;
        const Json ana{{"id", "c1"}, {"name", "Ana"}, {"email", "ana@x.io"}, {"address", nullptr}, {"phone", nullptr},
                       {"website", nullptr}, {"logo", "iVBORw0KGgo="}};
        b.f.backend.on("GET", "/clients", Reply::json(Json::array({Json{{"id", "c1"}, {"name", "Ana"}, {"has_logo", true}},
                                                                   Json{{"id", "c2"}, {"name", "Bo"}}})));
        b.f.backend.on("GET", "/clients/c1", Reply::json(ana));
        b.f.backend.on("GET", "/clients/c2", Reply::json(Json{{"id", "c2"}, {"name", "Bo"}}));
        b.f.backend.on("DELETE", "/clients/c1", Reply::empty(204));
        b.f.backend.on("DELETE", "/clients/c2", Reply::error(500, QStringLiteral("database down")));
        auto *panel = b.show<ClientsPanel>();
        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Delete")));
        QCOMPARE(b.bar(), QStringLiteral("Deleted Ana"));
        QCOMPARE(b.f.backend.count("DELETE", "/clients/c1"), 1);
        QVERIFY(!b.f.dialog());

        MessageBar *bar = MessageBar::current(&b.f.window);
        QVERIFY(bar->actionButton());
        QCOMPARE(bar->actionButton()->text(), QStringLiteral("UNDO"));
        click(bar->actionButton());
        QVERIFY(TestSupport::waitUntil([&]() { return b.bar() == QLatin1String("Restored Ana"); }));
        QCOMPARE(b.bodies("POST", "/clients"),
                 QStringList{R"({"name":"Ana","email":"ana@x.io","address":null,"phone":null,"website":null,"logo":"iVBORw0KGgo="})"});

        panel->list()->setFocus(Qt::TabFocusReason);
        panel->list()->setCurrentIndex(panel->model()->index(1, 0));
        QTest::keyClick(panel->list(), Qt::Key_Delete);
        QVERIFY(TestSupport::waitUntil([&]() { return b.bar() == QLatin1String("database down"); }));
        QCOMPARE(b.f.backend.count("DELETE", "/clients/c2"), 1);
    }

    // The bar's offer ends with the account it was made in: after a sign-out there is nothing
    // to press, and nothing is sent.
    void undoEndsWithTheAccount()
    {
        BookkeepingFixture b;
        b.f.backend.on("GET", "/clients", Reply::json(Json::array({Json{{"id", "c1"}, {"name", "Ana"}}})));
        b.f.backend.on("GET", "/clients/c1", Reply::json(Json{{"id", "c1"}, {"name", "Ana"}}));
        b.f.backend.on("DELETE", "/clients/c1", Reply::empty(204));
        auto *panel = b.show<ClientsPanel>();
        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Delete")));
        QCOMPARE(b.bar(), QStringLiteral("Deleted Ana"));
        b.f.controllers->account().setAccount(QStringLiteral("someone-else"));
        QVERIFY(TestSupport::waitUntil([&]() { return !MessageBar::current(&b.f.window); }));
        QTest::keySequence(&b.f.window, QKeySequence::Undo);
        QTest::qWait(100);
        QCOMPARE(b.f.backend.count("POST", "/clients"), 0);
    }
};

QTEST_MAIN(TstClientsPanel)
#include "tst_clients_panel.moc"
