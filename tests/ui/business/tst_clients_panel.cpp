// The clients panel and its two dialogs, through real widgets against the fake backend: the
// cards, the bodies sent, what must be filled, the logo pick, and what the user sees when a
// change fails.
#include "bookkeeping_fixture.h"
#include "core/backend/api_client.h"
#include "core/bookkeeping/record_image.h"
#include "ui/business/bookkeeping_list_models.h"
#include "ui/business/client_dialog.h"
#include "ui/business/clients_panel.h"
#include "ui/business/record_image_view.h"
#include "ui/widgets/theme.h"

#include <QLabel>

using namespace Lookup;
using Reply = FakeBackend::Reply;

Q_DECLARE_METATYPE(Json)

namespace {

const QString kPng = QString::fromLatin1(pngBytes().toBase64());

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
        const CardRow &card = panel->model()->card(0);
        QCOMPARE(card.title, QStringLiteral("Ana"));
        QCOMPARE(card.subtitles.size(), 2);
        QTEST(card.subtitles.value(0), "contact");
        QTEST(card.subtitles.value(1), "address");
        const QString avatar = !card.avatarPixmap.isNull() ? QStringLiteral("picture")
                               : card.avatarBlank          ? QStringLiteral("blank")
                               : card.avatarIcon == QLatin1String("business") ? QStringLiteral("icon")
                                                                               : QStringLiteral("?");
        QTEST(avatar, "avatar");
        QCOMPARE(accessibleActions(panel->list(), 0), (QStringList{"Edit", "Delete"}));
    }

    // Avatars are kept ready between paints; a list that is replaced (another account's, with
    // the same record id) paints its own logo, or its own symbol, from the first frame.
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
        QCOMPARE(avatarColour(panel->list()), QColor(Qt::red));

        b.f.backend.on("GET", "/clients", Reply::json(clientWithLogo(Qt::blue)));
        b.load();
        QCOMPARE(avatarColour(panel->list()), QColor(Qt::blue));

        b.f.backend.on("GET", "/clients", Reply::json(Json::array({Json{{"id", "1"}, {"name", "Ana"}}})));
        b.load();
        const QColor symbolDisc = avatarColour(panel->list());
        QVERIFY2(symbolDisc != QColor(Qt::blue) && symbolDisc != QColor(Qt::red), qPrintable(symbolDisc.name()));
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
        QCOMPARE(dialog->logoPreview()->state(), RecordImageView::State::broken);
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
        QTest::newRow("refused") << false << "Name is already taken";
        QTest::newRow("no server") << true << "Could not reach the server";
    }

    void failedSaveKeepsTheDialog()
    {
        QFETCH(bool, unreachable);
        QFETCH(QString, reason);
        BookkeepingFixture b;
        b.f.backend.enqueue("POST", "/clients", Reply::error(409, QStringLiteral("Name is already taken")));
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

    // Delete takes effect on the first press, with no question; a failed delete says why.
    void deleteClient()
    {
        BookkeepingFixture b;
        b.f.backend.on("GET", "/clients", Reply::json(Json::array({Json{{"id", "c1"}, {"name", "Ana"}},
                                                                   Json{{"id", "c2"}, {"name", "Bo"}}})));
        b.f.backend.on("DELETE", "/clients/c1", Reply::empty(204));
        b.f.backend.on("DELETE", "/clients/c2", Reply::error(500, QStringLiteral("database down")));
        auto *panel = b.show<ClientsPanel>();
        QVERIFY(pressAccessible(panel->list(), 0, QStringLiteral("Delete")));
        QVERIFY(TestSupport::waitUntil([&]() { return b.f.backend.count("DELETE", "/clients/c1") == 1; }));
        QVERIFY(!b.f.dialog());

        panel->list()->setFocus(Qt::TabFocusReason);
        panel->list()->setCurrentIndex(panel->model()->index(1, 0));
        QTest::keyClick(panel->list(), Qt::Key_Delete);
        QCOMPARE(b.bar(), QStringLiteral("database down"));
        QCOMPARE(b.f.backend.count("DELETE", "/clients/c2"), 1);
    }
};

QTEST_MAIN(TstClientsPanel)
#include "tst_clients_panel.moc"
