// The one reading of an address for the profile, clients and documents.
#include "core/profile/postal_address.h"

#include <QtTest>

using namespace tolvar;

// Each row of readings feeds one JSON value to fromJson and checks the four parts, the line flag
// and the three answers built from them. Where the value is a text, the same row is read again
// through fromText, so the two entry points cannot drift apart. The deep cases then probe extreme
// nesting, and the last slot goes the other way, from parts to JSON and text and back.
class TstPostalAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readings_data()
    {
        QTest::addColumn<QByteArray>("value");      // JSON of the "address" value; empty: absent
        QTest::addColumn<QStringList>("parts");     // street, postal, city, country
        QTest::addColumn<bool>("isLine");
        QTest::addColumn<QString>("display");       // a client card's second line
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QStringList>("issuer");    // lines under the issuer's name

        const QByteArray full = R"({"street":"Main St 1","postal":"1010","city":"Vienna","country":"Austria"})";
        // Dumping the object's text as a JSON string escapes it, so {"a":1} becomes "{\"a\":1}".
        // The parsed value is then a string that holds an object, not an object.
        auto asText = [](const QByteArray &object) { return QByteArray::fromStdString(Json(object.toStdString()).dump()); };

        // Postal code and city share one issuer line, joined by a space; street and country each
        // have their own.
        QTest::newRow("object") << full << QStringList{"Main St 1", "1010", "Vienna", "Austria"} << false
                                << "Main St 1, 1010, Vienna, Austria" << true
                                << QStringList{"Main St 1", "1010 Vienna", "Austria"};
        QTest::newRow("JSON text of the object") << asText(full) << QStringList{"Main St 1", "1010", "Vienna", "Austria"}
                                                 << false << "Main St 1, 1010, Vienna, Austria" << true
                                                 << QStringList{"Main St 1", "1010 Vienna", "Austria"};
        // A number member reads as its text in every form, object or JSON text.
        QTest::newRow("JSON text, postal as a number")
            << asText(R"({"street":"Rua 5","postal":1200,"city":null})") << QStringList{"Rua 5", "1200", "", ""}
            << false << "Rua 5, 1200" << false << QStringList{"Rua 5", "1200 "};
        // displayLine skips empty parts, while issuerLines keeps the space between postal code and
        // city even if one is empty, hence " Vienna". The empty country adds no line.
        QTest::newRow("street and town only, saved by the client editor")
            << asText(R"({"street":"Main St 1","postal":"","city":"Vienna","country":""})")
            << QStringList{"Main St 1", "", "Vienna", ""} << false << "Main St 1, Vienna" << false
            << QStringList{"Main St 1", " Vienna"};
        // With nothing to print, issuerLines still returns one empty line, not an empty list, and
        // the lone space between postal code and city is dropped.
        QTest::newRow("four empty members") << asText(R"({"street":"","postal":"","city":"","country":""})")
                                            << QStringList{"", "", "", ""} << false << "" << false << QStringList{""};
        // Blank is not the same as empty here: two spaces are still shown and printed as a
        // country, but they do not count towards completeness.
        QTest::newRow("blank country") << QByteArray(R"({"street":"a","postal":"b","city":"c","country":"  "})")
                                       << QStringList{"a", "b", "c", "  "} << false << "a, b, c,   " << false
                                       << QStringList{"a", "b c", "  "};
        // The whole text lands in street and isLine is set. A line needs no postal code, city or
        // country to be complete.
        QTest::newRow("free line") << QByteArray(R"("Main St 1, 1010 Vienna")")
                                   << QStringList{"Main St 1, 1010 Vienna", "", "", ""} << true
                                   << "Main St 1, 1010 Vienna" << true << QStringList{"Main St 1, 1010 Vienna"};
        // Typed in lines (the invoice editor's address field): the lines stay lines on paper.
        QTest::newRow("free address in lines") << QByteArray(R"("Kerkstraat 1\r\n1012 AB Amsterdam")")
                                               << QStringList{"Kerkstraat 1\r\n1012 AB Amsterdam", "", "", ""} << true
                                               << "Kerkstraat 1\r\n1012 AB Amsterdam" << true
                                               << QStringList{"Kerkstraat 1", "1012 AB Amsterdam"};
        // The opening brace alone does not make an object: the text has to parse, otherwise all of
        // it is kept as typed.
        QTest::newRow("malformed JSON text is a line") << QByteArray("\"{street: 12\"")
                                                       << QStringList{"{street: 12", "", "", ""} << true
                                                       << "{street: 12" << true << QStringList{"{street: 12"};
        // Only the leading space differs from the "JSON text of the object" row, and it is enough
        // to keep the whole text, space included, as a line.
        QTest::newRow("JSON after a blank is a line") << asText(" " + full) << QStringList{" " + QString::fromUtf8(full), "", "", ""}
                                                      << true << " " + QString::fromUtf8(full) << true
                                                      << QStringList{" " + QString::fromUtf8(full)};
        // A blank line keeps its spaces and its line flag, but is not complete.
        QTest::newRow("blank line") << QByteArray(R"("  ")") << QStringList{"  ", "", "", ""} << true << "  " << false
                                    << QStringList{"  "};
        // The value is no JSON string, so the fromText half of the test is skipped for this row.
        QTest::newRow("a number") << QByteArray("12345") << QStringList{"12345", "", "", ""} << true << "12345" << true
                                  << QStringList{"12345"};
        // Null gives an empty structured address, not an empty line: isLine stays false.
        QTest::newRow("null") << QByteArray("null") << QStringList{"", "", "", ""} << false << "" << false
                              << QStringList{""};
        QTest::newRow("absent") << QByteArray() << QStringList{"", "", "", ""} << false << "" << false << QStringList{""};
    }

    void readings()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, parts);
        // Json::parse throws on empty input, so an absent value gets a default Json that is never
        // handed to fromJson.
        const Json parsed = value.isEmpty() ? Json() : Json::parse(value.toStdString());
        const PostalAddress address = PostalAddress::fromJson(value.isEmpty() ? nullptr : &parsed);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((QStringList{address.street, address.postal, address.city, address.country}), parts);
        QTEST(address.isLine, "isLine");
        QTEST(address.displayLine(), "display");
        QTEST(address.isComplete(), "complete");
        QTEST(address.issuerLines(), "issuer");

        // A client keeps the text; reading the text alone gives the row's parts too.
        if (parsed.is_string()) {
            const PostalAddress kept = PostalAddress::fromText(QString::fromStdString(parsed.get<std::string>()));
            QCOMPARE((QStringList{kept.street, kept.postal, kept.city, kept.country}), parts);
            QTEST(kept.isLine, "isLine");
            QTEST(kept.displayLine(), "display");
        }
    }

    // An address text nested far deeper than an address ever is reads as a free line, never
    // as an object with parts cut away; the same value sent as an object keeps its plain parts.
    void deepTexts_data()
    {
        QTest::addColumn<QString>("text");
        // The brackets balance, so the text is well formed and only its depth, 200000 levels, sets
        // it apart.
        const QString deep = QString("[").repeated(200000) + QString("]").repeated(200000);
        QTest::newRow("arrays") << deep;
        QTest::newRow("an object with a deep street") << "{\"street\":" + deep + "}";
        // The street is readable and the deep member is none of the four parts, yet the whole text
        // must still become the line.
        QTest::newRow("an object with a deep extra member") << "{\"street\":\"Main 1\",\"x\":" + deep + "}";
        QTest::newRow("objects") << QString("{\"a\":").repeated(100000) + "1" + QString("}").repeated(100000);
    }

    void deepTexts()
    {
        QFETCH(QString, text);
        const PostalAddress address = PostalAddress::fromText(text);
        QVERIFY(address.isLine);
        // Comparing with the full text proves that nothing was shortened on the way.
        QCOMPARE(address.street, text);
        QCOMPARE(address.displayLine(), text);
    }

    void deepObject()
    {
        const QByteArray deep = QByteArray("[").repeated(200000) + QByteArray("]").repeated(200000);
        // Here the nesting sits in a value that is already parsed, so fromJson cannot fall back to
        // the original text.
        const Json value = TolvarJson::parse("{\"street\":\"Main 1\",\"city\":" + deep + "}");
        const PostalAddress address = PostalAddress::fromJson(value);
        QCOMPARE(address.street, QStringLiteral("Main 1"));
        QVERIFY(address.city.startsWith(QStringLiteral("[[[")));
        // Written out in full, the city would have 400000 characters; its reading has to stay
        // short.
        QVERIFY(address.city.size() < 200);
    }

    void writtenAsObjectAndCompactText()
    {
        const PostalAddress address = PostalAddress::fromParts("Rua 5", "", QString::fromUtf8("Lisboa"), "PT");
        // The comparison is on text, so the order of the members counts, and an empty part is
        // written as "" and not left out.
        QCOMPARE(QString::fromUtf8(TolvarJson::dump(address.toJson())),
                 QStringLiteral(R"({"street":"Rua 5","postal":"","city":"Lisboa","country":"PT"})"));
        QCOMPARE(address.toText(), QStringLiteral(R"({"street":"Rua 5","postal":"","city":"Lisboa","country":"PT"})"));
        QCOMPARE(PostalAddress::fromText(address.toText()), address);
        // A free line saved back from an editor becomes the structured form.
        const PostalAddress line = PostalAddress::fromText(QStringLiteral("Old line"));
        QVERIFY(line.isLine);
        // fromParts takes no line flag, so the old line becomes the street of a structured
        // address.
        QCOMPARE(PostalAddress::fromParts(line.street, line.postal, line.city, line.country).toText(),
                 QStringLiteral(R"({"street":"Old line","postal":"","city":"","country":""})"));
        QCOMPARE(PostalAddress::fromText(std::nullopt), PostalAddress{});
    }
};

// The class is declared in a .cpp file, so its moc output has to be included below for the
// Q_OBJECT code to be linked.
QTEST_GUILESS_MAIN(TstPostalAddress)
#include "tst_postal_address.moc"
