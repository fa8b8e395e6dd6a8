/*
 * Turns a JSON list of work logs into compact records that share one store, which holds the source
 * text and a table of project names. The reader makes one pass, puts the often-used values into
 * fields with a flag for each one present, and notes where each record lies in the text; other
 * members are parsed from there when asked for. Whatever it cannot read as the general reader
 * would makes it decline the whole list and hand the text back. Lists built from Json values are
 * written out and go through the same reader.
 */
#include "core/timetracking/work_log.h"

#include "core/backend/date_time.h"
#include "core/platform/memory_policy.h"

#include <simdjson.h>

#include <QSet>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvar {

namespace {

namespace od = simdjson::ondemand;

// Thrown inside the reader when the text cannot be read exactly as the general reader would.
struct Unreadable
{
};

// Turns simdjson's error codes into the one exception that readText() catches, so that an error
// anywhere in the pass declines the list.
void check(simdjson::error_code error)
{
    if (error != simdjson::SUCCESS)
        throw Unreadable{};
}

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// simdjson's raw tokens reach up to the next token, so they may end in white space that is not
// part of the value.
std::string_view trimEnd(std::string_view text)
{
    while (!text.empty() && isJsonSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The content of a string token, from just after its opening quote to its closing quote, and
// whether it holds an escape. The structural pass has already checked that every string is
// closed and is valid UTF-8 without control characters.
std::string_view stringContent(const char *begin, const char *textEnd, bool &escaped)
{
    // Most strings hold no escape: the first quote ends them.
    const char *quote = static_cast<const char *>(std::memchr(begin, '"', size_t(textEnd - begin)));
    // A backslash before the first quote means that quote may itself be escaped. In a\"b" the
    // first quote follows the backslash; the walk below skips that pair and stops at the last
    // quote.
    escaped = std::memchr(begin, '\\', size_t(quote - begin)) != nullptr;
    if (escaped) {
        const char *p = begin;
        while (*p != '"') {
            if (*p == '\\')
                ++p;
            ++p;
        }
        quote = p;
    }
    return {begin, size_t(quote - begin)};
}

// An escaped string, decoded the way the general reader decodes it (which also refuses a lone
// surrogate).
std::string decodeString(std::string_view quoted)
{
    // `quoted` has to include both quotes, as it is parsed as a complete JSON text.
    try {
        Json value = Json::parse(quoted.begin(), quoted.end());
        if (!value.is_string())
            throw Unreadable{};
        return std::move(value.get_ref<std::string &>());
    } catch (const Json::exception &) {
        throw Unreadable{};
    }
}

// The text form of a value that is not a string: its JSON, as the general writer prints it.
std::string textFormOf(std::string_view raw)
{
    // A project name written as the number 42 becomes the text "42". Parsing and printing again,
    // instead of copying the raw text, gives the general writer's spacing and number form.
    try {
        const auto value = TolvarJson::tryParse(raw);
        if (!value)
            throw Unreadable{};
        return value->dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception &) {
        throw Unreadable{};
    }
}

// Whether a valid JSON text nests more than `limit` arrays and objects.
bool nestsDeeperThan(std::string_view json, int limit)
{
    int depth = 0;
    for (std::size_t i = 0; i < json.size(); ++i) {
        switch (json[i]) {
        case '"':
            // Brackets inside a string are text, not nesting, so the whole string is skipped,
            // including any quote behind a backslash.
            for (++i; i < json.size() && json[i] != '"'; ++i) {
                if (json[i] == '\\')
                    ++i;
            }
            break;
        case '[':
        case '{':
            // With a limit of 2, [[1]] passes and [[[1]]] stops at its third bracket.
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

enum class Key { Other, ProjectName, StartTime, EndTime, BreakMinutes, IncludeBreak, HourlyRate, DailyFlatRate, SavedTax };

// The length picks the few names worth comparing, so most other keys cost no comparison. A new key
// has to stand under its exact length, or it is never found.
Key keyOf(std::string_view key)
{
    switch (key.size()) {
    case 8:
        if (key == "end_time")
            return Key::EndTime;
        break;
    case 9:
        if (key == "saved_tax")
            return Key::SavedTax;
        break;
    case 10:
        if (key == "start_time")
            return Key::StartTime;
        break;
    case 11:
        if (key == "hourly_rate")
            return Key::HourlyRate;
        break;
    case 12:
        if (key == "project_name")
            return Key::ProjectName;
        break;
    case 13:
        if (key == "break_minutes")
            return Key::BreakMinutes;
        if (key == "include_break")
            return Key::IncludeBreak;
        break;
    case 15:
        if (key == "daily_flat_rate")
            return Key::DailyFlatRate;
        break;
    }
    return Key::Other;
}

// One member's value, checked the way the general reader checks it.
struct Value
{
    od::json_type type = od::json_type::null;
    od::number_type numberType = od::number_type::signed_integer;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double real = 0;
    bool boolean = false;
    // For a string without escapes this points into the source text; for an escaped one, into the
    // reader's m_decoded, which the next escaped value overwrites.
    std::string_view text;  // a string's content, decoded
    std::string_view raw;   // the value as written
    bool escaped = false;   // the string's content differs from what is written

    bool isNumber() const { return type == od::json_type::number; }
    double asDouble() const
    {
        switch (numberType) {
        case od::number_type::signed_integer: return double(integer);
        case od::number_type::unsigned_integer: return double(unsignedInteger);
        default: return real;
        }
    }
};

struct TransparentHash
{
    using is_transparent = void;
    // Together with std::equal_to<> this lets the map be searched with a string_view, without
    // building a std::string for each record.
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

} // namespace

// Reads a reply straight into compact records: one pass over the text with simdjson's
// on-demand reader, every value checked as the general reader checks it, nothing built
// but the records.
class WorkLogReader
{
public:
    explicit WorkLogReader(QByteArray &source) : m_source(source), m_store(new WorkLog::Store)
    {
        static_assert(WorkLogList::readPadding >= qsizetype(simdjson::SIMDJSON_PADDING));
        // The reader looks a little past the end of the text.
        if (!source.isDetached() || source.capacity() - source.size() < WorkLogList::readPadding)
            source.reserve(source.size() + WorkLogList::readPadding);
        // The text moves into the store before parsing, so the pointers and offsets taken from
        // here on refer to the buffer the records will keep. m_source still refers to the caller's
        // array, so that read() can give the text back.
        m_store->text = std::move(source);
    }

    std::optional<WorkLogList> read()
    {
        auto list = readText();
        if (!list)
            m_source = std::move(m_store->text); // declined: the text goes back as it was
        return list;
    }

private:
    std::optional<WorkLogList> readText()
    {
        const QByteArray &text = m_store->text;
        m_end = text.constData() + text.size();
        // The records keep their offsets and lengths in 32 bits, so a longer text is declined
        // instead of being cut.
        if (text.isEmpty() || size_t(text.size()) > size_t(std::numeric_limits<quint32>::max()))
            return std::nullopt;
        try {
            // A parser of its own: its working memory (tens of megabytes for a long list, taken
            // in large pages, see memory_policy) goes back to the system with the read.
            od::parser parser;
            od::document doc;
            // The capacity tells simdjson how far it may read beyond the text's end; the
            // constructor has made that room.
            check(parser.iterate(text.constData(), size_t(text.size()), size_t(text.capacity())).get(doc));
            od::array array;
            check(doc.get_array().get(array));
            size_t count = 0;
            // Counting goes through the list once ahead of the loop. It lets the records be
            // reserved in one piece, so they do not move while they are filled.
            check(array.count_elements().get(count));
            std::vector<WorkLog> records;
            records.reserve(count);
            prefaultForWriting(records.data(), records.capacity() * sizeof(WorkLog));
            for (auto element : array) {
                od::value value;
                check(element.get(value));
                od::json_type type;
                check(value.type().get(type));
                if (type != od::json_type::object)
                    return std::nullopt; // the general reader names the fault
                // Taken before get_object(), while the value still stands on its opening brace; it
                // is the base of the offsets stored for this record.
                const char *begin = value.raw_json_token().data();
                od::object object;
                check(value.get_object().get(object));
                WorkLog &log = records.emplace_back();
                readMembers(object, log, begin);
                // The iterator now stands on the token after the record's closing brace.
                const char *after = nullptr;
                check(doc.current_location().get(after));
                // Up to the next token there may be white space, which is cut so that the slice
                // ends with the brace.
                const std::string_view record = trimEnd(std::string_view(begin, size_t(after - begin)));
                if (record.empty() || record.back() != '}')
                    return std::nullopt;
                // Each record shares ownership of the store, so the text its offsets refer to
                // lives as long as any record, even one copied out of the list.
                log.m_store = m_store;
                // In [{"id":1}, {"id":2}] the second record has offset 11 and length 8.
                log.m_textOffset = quint32(begin - text.constData());
                log.m_textLength = quint32(record.size());
            }
            // Nothing may follow the list.
            const char *rest = nullptr;
            if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS)
                return std::nullopt;
            m_store->projects.shrink_to_fit();
            return WorkLogList(std::move(records));
        } catch (const Unreadable &) {
            return std::nullopt;
        }
    }

    // Each known key clears its flags before looking at the value, so with a duplicate key the
    // last one decides even when it is unusable: break_minutes 30 followed by break_minutes "x"
    // leaves no break.
    void readMembers(od::object &object, WorkLog &log, const char *recordBegin)
    {
        for (auto member : object) {
            od::field field;
            check(std::move(member).get(field));
            bool escapedKey = false;
            std::string_view key = stringContent(field.key().raw(), m_end, escapedKey);
            std::string decodedKey;
            if (escapedKey) {
                // `key` lies between the quotes; one byte is added on each side because
                // decodeString() needs them.
                decodedKey = decodeString(std::string_view(key.data() - 1, key.size() + 2));
                key = decodedKey;
            }
            const Key which = keyOf(key);
            // Taken for unknown keys too: this is where a value is checked, and a fault in a
            // member nobody reads must still decline the list.
            const Value value = take(field.value());
            switch (which) {
            case Key::ProjectName:
                log.m_flags &= ~WorkLog::HasProject;
                // Null counts as no project. Any other value that is not a string is kept as its
                // JSON text.
                if (value.type == od::json_type::string) {
                    log.m_project = intern(value.text);
                    log.m_flags |= WorkLog::HasProject;
                } else if (value.type != od::json_type::null) {
                    log.m_project = intern(textFormOf(value.raw));
                    log.m_flags |= WorkLog::HasProject;
                }
                break;
            case Key::StartTime:
                log.m_flags &= ~(WorkLog::HasStart | WorkLog::HasStartText);
                if (value.type == od::json_type::string) {
                    // The instant and the text are kept independently: a start that cannot be read
                    // as a time still has its text.
                    if (const auto instant = TolvarDates::readInstant(value.text)) {
                        log.m_start = instant->epochMicros;
                        log.m_startDay = qint32(instant->date.toJulianDay());
                        log.m_flags |= WorkLog::HasStart;
                    }
                    const qptrdiff offset = value.text.data() - recordBegin;
                    // An escaped string's text lies in m_decoded, so its offset means nothing and
                    // must not be stored. The limits are the widths of the two fields, 65535 and
                    // 255. A start that fails these tests has no HasStartText, and startTimeText()
                    // parses the record instead.
                    if (!value.escaped && offset <= std::numeric_limits<quint16>::max()
                        && value.text.size() <= std::numeric_limits<quint8>::max()) {
                        log.m_startTextOffset = quint16(offset);
                        log.m_startTextLength = quint8(value.text.size());
                        log.m_flags |= WorkLog::HasStartText;
                    }
                }
                break;
            case Key::EndTime:
                log.m_flags &= ~WorkLog::HasEnd;
                if (value.type == od::json_type::string) {
                    if (const auto instant = TolvarDates::readInstant(value.text)) {
                        log.m_end = instant->epochMicros;
                        log.m_flags |= WorkLog::HasEnd;
                    }
                }
                break;
            case Key::BreakMinutes:
                log.m_flags &= ~WorkLog::HasBreak;
                if (const auto minutes = wholeNumber(value)) {
                    log.m_breakMinutes = *minutes;
                    log.m_flags |= WorkLog::HasBreak;
                }
                break;
            case Key::IncludeBreak:
                // Two flags, because an explicit false differs from a missing key: the first says
                // the value was given, the second what it was.
                log.m_flags &= ~(WorkLog::HasIncludeBreak | WorkLog::IncludeBreak);
                if (value.type == od::json_type::boolean)
                    log.m_flags |= WorkLog::HasIncludeBreak | (value.boolean ? WorkLog::IncludeBreak : 0);
                break;
            case Key::HourlyRate:
                setNumber(value, log, log.m_hourly, WorkLog::HasHourly);
                break;
            case Key::DailyFlatRate:
                setNumber(value, log, log.m_flat, WorkLog::HasFlat);
                break;
            case Key::SavedTax:
                setNumber(value, log, log.m_tax, WorkLog::HasTax);
                break;
            case Key::Other:
                break;
            }
        }
    }

    // When the value is not a number, `target` keeps what it held, so the flag alone tells whether
    // it may be used.
    static void setNumber(const Value &value, WorkLog &log, double &target, quint16 flag)
    {
        log.m_flags &= ~flag;
        if (value.isNumber()) {
            target = value.asDouble();
            log.m_flags |= flag;
        }
    }

    // A whole number: an integer as it is, a real truncated toward zero; none beyond 64 bits.
    static std::optional<qint64> wholeNumber(const Value &value)
    {
        if (!value.isNumber())
            return std::nullopt;
        switch (value.numberType) {
        case od::number_type::signed_integer: return value.integer;
        case od::number_type::unsigned_integer: return std::nullopt; // 2^63 and above
        default: {
            // 30.9 gives 30 and -0.5 gives 0. The bound below lies under 2^63, about 9.22e18, so
            // the conversion to qint64 stays in range.
            const double d = std::trunc(value.real);
            if (!std::isfinite(d) || std::fabs(d) > 9e18)
                return std::nullopt;
            return qint64(d);
        }
        }
    }

    // The on-demand reader moves forward through the text, so a value is read once, here, and
    // everything later steps need is put into the result. That result has to be used before the
    // next call, as its text may lie in m_decoded; readMembers() does so.
    Value take(od::value value)
    {
        Value out;
        check(value.type().get(out.type));
        switch (out.type) {
        case od::json_type::object:
        case od::json_type::array: {
            // Members the record does not read are checked by the general reader's own grammar.
            std::string_view raw;
            if (out.type == od::json_type::object) {
                od::object object;
                check(value.get_object().get(object));
                check(object.raw_json().get(raw));
            } else {
                od::array array;
                check(value.get_array().get(array));
                check(array.raw_json().get(raw));
            }
            out.raw = trimEnd(raw);
            if (!Json::accept(out.raw.begin(), out.raw.end()))
                throw Unreadable{};
            // The general reader cuts what nests too deep below the list and its record.
            if (nestsDeeperThan(out.raw, TolvarJson::maxDepth - 2))
                throw Unreadable{};
            break;
        }
        case od::json_type::string: {
            const std::string_view token = value.raw_json_token();
            out.text = stringContent(token.data() + 1, m_end, out.escaped);
            // Measured before decoding, while `text` still has its written length: for "abc" the
            // content is 3 bytes and the raw form 5, quotes included. Decoding first would give a
            // wrong length, and decodeString() needs this slice.
            out.raw = std::string_view(token.data(), out.text.size() + 2);
            if (out.escaped) {
                m_decoded = decodeString(out.raw);
                out.text = m_decoded;
            }
            break;
        }
        case od::json_type::number: {
            out.raw = trimEnd(value.raw_json_token());
            od::number number;
            // get_number() also tells integers from reals, which wholeNumber() and asDouble() rely
            // on to pick the right field.
            check(value.get_number().get(number));
            out.numberType = number.get_number_type();
            switch (out.numberType) {
            case od::number_type::signed_integer: out.integer = number.get_int64(); break;
            case od::number_type::unsigned_integer: out.unsignedInteger = number.get_uint64(); break;
            default: out.real = number.get_double(); break;
            }
            break;
        }
        case od::json_type::boolean:
            out.raw = trimEnd(value.raw_json_token());
            check(value.get_bool().get(out.boolean));
            break;
        case od::json_type::null: {
            out.raw = trimEnd(value.raw_json_token());
            bool isNull = false;
            // The type is judged from the first letter alone, so a misspelt null gets this far and
            // has to be refused here.
            check(value.is_null().get(isNull));
            if (!isNull)
                throw Unreadable{};
            break;
        }
        }
        return out;
    }

    // Gives the row of `name` in the store's table, adding it on first sight, so that many logs of
    // one project share a single QString and hold only a number.
    quint32 intern(std::string_view name)
    {
        if (const auto it = m_projectIndex.find(name); it != m_projectIndex.end())
            return it->second;
        const auto index = quint32(m_store->projects.size());
        m_store->projects.push_back(QString::fromUtf8(name.data(), qsizetype(name.size())));
        // The key is a copy, because `name` may lie in m_decoded or in a temporary of the caller.
        m_projectIndex.emplace(std::string(name), index);
        return index;
    }

    QByteArray &m_source;
    QExplicitlySharedDataPointer<WorkLog::Store> m_store;
    std::unordered_map<std::string, quint32, TransparentHash, std::equal_to<>> m_projectIndex;
    // One buffer for all escaped values, so at most one decoded value is valid at a time.
    std::string m_decoded;
    // The end of the text, set before the pass starts; it bounds the search for a closing quote.
    const char *m_end = nullptr;
};

// ---------------------------------------------------------------- WorkLog

WorkLog WorkLog::fromJson(const Json &record)
{
    if (record.is_object()) {
        // Wrapped as a list of one, so a single record goes through the same reader and follows
        // the same rules as a whole reply.
        QByteArray text = '[' + TolvarJson::dump(record) + ']';
        if (auto list = WorkLogList::read(text); list && list->size() == 1)
            return list->front();
    }
    // Kept as it is, with nothing to read.
    WorkLog log;
    // The log gets a store of its own with the dumped record as its whole text, so jsonText() and
    // toJson() still give the record back.
    log.m_store = new Store;
    log.m_store->text = TolvarJson::dump(record);
    log.m_textLength = quint32(log.m_store->text.size());
    return log;
}

QByteArray WorkLog::jsonText() const
{
    if (!m_store)
        return {};
    // Copies the bytes, so the result does not depend on the store staying alive.
    return QByteArray(textBegin(), qsizetype(m_textLength));
}

Json WorkLog::toJson() const
{
    if (!m_store)
        return Json();
    const char *begin = textBegin();
    // Parses the record's slice anew on each call; nothing is cached. A caller that needs several
    // members does better to keep the result than to call this, or id(), repeatedly.
    return TolvarJson::parse(std::string_view(begin, m_textLength));
}

std::optional<QString> WorkLog::id() const { return TolvarJson::optionalText(toJson(), "id"); }

std::optional<QString> WorkLog::startTimeText() const
{
    // The quick way, straight from the text. The full parse below serves starts that were escaped,
    // too long or too far into the record, and ends in none when the key is missing or not a
    // string.
    if (has(HasStartText))
        return QString::fromUtf8(textBegin() + m_startTextOffset, m_startTextLength);
    const Json record = toJson();
    const Json *value = TolvarJson::member(record, "start_time");
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string &>());
}

// ---------------------------------------------------------------- WorkLogList

WorkLogList::WorkLogList(std::vector<WorkLog> records)
    : m_records(std::make_shared<const std::vector<WorkLog>>(std::move(records)))
{
}

std::optional<WorkLogList> WorkLogList::read(QByteArray &json) { return WorkLogReader(json).read(); }

WorkLogList WorkLogList::fromJson(const JsonList &records)
{
    bool allObjects = true;
    QByteArray text = "[";
    for (const Json &record : records) {
        allObjects = allObjects && record.is_object();
        // More than the opening bracket means a record has already been added, so a comma is due
        // before the next.
        if (text.size() > 1)
            text += ',';
        text += TolvarJson::dump(record);
    }
    text += ']';
    // A list with any other kind of value would be declined by the reader, so the attempt is left
    // out.
    if (allObjects) {
        if (auto list = read(text))
            return std::move(*list);
    }
    // Values the reader refuses (not an object, nesting beyond its depth) are taken one by one.
    std::vector<WorkLog> logs;
    logs.reserve(records.size());
    // Each log made here has a store of its own, so rows of different logs cannot be compared;
    // projectNames() allows for that.
    for (const Json &record : records)
        logs.push_back(WorkLog::fromJson(record));
    return WorkLogList(std::move(logs));
}

QStringList WorkLogList::projectNames() const
{
    QStringList names;
    QSet<QString> seen;
    // Logs read together share one table of names: each row of it is looked at once.
    const WorkLog::Store *table = empty() ? nullptr : front().m_store.data();
    // One mark for each row of the first log's table, or none for an empty list.
    std::vector<bool> rowSeen(table ? table->projects.size() : 0);
    for (const WorkLog &log : *this) {
        if (!log.has(WorkLog::HasProject))
            continue;
        // A row number means something only within its own store. Logs with another store skip the
        // marks and are told apart by name alone.
        const bool shared = log.m_store.data() == table;
        if (shared) {
            if (rowSeen[log.m_project])
                continue;
            rowSeen[log.m_project] = true;
        }
        const QString &name = log.projectAt();
        // Needed for shared tables as well, since a log from another store may already have
        // brought the same name. The names come out in order of first appearance.
        if (!seen.contains(name)) {
            seen.insert(name);
            names << name;
        }
    }
    return names;
}

std::optional<QString> WorkLogList::savedTaxTextOf(const QString &project) const
{
    for (const WorkLog &log : *this) {
        // The first log of the project decides, even if it has no saved tax; later logs are not
        // searched for one. The text comes from the record's JSON, not from the number in m_tax.
        if (log.projectName() == project)
            return TolvarJson::optionalText(log.toJson(), "saved_tax");
    }
    return std::nullopt;
}

// Parses each record from its text, so members the reader did not keep in fields are in the result
// too.
JsonList WorkLogList::toJson() const
{
    JsonList out;
    out.reserve(size_t(size()));
    for (const WorkLog &log : *this)
        out.push_back(log.toJson());
    return out;
}

} // namespace tolvar
