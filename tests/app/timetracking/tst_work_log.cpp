// The compact work-log records: what the reader takes from a reply, that every record comes back
// exactly as received, and that the quick reader never accepts a text the general JSON reader
// would refuse or read differently.
#include "core/backend/date_time.h"
#include "core/timetracking/work_log.h"
#include "test_helpers.h"

#include <QtTest>

#include <ctime>

using namespace tolvar;

using TestSupport::jsonText;

namespace {

QString orDash(const std::optional<QString> &value) { return value.value_or(QStringLiteral("-")); }
QString orDash(const std::optional<qint64> &value) { return value ? QString::number(*value) : QStringLiteral("-"); }
QString orDash(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'g', 17) : QStringLiteral("-");
}
QString orDash(const std::optional<bool> &value)
{
    return value ? QString::fromLatin1(*value ? "true" : "false") : QStringLiteral("-");
}

// Every value the record reads, "-" where there is none:
// project|start date|span|worked|break|include_break|hourly|flat|tax
QString values(const WorkLog &log)
{
    const auto date = log.startDate();
    return QStringList{orDash(log.projectName()),
                       date ? TolvarDates::writeDate(*date) : QStringLiteral("-"),
                       orDash(log.spanMinutes()),
                       orDash(log.workedMinutes()),
                       orDash(log.breakMinutes()),
                       orDash(log.includeBreak()),
                       orDash(log.hourlyRate()),
                       orDash(log.dailyFlatRate()),
                       orDash(log.savedTax())}
        .join(QLatin1Char('|'));
}

const char *const kTypical =
    R"({"id":"6f1c","project_name":"Website","start_time":"2025-03-07T09:00:00.000","end_time":"2025-03-07T17:30:00.000",)"
    R"("hourly_rate":45.0,"daily_flat_rate":0.0,"break_minutes":30,"include_break":false,"saved_tax":21.0,)"
    R"("created_at":"2025-03-07T17:31:02.120Z"})";

// The general reader's verdict on a text, as the application had it before: the list, or none
// when the text is not a JSON array of objects.
std::optional<Json> generalReading(const QByteArray &text)
{
    const auto read = TolvarJson::tryParse(std::string_view(text.constData(), size_t(text.size())));
    if (!read || !read->is_array())
        return std::nullopt;
    const Json &parsed = *read;
    for (const Json &element : parsed) {
        if (!element.is_object())
            return std::nullopt;
    }
    return parsed;
}

// The quick reader either declines or reads exactly what the general reader reads.
void verifyAgreesWithGeneralReader(const QByteArray &text)
{
    QByteArray given = text;
    const auto quick = WorkLogList::read(given);
    if (!quick) {
        QCOMPARE(given, text); // left as it was, for the general way
        return;
    }
    const bool validUtf8 = QString::fromUtf8(text).toUtf8() == text;
    const auto general = generalReading(text);
    QVERIFY2(validUtf8 && general, qPrintable(QStringLiteral("accepted what the general reader refuses: %1")
                                                  .arg(QString::fromUtf8(text.left(200)))));
    QCOMPARE(quick->size(), qsizetype(general->size()));
    for (qsizetype i = 0; i < quick->size(); ++i) {
        QCOMPARE(jsonText((*quick)[i].toJson()), jsonText((*general)[size_t(i)]));
        // The values agree with those read from the general reader's own writing of the record.
        QCOMPARE(values((*quick)[i]), values(WorkLog::fromJson((*general)[size_t(i)])));
    }
}

} // namespace

class TstWorkLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Local times below are read in a zone with daylight saving time.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    // A record comes back from the compact store exactly as received (compared as JSON text),
    // and its text is the very text of the reply.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("as the backend sends it") << QByteArray(kTypical);
        QTest::newRow("extra keys, unusual order")
            << QByteArray(R"({"saved_tax":19.5,"zeta":[1,{"b":null,"a":2}],"id":"x","start_time":"2025-03-07T09:00:00",)"
                          R"("aa":{},"project_name":"P","end_time":"2025-03-07T10:00:00","include_break":true})");
        QTest::newRow("integers and reals")
            << QByteArray(R"({"hourly_rate":45,"daily_flat_rate":0.0,"saved_tax":21,"break_minutes":30.0,)"
                          R"("big":18446744073709551615,"negative":-9223372036854775808,"zero":-0,"exponent":1E2,)"
                          R"("tiny":5e-324,"long":0.1000000000000000055511151231257827})");
        QTest::newRow("nulls")
            << QByteArray(R"({"project_name":null,"start_time":null,"end_time":null,"break_minutes":null,)"
                          R"("include_break":null,"hourly_rate":null,"daily_flat_rate":null,"saved_tax":null,"x":[null]})");
        QTest::newRow("unicode")
            << QByteArray("{\"project_name\":\"Café ☕ 𝄞\",\"note\":\"\\u00e9\\ud834\\udd1e\\n\\\"q\\\"\\\\\",\"\\u00fcber\":\"ü\"}");
        QTest::newRow("escaped key") << QByteArray(R"({"project\u005fname":"Escaped","id":"a\/b"})");
        QTest::newRow("zone designated time")
            << QByteArray(R"({"start_time":"2025-03-07T23:30:00-02:00","end_time":"2025-03-08T02:30:00Z"})");
        QTest::newRow("white space inside")
            << QByteArray("{ \"id\" : \"w\" ,\n\t\"project_name\" :\"Spaced\" ,\r\n \"list\" : [ 1 , 2 ] }");
        QTest::newRow("a member twice: the later value in the first place")
            << QByteArray(R"({"project_name":"First","id":"d","project_name":"Second"})");
        QTest::newRow("empty object") << QByteArray("{}");
    }

    void roundTrip()
    {
        QFETCH(QByteArray, record);
        QByteArray reply = "[" + record + ",\n " + QByteArray(kTypical) + " ]";
        const auto list = WorkLogList::read(reply);
        QVERIFY(list);
        QCOMPARE(list->size(), 2);
        const Json received = Json::parse(record.constData(), record.constData() + record.size());
        QCOMPARE(jsonText(list->front().toJson()), jsonText(received));
        QCOMPARE(list->front().jsonText(), record);
        QCOMPARE(list->back().jsonText(), QByteArray(kTypical));
        // A record held as JSON keeps it as well.
        QCOMPARE(jsonText(WorkLog::fromJson(received).toJson()), jsonText(received));
        QCOMPARE(jsonText(WorkLogList::fromJson({received, Json::array({1})}).back().toJson()), "[1]");
    }

    // What the screens and calculations read, parsed once.
    void values_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("expected"); // project|start date|span|worked|break|include|hourly|flat|tax

        QTest::newRow("typical") << QByteArray(kTypical) << "Website|2025-03-07|510|480|30|false|45|0|21";
        QTest::newRow("paid break")
            << QByteArray(R"({"start_time":"2025-03-07T09:00:00","end_time":"2025-03-07T17:30:00",)"
                          R"("break_minutes":30,"include_break":true})")
            << "-|2025-03-07|510|510|30|true|-|-|-";
        QTest::newRow("zone moves the date") // 23:30 at -02:00 is 01:30 the next day in UTC
            << QByteArray(R"({"start_time":"2025-03-07T23:30:00-02:00","end_time":"2025-03-08T02:30:00Z",)"
                          R"("break_minutes":0})")
            << "-|2025-03-08|60|60|0|-|-|-|-";
        QTest::newRow("night the clocks go forward")
            << QByteArray(R"({"start_time":"2025-03-29T22:00:00","end_time":"2025-03-30T06:00:00","break_minutes":0})")
            << "-|2025-03-29|420|420|0|-|-|-|-";
        QTest::newRow("integers as rates, a real as break")
            << QByteArray(R"({"hourly_rate":40,"daily_flat_rate":-0,"saved_tax":7,"break_minutes":15.9})")
            << "-|-|-|-|15|-|40|0|7";
        QTest::newRow("break of 2^63 and above is unreadable")
            << QByteArray(R"({"break_minutes":9223372036854775808,"hourly_rate":18446744073709551615})")
            << "-|-|-|-|-|-|1.8446744073709552e+19|-|-";
        QTest::newRow("wrong types")
            << QByteArray(R"({"project_name":7,"start_time":20250307,"end_time":true,"break_minutes":"15",)"
                          R"("include_break":"yes","hourly_rate":"45","daily_flat_rate":[],"saved_tax":{}})")
            << "7|-|-|-|-|-|-|-|-";
        QTest::newRow("project name of other types")
            << QByteArray(R"({"project_name":{"b":[1.50,true]}})") << R"({"b":[1.5,true]}|-|-|-|-|-|-|-|-)";
        QTest::newRow("the later of two members counts")
            << QByteArray(R"({"project_name":"A","hourly_rate":10,"project_name":"B","hourly_rate":"x"})")
            << "B|-|-|-|-|-|-|-|-";
        QTest::newRow("escapes decoded")
            // (a plain literal: the meta-object compiler does not read raw ones with escaped quotes)
            << QByteArray("{\"project\\u005fname\":\"Caf\\u00e9 \\\"X\\\"\","
                          "\"start_time\":\"2025-03-07T09:00:00\\u002B01:00\"}")
            << R"(Café "X"|2025-03-07|-|-|-|-|-|-|-)";
        QTest::newRow("unreadable time") << QByteArray(R"({"start_time":"yesterday","end_time":""})")
                                         << "-|-|-|-|-|-|-|-|-";
        QTest::newRow("white space around a time")
            << QByteArray(R"({"start_time":" 2025-03-07T09:00:00 ","end_time":"2025-03-07T10:00:00","break_minutes":0})")
            << "-|2025-03-07|60|60|0|-|-|-|-";
        QTest::newRow("empty") << QByteArray("{}") << "-|-|-|-|-|-|-|-|-";
    }

    void values()
    {
        QFETCH(QByteArray, record);
        const auto list = WorkLogList::read(QByteArray("[" + record + "]"));
        QVERIFY(list);
        QTEST(::values(list->front()), "expected");
        // The same from the record held as JSON.
        QTEST(::values(WorkLog::fromJson(Json::parse(record.constData(), record.constData() + record.size()))),
              "expected");
    }

    void instantsAndTexts()
    {
        const auto list = WorkLogList::read(R"([{"id":"a\/1","start_time":"2025-03-07T09:00:00.123456",)"
                                            R"("end_time":"2025-03-07T09:00:00Z"},)"
                                            R"({"start_time":"2025-03-07T09:00:00\u002B01:00"},{}])");
        QVERIFY(list);
        const WorkLog &log = list->front();
        const auto reference = TolvarDates::parseIso(QStringLiteral("2025-03-07T09:00:00.123"));
        QCOMPARE(log.startEpochMSecs(), reference->toMSecsSinceEpoch());
        QCOMPARE(log.startMicros(), reference->toMSecsSinceEpoch() * 1000 + 456);
        QCOMPARE(log.endMicros(), QDateTime(QDate(2025, 3, 7), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch() * 1000);
        QCOMPARE(log.startTimeText(), QStringLiteral("2025-03-07T09:00:00.123456"));
        QCOMPARE(log.id(), QStringLiteral("a/1"));
        QCOMPARE((*list)[1].startTimeText(), QStringLiteral("2025-03-07T09:00:00+01:00"));
        QCOMPARE(list->back().startTimeText(), std::nullopt);
        QCOMPARE(list->back().id(), std::nullopt);
        QCOMPARE(WorkLog().toJson(), Json());
        QCOMPARE(WorkLog().projectName(), std::nullopt);
    }

    // Every day of ten years in a zone that changes its clocks in the small hours: the instants
    // read are those local date-times have, on the days of a change and all others alike.
    void instantsOfEveryDay()
    {
        const char *const times[] = {"00:00:00", "01:59:59", "02:00:00", "02:30:00", "03:00:00", "12:00:00", "23:59:59"};
        QByteArray reply = "[";
        QList<QByteArray> texts;
        for (QDate day(2010, 1, 1); day.year() < 2020; day = day.addDays(1)) {
            for (const char *time : times) {
                texts.append(day.toString(Qt::ISODate).toLatin1() + 'T' + time);
                reply += "{\"start_time\":\"" + texts.back() + "\"},";
            }
        }
        reply.back() = ']';
        const auto list = WorkLogList::read(reply);
        QVERIFY(list);
        QCOMPARE(list->size(), texts.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const auto local = TolvarDates::parseIso(QString::fromLatin1(texts[i]));
            QVERIFY2((*list)[i].startMicros() == local->toMSecsSinceEpoch() * 1000, texts[i].constData());
        }
    }

    void projectNamesInOrderOfFirstAppearance()
    {
        const auto list = WorkLogList::read(R"([{"project_name":"B"},{"project_name":null},{"project_name":"A"},)"
                                            R"({"project_name":"B"},{},{"project_name":""},{"project_name":42},)"
                                            R"({"project_name":"42"}])");
        QVERIFY(list);
        QCOMPARE(list->projectNames(), (QStringList{"B", "A", "", "42"}));
        QCOMPARE(WorkLogList().projectNames(), QStringList());
    }

    // Copies share; a record stays valid after every list it came from is gone.
    void sharing()
    {
        WorkLog kept;
        WorkLogList copy;
        {
            auto list = WorkLogList::read(QByteArray("[" + QByteArray(kTypical) + "]"));
            QVERIFY(list);
            copy = *list;
            QVERIFY(copy.isSharedWith(*list));
            kept = list->front();
        }
        copy = WorkLogList();
        QVERIFY(copy.isEmpty());
        QCOMPARE(kept.projectName(), QStringLiteral("Website"));
        QCOMPARE(kept.jsonText(), QByteArray(kTypical));
    }

    // Texts the general reader refuses, or reads in a way only it knows: the quick reader
    // declines them all, so the reply takes the general way and fails with its errors.
    void declinesWhatItCannotReadExactly_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Whether the quick reader must decline the text, stated for every row rather than
        // derived from the general reader (which reads some of these texts its own way).
        QTest::addColumn<bool>("declines");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("white space") << QByteArray("  ") << true;
        QTest::newRow("object") << QByteArray("{}") << true;
        QTest::newRow("number in the list") << QByteArray("[{},1]") << true;
        QTest::newRow("null in the list") << QByteArray("[null]") << true;
        QTest::newRow("list in the list") << QByteArray("[[]]") << true;
        QTest::newRow("truncated") << QByteArray(R"([{"id":"a"},{"id":"b")") << true;
        QTest::newRow("truncated in a string") << QByteArray("[{\"id\":\"a") << true;
        QTest::newRow("no closing bracket") << QByteArray(R"([{"id":"a"})") << true;
        QTest::newRow("trailing comma") << QByteArray(R"([{"id":"a"},])") << true;
        QTest::newRow("trailing comma in a record") << QByteArray(R"([{"id":"a",}])") << true;
        QTest::newRow("missing comma") << QByteArray(R"([{"id":"a"} {"id":"b"}])") << true;
        QTest::newRow("missing colon") << QByteArray(R"([{"id" "a"}])") << true;
        QTest::newRow("text after the list") << QByteArray(R"([{"id":"a"}] x)") << true;
        QTest::newRow("second list") << QByteArray(R"([{}][{}])") << true;
        QTest::newRow("bad literal in an unread member") << QByteArray(R"([{"x":nul}])") << true;
        QTest::newRow("bad literal deep inside") << QByteArray(R"([{"x":[{"y":[tru]}]}])") << true;
        QTest::newRow("bad literal as flag") << QByteArray(R"([{"include_break":fals}])") << true;
        QTest::newRow("literal run on") << QByteArray(R"([{"x":truex}])") << true;
        QTest::newRow("leading zero") << QByteArray(R"([{"x":01}])") << true;
        QTest::newRow("bare point") << QByteArray(R"([{"hourly_rate":1.}])") << true;
        QTest::newRow("leading point") << QByteArray(R"([{"x":.5}])") << true;
        QTest::newRow("lone minus") << QByteArray(R"([{"x":-}])") << true;
        QTest::newRow("exponent without digits") << QByteArray(R"([{"x":1e}])") << true;
        QTest::newRow("number beyond 64 bits") << QByteArray(R"([{"break_minutes":123456789012345678901234567890}])") << true;
        QTest::newRow("number beyond double") << QByteArray(R"([{"x":1e400}])") << true;
        QTest::newRow("NaN") << QByteArray(R"([{"x":NaN}])") << true;
        QTest::newRow("bad escape") << QByteArray(R"([{"x":"\q"}])") << true;
        QTest::newRow("short unicode escape") << QByteArray(R"([{"x":"\u12"}])") << true;
        QTest::newRow("lone high surrogate") << QByteArray(R"([{"x":"\ud800"}])") << true;
        QTest::newRow("lone low surrogate") << QByteArray(R"([{"project_name":"\udc00"}])") << true;
        QTest::newRow("lone surrogate in a key") << QByteArray(R"([{"\ud800x":1}])") << true;
        QTest::newRow("control character") << QByteArray("[{\"x\":\"a\x01b\"}]") << true;
        QTest::newRow("raw tab in a string") << QByteArray("[{\"project_name\":\"a\tb\"}]") << true;
        QTest::newRow("invalid UTF-8") << QByteArray("[{\"project_name\":\"caf\xe9\"}]") << true;
        QTest::newRow("form feed between tokens") << QByteArray("[{\"x\":1\f}]") << true;
        QTest::newRow("single quotes") << QByteArray("[{'x':1}]") << true;
        QTest::newRow("comment") << QByteArray("[{\"x\":1}/*c*/]") << true;
        QTest::newRow("deep nesting") << QByteArray("[{\"x\":") + QByteArray(3000, '[') + QByteArray(3000, ']') + "}]" << true;
    }

    void declinesWhatItCannotReadExactly()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, declines);
        verifyAgreesWithGeneralReader(text);
        QCOMPARE(!WorkLogList::read(QByteArray(text)).has_value(), declines);
    }

    // A reply cut at every byte, and every byte replaced by characters that change its meaning:
    // whatever the quick reader accepts, the general reader reads the same way.
    void agreesWithGeneralReaderOnDamagedReplies()
    {
        const QByteArray reply = "[" + QByteArray(kTypical) + R"(,{"project_name":"Caf\u00e9","x":[1,-2.5e3,null,{}],)"
                                 R"("include_break":true,"break_minutes":-0}])";
        for (qsizetype cut = 0; cut < reply.size(); ++cut)
            verifyAgreesWithGeneralReader(reply.left(cut));
        for (qsizetype at = 0; at < reply.size(); ++at) {
            for (const char replacement : {'"', '\\', ',', ':', '}', ']', '0', 'e', '-', ' ', 'x', '\x80'}) {
                QByteArray damaged = reply;
                damaged[at] = replacement;
                verifyAgreesWithGeneralReader(damaged);
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
};

QTEST_GUILESS_MAIN(TstWorkLog)
#include "tst_work_log.moc"
