// Reading JSON from outside: any depth without recursion, values nested too deep and numbers
// beyond a double read as null, and otherwise exactly what the general reader gives.
#include "core/backend/api_exception.h"
#include "core/backend/json.h"

#include <QtTest>

using namespace tolvar;

namespace {

QByteArray nested(int depth, const QByteArray &open, const QByteArray &inner, const QByteArray &close)
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

// How deep a value nests, walked without recursion.
int depthOf(const Json &value)
{
    int deepest = 0;
    std::vector<std::pair<const Json *, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const Json &child : *current)
            pending.push_back({&child, depth + 1});
    }
    return deepest;
}

} // namespace

class TstJsonReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Texts within the depth limit read exactly as the general reader reads them.
    void sameAsTheGeneralReader_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("scalars") << QByteArray(R"([1,-2,3.5,1e3,18446744073709551615,true,false,null,"x\u00e9\n"])");
        QTest::newRow("members keep their order") << QByteArray(R"({"b":1,"a":{"z":[],"y":{}},"c":"t"})");
        QTest::newRow("a repeated name takes the last value in its first place")
            << QByteArray(R"({"a":1,"b":2,"a":3})");
        QByteArray many = "{";
        for (int i = 0; i < 100; ++i)
            many += "\"k" + QByteArray::number(i % 70) + "\":" + QByteArray::number(i) + ",";
        many += "\"last\":0}";
        QTest::newRow("a large object with repeated names") << many;
        QTest::newRow("at the depth limit") << nested(TolvarJson::maxDepth, "[", "1", "]");
        QTest::newRow("a scalar alone") << QByteArray(" \"text\" ");
    }

    void sameAsTheGeneralReader()
    {
        QFETCH(QByteArray, text);
        const Json expected = Json::parse(text.toStdString());
        const Json read = TolvarJson::parse(text);
        QCOMPARE(TolvarJson::dump(read), TolvarJson::dump(expected));
        bool cut = true;
        QVERIFY(TolvarJson::tryParse(text.toStdString(), &cut).has_value());
        QVERIFY(!cut);
    }

    // What nests deeper than the limit reads as null where it begins; what sits beside it is
    // kept, and the value can be copied, compared and written again.
    void deepValuesReadAsNull_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected"); // the value, written out
        const QByteArray deepArray = nested(200000, "[", "", "]");
        const QByteArray deepObject = nested(200000, "{\"a\":", "1", "}");
        const int limit = TolvarJson::maxDepth;

        QTest::newRow("arrays 200,000 deep") << deepArray << nested(limit, "[", "null", "]");
        QTest::newRow("a deep member beside plain ones")
            << "{\"name\":\"Acme\",\"address\":" + deepArray + ",\"phone\":\"1\"}"
            << nested(limit - 1, "[", "null", "]").prepend("{\"name\":\"Acme\",\"address\":").append(",\"phone\":\"1\"}");
        QTest::newRow("objects 200,000 deep") << deepObject << nested(limit, "{\"a\":", "null", "}");
        QTest::newRow("one level too deep") << nested(limit + 1, "[", "", "]") << nested(limit, "[", "null", "]");
        QTest::newRow("a list of records, one deep")
            << "[{\"id\":\"1\"},{\"id\":\"2\",\"x\":" + deepArray + "},{\"id\":\"3\"}]"
            << "[{\"id\":\"1\"},{\"id\":\"2\",\"x\":" + nested(limit - 2, "[", "null", "]") + "},{\"id\":\"3\"}]";
    }

    void deepValuesReadAsNull()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        bool cut = false;
        const auto read = TolvarJson::tryParse(text.toStdString(), &cut);
        QVERIFY(read.has_value());
        QVERIFY(cut);
        QVERIFY(depthOf(*read) <= TolvarJson::maxDepth);
        const Json copy = *read;
        QVERIFY(copy == *read);
        QCOMPARE(TolvarJson::dump(copy), expected);
        QCOMPARE(TolvarJson::dump(TolvarJson::parse(text)), expected);
    }

    // A number beyond a double fails the general reader's whole text; here it reads as null
    // and the rest stays. Strings that look like such numbers are left alone.
    void numbersBeyondADouble()
    {
        const QByteArray text = R"({"amount":1e400,"tax":-2E+999,"total":1.5,"note":"1e400","small":1e-400,"list":[9e999]})";
        QCOMPARE(TolvarJson::dump(TolvarJson::parse(text)),
                 QByteArray(R"({"amount":null,"tax":null,"total":1.5,"note":"1e400","small":0.0,"list":[null]})"));
    }

    // Text that is not JSON stays refused, also when the fault lies in the part nested too
    // deep to be kept.
    void notJson_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << QByteArray(R"({"a":[1,2)");
        QTest::newRow("trailing text") << QByteArray("[1] x");
        QTest::newRow("a fault deep inside") << nested(1000, "[", "tru", "]");
        QTest::newRow("unbalanced deep inside") << nested(1000, "[", "", "}");
        QTest::newRow("a bad number and a fault") << QByteArray("[1e400,]");
    }

    void notJson()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!TolvarJson::tryParse(text.toStdString()).has_value());
        QVERIFY_THROWS_EXCEPTION(FormatError, TolvarJson::parse(text));
    }
};

QTEST_GUILESS_MAIN(TstJsonReader)
#include "tst_json_reader.moc"
