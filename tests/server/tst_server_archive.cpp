// The whole-account archive: the records in it are the backend's own list replies, byte for
// byte; the images in them come out as the stored files; nothing of another account is in it.
#include "server_harness.h"

#include <QRegularExpression>
#include <QtTest>

using namespace harness;

namespace {

// Lets JSON stand in C++ source without escaped double quotes. Each apostrophe is replaced, so the
// text must not contain one of its own.
Json js(const char *singleQuoted) { return Json::parse(QByteArray(singleQuoted).replace('\'', '"').constData()); }

// A file's bytes that no text transfer would leave alone, as large as a photographed receipt.
QByteArray pngFile(qsizetype size)
{
    // The explicit length makes these eight bytes the whole signature. Nothing after it is a real
    // picture, so the .png name in the archive can rest on these leading bytes alone.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    // The factor 31 runs through all 256 byte values, and i / 97 shifts the pattern so that it
    // does not simply repeat. At i = 97 the sum is 3007 + 1 = 3008, which gives the byte 0xc0. A
    // size below 8 still yields the signature.
    for (qsizetype i = bytes.size(); i < size; ++i)
        bytes.append(char((i * 31 + i / 97) & 0xff));
    return bytes;
}

// Takes the id from the reply to a create request; the archive names its image files by it.
QString idOf(const Reply &reply) { return tolvar::qstr(reply.json()["id"]); }

} // namespace

class ServerArchive : public QObject
{
    Q_OBJECT

    Scratch m_scratch;
    // Declared after m_scratch, so it is destroyed first.
    ServerProcess m_server;
    // Stays null until the server has started and its URL is known.
    std::unique_ptr<Client> m_client;

    Client &client() { return *m_client; }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_scratch.create(&error), qPrintable(error));
        QVERIFY2(m_server.start(serverArguments(m_scratch, {QStringLiteral("--register-limit"), QStringLiteral("1000")}), &error),
                 qPrintable(error));
        m_client = std::make_unique<Client>(m_server.apiUrl());
    }

    void holdsTheWholeAccountAndNothingElse()
    {
        // Two accounts on one server: the first is exported, the second must leave no trace in the
        // export.
        const Account user = registerAccount(client(), QStringLiteral("archive"));
        const Account other = registerAccount(client(), QStringLiteral("archive-other"));
        const QString token = user.accessToken;

        // Saving a profile is what brings profile.json into the archive; emptyAccount() shows the
        // other case. The doubled backslash leaves a JSON escape for the euro sign.
        EXPECT_STATUS(client().patch(QStringLiteral("/profiles/me"),
                                     js("{'first_name':'Ada','company':'Ada Surveys','currency':'\\u20ac','is_24h':true}"), token),
                      200);
        // Enough logs that the list goes out in more than one piece.
        Json logs = Json::array();
        // Days stop at 28, so every date exists in every month. For i = 13 the month is 2 and the
        // day 14, padded to 2025-02-14.
        for (int i = 0; i < 3000; ++i) {
            const QString day = QStringLiteral("2025-%1-%2").arg(1 + i % 12, 2, 10, QLatin1Char('0')).arg(1 + i % 28, 2, 10, QLatin1Char('0'));
            // The quotation marks need escaping in JSON and the accented letter takes two bytes in
            // UTF-8, so a list written differently would not match byte for byte.
            logs.push_back(workLogBody(QStringLiteral("Survey \"%1\" \u00e9").arg(i), day + QStringLiteral("T09:00:00.000"),
                                       day + QStringLiteral("T17:00:00.000")));
        }
        EXPECT_STATUS(client().post(QStringLiteral("/work-logs/batch"), Json{{"logs", logs}}, token), 201);

        // Three MiB of file become four MiB of base64 in the request.
        const QByteArray receipt = pngFile(3 * 1024 * 1024);
        // Four bytes that open a JPEG file, followed by the filler of pngFile() without its
        // signature: 4 + 4992 = 4996 bytes.
        const QByteArray logo = QByteArray("\xff\xd8\xff\xe0", 4) + pngFile(5000).mid(8);
        Json expense = js("{'description':'Printer','category':'Hardware','amount':120.5,'tax_percent':21.0,'expense_date':'2025-03-07'}");
        // Bare base64 without a data URL, so no media type is stated; the logo below does state
        // one.
        expense["receipt_url"] = receipt.toBase64().toStdString();
        const Reply withReceipt = client().post(QStringLiteral("/expenses"), expense, token);
        EXPECT_STATUS(withReceipt, 201);
        // The same expense goes in three times: with an image, with null and with text that is no
        // image. Only the first may lead to a file under receipts/.
        expense["receipt_url"] = nullptr;
        EXPECT_STATUS(client().post(QStringLiteral("/expenses"), expense, token), 201);
        expense["receipt_url"] = "not an image at all";
        EXPECT_STATUS(client().post(QStringLiteral("/expenses"), expense, token), 201);
        Json clientBody = js("{'name':'Acme','email':'office@acme.example','address':null,'phone':null,'website':null}");
        clientBody["logo"] = ("data:image/jpeg;base64," + logo.toBase64()).toStdString();
        const Reply withLogo = client().post(QStringLiteral("/clients"), clientBody, token);
        EXPECT_STATUS(withLogo, 201);
        // The sums agree: 7.5 hours at 40 make 300, and 21 percent tax brings the total to 363.
        EXPECT_STATUS(client().post(QStringLiteral("/invoices"),
                                    js("{'invoice_number':'2025-001','client_name':'Acme','issue_date':'2025-03-07','status':'Sent',"
                                       "'line_items':[{'description':'Survey','hours':7.5,'rate':40.0,'amount':300.0}],"
                                       "'tax_percent':21.0,'total_amount':363.0}"),
                                    token),
                      201);
        EXPECT_STATUS(client().post(QStringLiteral("/estimates"),
                                    js("{'estimate_number':'Q-7','client_name':'Acme','issue_date':'2025-03-01','line_items':[]}"), token),
                      201);

        // The other account's records carry a mark that must not turn up anywhere.
        const QByteArray mark = "OTHER-ACCOUNT-MARK";
        EXPECT_STATUS(client().patch(QStringLiteral("/profiles/me"), Json{{"company", mark.toStdString()}}, other.accessToken), 200);
        EXPECT_STATUS(client().post(QStringLiteral("/work-logs"),
                                    workLogBody(QString::fromLatin1(mark), QStringLiteral("2025-03-07T09:00:00.000"),
                                                QStringLiteral("2025-03-07T10:00:00.000")),
                                    other.accessToken),
                      201);
        Json otherExpense = expense;
        otherExpense["description"] = mark.toStdString();
        // As a receipt the mark could turn up encoded in a list or decoded in a file, which is why
        // the loop over the entries looks for both forms.
        otherExpense["receipt_url"] = mark.toBase64().toStdString();
        const Reply othersReceipt = client().post(QStringLiteral("/expenses"), otherExpense, other.accessToken);
        EXPECT_STATUS(othersReceipt, 201);

        const Reply reply = client().get(QStringLiteral("/account/export"), token);
        EXPECT_STATUS(reply, 200);
        QCOMPARE(reply.header("Content-Type"), QByteArray("application/zip"));
        QVERIFY2(QRegularExpression(QStringLiteral("^attachment; filename=\"tolvar-hours-export-\\d{4}-\\d\\d-\\d\\d\\.zip\"$"))
                     .match(QString::fromLatin1(reply.header("Content-Disposition")))
                     .hasMatch(),
                 reply.header("Content-Disposition").constData());

        QString error;
        const auto entries = readZip(reply.body, &error);
        QVERIFY2(entries, qPrintable(error));
        QMap<QString, QByteArray> files;
        for (const ZipEntry &entry : *entries) {
            // Checked before the insert, since a QMap would silently replace an earlier entry of
            // the same name.
            QVERIFY2(!files.contains(entry.name), qPrintable(entry.name));
            files.insert(entry.name, entry.content);
            QVERIFY2(!entry.content.contains(mark) && !entry.content.contains(mark.toBase64()), qPrintable(entry.name));
        }
        // Order counts here, because the names are compared as a list: the README, the profile,
        // the five lists, then the images. The two expenses without an image add no entry.
        const QStringList expected = {
            QStringLiteral("README.txt"),
            QStringLiteral("profile.json"),
            QStringLiteral("work-logs.json"),
            QStringLiteral("clients.json"),
            QStringLiteral("expenses.json"),
            QStringLiteral("invoices.json"),
            QStringLiteral("estimates.json"),
            QStringLiteral("receipts/") + idOf(withReceipt) + QStringLiteral(".png"),
            QStringLiteral("logos/") + idOf(withLogo) + QStringLiteral(".jpg"),
        };
        QStringList names;
        for (const ZipEntry &entry : *entries)
            names.append(entry.name);
        QCOMPARE(names, expected);

        // The comparison is with what the server answers now, so nothing may change the account
        // between the export and these requests.
        QCOMPARE(files[QStringLiteral("profile.json")], client().get(QStringLiteral("/profiles/me"), token).body);
        // One word gives both names: "work-logs" is fetched from /work-logs and compared with
        // work-logs.json.
        for (const char *list : {"work-logs", "clients", "expenses", "invoices", "estimates"}) {
            const Reply backend = client().get(QLatin1Char('/') + QLatin1String(list), token);
            EXPECT_STATUS(backend, 200);
            QVERIFY2(files[QLatin1String(list) + QStringLiteral(".json")] == backend.body, list);
        }
        // Equal bytes alone would also hold if both sides were cut short in the same way; the
        // count rules that out.
        QCOMPARE(Json::parse(files[QStringLiteral("work-logs.json")].toStdString()).size(), size_t(3000));
        // The request carried base64, and the archive must hold the original bytes again.
        QVERIFY(files[QStringLiteral("receipts/") + idOf(withReceipt) + QStringLiteral(".png")] == receipt);
        QVERIFY(files[QStringLiteral("logos/") + idOf(withLogo) + QStringLiteral(".jpg")] == logo);
        QVERIFY(files[QStringLiteral("README.txt")].contains("receipts/"));
    }

    // A user who saved nothing gets an archive too: the README and empty lists, no profile.
    void emptyAccount()
    {
        const Account user = registerAccount(client(), QStringLiteral("archive-empty"));
        const Reply reply = client().get(QStringLiteral("/account/export"), user.accessToken);
        EXPECT_STATUS(reply, 200);
        QString error;
        const auto entries = readZip(reply.body, &error);
        QVERIFY2(entries, qPrintable(error));
        QStringList names;
        for (const ZipEntry &entry : *entries) {
            names.append(entry.name);
            // The README is the one entry without the .json ending. Every list must be exactly the
            // two bytes "[]".
            if (entry.name.endsWith(QLatin1String(".json")))
                QCOMPARE(entry.content, QByteArray("[]"));
        }
        // A profile.json would make the lists differ, so this also proves that it is absent.
        QCOMPARE(names, QStringList({QStringLiteral("README.txt"), QStringLiteral("work-logs.json"), QStringLiteral("clients.json"),
                                     QStringLiteral("expenses.json"), QStringLiteral("invoices.json"),
                                     QStringLiteral("estimates.json")}));
    }

    void refusedWithoutAValidToken()
    {
        const Reply none = client().get(QStringLiteral("/account/export"));
        EXPECT_STATUS(none, 401);
        // Zip files begin with "PK", so the refusal must not carry an archive behind its 401.
        QVERIFY(!none.body.startsWith("PK"));
        EXPECT_STATUS(client().get(QStringLiteral("/account/export"), QStringLiteral("not-a-token")), 401);
    }
};

// No display is needed; the moc output is included below because the Q_OBJECT class lives in this
// source file.
QTEST_GUILESS_MAIN(ServerArchive)
#include "tst_server_archive.moc"
