#include "resources/records.h"

#include "core/clock.h"
#include "core/row_budget.h"
#include "http/api_error.h"
#include "http/reply_stream.h"
#include "http/validation.h"
#include "resources/list_text.h"
#include "resources/storage_quota.h"
#include "storage/database.h"

#include <QHash>
#include <QStringList>

#include <nlohmann/detail/conversions/to_chars.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <cmath>
#include <string>
#include <unordered_map>

namespace tolvar {

namespace {

FieldShape text(const char *key, bool required = false) { return {key, Kind::Text, required, !required, nullptr, {}}; }
FieldShape textOr(const char *key, const char *fallback, std::vector<QString> allowed = {})
{
    return {key, Kind::Text, false, false, Json(fallback), std::move(allowed)};
}
FieldShape number(const char *key, bool required = false) { return {key, Kind::Number, required, false, Json(0.0), {}}; }
FieldShape date(const char *key, Kind kind, bool required) { return {key, kind, required, !required, nullptr, {}}; }
FieldShape items() { return {"line_items", Kind::Items, false, false, Json::array(), {}}; }

std::vector<FieldShape> lineItemFields()
{
    return {textOr("description", ""), number("hours"), number("rate"), number("amount")};
}

QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::Text: return QStringLiteral("a text");
    case Kind::Address:
        return QStringLiteral("a text: an address line, or the JSON text of an object whose members \"street\", \"postal\","
                              " \"city\" and \"country\" are texts");
    case Kind::Number: return QStringLiteral("a number");
    case Kind::Integer: return QStringLiteral("a whole number");
    case Kind::Boolean: return QStringLiteral("true or false");
    case Kind::Date: return QStringLiteral("an ISO-8601 date (YYYY-MM-DD)");
    case Kind::DateOrDateTime: return QStringLiteral("an ISO-8601 date or date-time");
    case Kind::DateTime: return QStringLiteral("an ISO-8601 date-time");
    case Kind::Items: return QStringLiteral("a list of objects");
    }
    return {};
}

QVariant nullOf(Kind kind)
{
    switch (kind) {
    case Kind::Number: return QVariant(QMetaType::fromType<double>());
    case Kind::Integer: return QVariant(QMetaType::fromType<qint64>());
    case Kind::Boolean: return QVariant(QMetaType::fromType<bool>());
    default: return QVariant(QMetaType::fromType<QString>());
    }
}

// One member's value as a column value; sets its bit in *whole when a number came as an integer.
QVariant columnValue(const FieldShape &field, const Json &value, const QString &name, int bit, qint64 *whole)
{
    auto refuse = [&]() -> ApiError {
        return ApiError::badRequest(QStringLiteral("%1 must be %2").arg(name, kindText(field.kind)));
    };
    switch (field.kind) {
    case Kind::Text:
    case Kind::Address: {
        if (!value.is_string())
            throw refuse();
        const QString textValue = qstr(value);
        if (!isStorableText(textValue))
            throw ApiError::badRequest(QStringLiteral("%1 must not contain NUL characters").arg(name));
        if (field.kind == Kind::Address && !isAddressText(textValue))
            throw refuse();
        if (!isShallowJsonText(textValue))
            throw ApiError::badRequest(QStringLiteral("%1 holds JSON nested too deeply").arg(name));
        if (!field.allowed.empty() && std::find(field.allowed.begin(), field.allowed.end(), textValue) == field.allowed.end()) {
            QStringList allowed;
            for (const QString &option : field.allowed)
                allowed.append(option);
            throw ApiError::badRequest(QStringLiteral("%1 must be one of %2").arg(name, allowed.join(QStringLiteral(", "))));
        }
        return textValue;
    }
    case Kind::Number: {
        if (!value.is_number())
            throw refuse();
        const double real = value.get<double>();
        if (value.is_number_integer() && std::fabs(real) <= 9007199254740992.0)
            *whole |= qint64(1) << bit;
        return real;
    }
    case Kind::Integer: {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw refuse();
        if (!value.is_number_integer())
            throw refuse();
        return qint64(value.get<std::int64_t>());
    }
    case Kind::Boolean:
        if (!value.is_boolean())
            throw refuse();
        return value.get<bool>();
    case Kind::Date:
    case Kind::DateOrDateTime:
    case Kind::DateTime: {
        const DateKind dateKind = field.kind == Kind::Date ? DateKind::Date
            : field.kind == Kind::DateTime                 ? DateKind::DateTime
                                                           : DateKind::DateOrDateTime;
        if (!value.is_string() || !isIsoDate(qstr(value), dateKind))
            throw refuse();
        // Kept exactly as sent: the app's local times carry no zone and must not be shifted.
        return qstr(value);
    }
    case Kind::Items:
        break;
    }
    throw refuse();
}

RowValues validateRow(const std::vector<FieldShape> &fields, const Json &body, const QString &prefix,
                      std::vector<RowValues> *items, const std::vector<FieldShape> &itemFields)
{
    RowValues row;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldShape &field = fields[i];
        const QString name = prefix + QLatin1String(field.key);
        const auto it = body.find(field.key);
        const bool absent = it == body.end() || it->is_null();
        if (field.kind == Kind::Items) {
            if (absent)
                continue;
            if (!it->is_array())
                throw ApiError::badRequest(QStringLiteral("%1 must be %2").arg(name, kindText(Kind::Items)));
            if (it->size() > kMaxLineItems)
                throw ApiError::badRequest(QStringLiteral("%1 may have at most %2 entries").arg(name).arg(kMaxLineItems));
            for (size_t n = 0; n < it->size(); ++n) {
                const Json &element = (*it)[n];
                const QString elementName = QStringLiteral("%1[%2]").arg(name).arg(n);
                if (!element.is_object())
                    throw ApiError::badRequest(QStringLiteral("%1 must be an object").arg(elementName));
                items->push_back(validateRow(itemFields, element, elementName + QLatin1Char('.'), nullptr, {}));
            }
            continue;
        }
        if (absent) {
            if (field.required)
                throw ApiError::badRequest(QStringLiteral("%1 is required").arg(name));
            if (it != body.end() && !field.nullable && !field.fallback.is_null())
                throw ApiError::badRequest(QStringLiteral("%1 must be %2").arg(name, kindText(field.kind)));
            if (field.fallback.is_null())
                row.columns.push_back(nullOf(field.kind));
            else
                row.columns.push_back(columnValue(field, field.fallback, name, int(i), &row.wholeNumbers));
            continue;
        }
        row.columns.push_back(columnValue(field, *it, name, int(i), &row.wholeNumbers));
    }
    return row;
}

std::vector<const FieldShape *> columnsOf(const std::vector<FieldShape> &fields)
{
    std::vector<const FieldShape *> columns;
    for (const FieldShape &field : fields) {
        if (field.kind != Kind::Items)
            columns.push_back(&field);
    }
    return columns;
}

QString columnList(const std::vector<FieldShape> &fields)
{
    QStringList names;
    for (const FieldShape *field : columnsOf(fields))
        names.append(QLatin1String(field->key));
    return names.join(QStringLiteral(", "));
}

// ---- Lists written straight from the rows into the reply, as dumpJson would write them.

// The reply as it is written: a byte array filled through a plain pointer. Each value first
// makes room for its longest form, so writing a byte checks nothing.
class ReplyWriter
{
public:
    explicit ReplyWriter(qsizetype capacity)
    {
        m_out.resize(capacity);
        m_at = m_out.data();
        m_end = m_at + capacity;
    }

    void room(size_t bytes)
    {
        if (size_t(m_end - m_at) < bytes)
            grow(bytes);
    }
    void put(char c) { *m_at++ = c; }
    void put(const char *bytes, size_t size)
    {
        std::memcpy(m_at, bytes, size);
        m_at += size;
    }
    void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
    void put(const QByteArray &bytes) { put(bytes.constData(), size_t(bytes.size())); }
    char *at() { return m_at; }
    void advance(char *to) { m_at = to; }
    qsizetype size() const { return m_at - m_out.constData(); }

    QByteArray take()
    {
        m_out.truncate(m_at - m_out.constData());
        return std::move(m_out);
    }

    // Empty again after take(), with room for `capacity` bytes.
    void restart(qsizetype capacity)
    {
        m_out = QByteArray(capacity, Qt::Uninitialized);
        m_at = m_out.data();
        m_end = m_at + capacity;
    }

private:
    void grow(size_t bytes)
    {
        const qsizetype used = m_at - m_out.constData();
        m_out.resize(std::max(m_out.size() * 2, used + qsizetype(bytes)));
        m_at = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }

    QByteArray m_out;
    char *m_at;
    char *m_end;
};

// Bytes that JSON text must escape.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 0x20; ++c)
        escaped[size_t(c)] = true;
    escaped['"'] = true;
    escaped['\\'] = true;
    return escaped;
}();

// Whether any of eight bytes is a control character, a quote or a backslash.
bool needsEscape(const char *bytes)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    const auto zeroIn = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below = (word - ones * 0x20) & ~word & highs; // a byte under 0x20
    return (below | zeroIn(word ^ (ones * '"')) | zeroIn(word ^ (ones * '\\'))) != 0;
}

void appendText(ReplyWriter &out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out.room(text.size() * 6 + 2);
    out.put('"');
    const char *run = text.data();
    const char *const end = run + text.size();
    for (const char *p = run; p != end; ++p) {
        // Eight plain bytes at a time; a word with anything to escape goes byte by byte.
        while (end - p >= 8 && !needsEscape(p))
            p += 8;
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(*p);
        if (!kEscaped[c])
            continue;
        out.put(run, size_t(p - run));
        run = p + 1;
        switch (c) {
        case '"': out.put("\\\"", 2); break;
        case '\\': out.put("\\\\", 2); break;
        case '\b': out.put("\\b", 2); break;
        case '\t': out.put("\\t", 2); break;
        case '\n': out.put("\\n", 2); break;
        case '\f': out.put("\\f", 2); break;
        case '\r': out.put("\\r", 2); break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.put(escape, 6);
        }
        }
    }
    out.put(run, size_t(end - run));
    out.put('"');
}

void appendInteger(ReplyWriter &out, qint64 value)
{
    out.room(24);
    out.advance(std::to_chars(out.at(), out.at() + 24, value).ptr);
}

void appendReal(ReplyWriter &out, double value)
{
    out.room(64);
    if (!std::isfinite(value)) {
        out.put("null", 4);
        return;
    }
    // Whole amounts (most of them) as integers with ".0", which is what the shortest form
    // gives below 1e15; -0.0 keeps its sign.
    if (value == std::trunc(value) && std::fabs(value) < 1e15 && !(value == 0 && std::signbit(value))) {
        appendInteger(out, qint64(value));
        out.put(".0", 2);
        return;
    }
    char *const first = out.at();
    char *const last = nlohmann::detail::to_chars(first, first + 62, value);
    out.advance(last);
    if (std::none_of(first, last, [](char c) { return c == '.' || c == 'e'; }))
        out.put(".0", 2);
}

// A list as it is written for a reply. Once it is long, what is written goes to the reply
// stream of this thread a piece at a time, so the reply never sits whole in memory; a short list
// stays one body. On a connection's own thread (a read under a row budget) a long list is handed
// to the reader threads instead.
class ListOutput
{
public:
    static constexpr qsizetype kPiece = 512 * 1024;

    explicit ListOutput(ReplyWriter &out) : m_out(out) {}

    // After each record.
    void recordDone()
    {
        if (m_out.size() >= kPiece)
            hand();
    }

    // A kept record text, copied in pieces (a record may carry an image of many megabytes).
    void putText(std::string_view text)
    {
        while (!text.empty()) {
            const size_t size = std::min(text.size(), size_t(kPiece));
            m_out.room(size);
            m_out.put(text.data(), size);
            text.remove_prefix(size);
            if (m_out.size() >= kPiece)
                hand();
        }
    }

    bool streamed() const { return m_streamed; }

    // The end of the list: what is left goes out too once the list has started going out.
    QByteArray finish()
    {
        if (!m_streamed)
            return m_out.take();
        ReplyStream::current()->push(m_out.take());
        return {};
    }

private:
    void hand()
    {
        ReplyStream *stream = ReplyStream::current();
        if (!stream) {
            if (RowBudget::active())
                throw RowBudget::Spent{};
            return; // no connection to stream to: the caller takes the whole text
        }
        stream->push(m_out.take());
        m_out.restart(kPiece + 64 * 1024);
        m_streamed = true;
    }

    ReplyWriter &m_out;
    bool m_streamed = false;
};

// The image member of a record that has one, and the flag that stands in its place when a list
// is asked for without images.
struct ImageMember
{
    const char *key;
    const char *flag;
};

std::optional<ImageMember> imageMemberOf(const RecordShape &shape);

// `"key":` of each field, with the comma before every one but the first.
std::vector<std::string> memberPrefixes(const std::vector<FieldShape> &fields)
{
    std::vector<std::string> prefixes;
    for (const FieldShape &field : fields)
        prefixes.push_back((prefixes.empty() ? "\"" : ",\"") + std::string(field.key) + "\":");
    return prefixes;
}

// The members of one row (the columns from `first`, the whole-numbers mask after them),
// without the braces. `items` is the JSON text of its line items.
void appendMembers(ReplyWriter &out, const std::vector<FieldShape> &fields, const std::vector<std::string> &prefixes,
                   Cursor &row, int first, const QByteArray *items)
{
    int column = first;
    for (const FieldShape &field : fields)
        column += field.kind == Kind::Items ? 0 : 1;
    const qint64 whole = row.integer(column);
    column = first;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldShape &field = fields[i];
        out.room(prefixes[i].size() + 5);
        out.put(prefixes[i]);
        if (field.kind == Kind::Items) {
            if (items) {
                out.room(size_t(items->size()));
                out.put(*items);
            } else {
                out.put("[]", 2);
            }
            continue;
        }
        if (row.isNull(column)) {
            out.put("null", 4);
        } else {
            switch (field.kind) {
            case Kind::Number:
                if (whole & (qint64(1) << i))
                    appendInteger(out, std::llround(row.real(column)));
                else
                    appendReal(out, row.real(column));
                break;
            case Kind::Integer: appendInteger(out, row.integer(column)); break;
            case Kind::Boolean:
                if (row.integer(column) != 0)
                    out.put("true", 4);
                else
                    out.put("false", 5);
                break;
            default: appendText(out, row.text(column)); break;
            }
        }
        ++column;
    }
}

QString orderClause(Sql &sql, const RecordShape &shape)
{
    QString order = shape.orderBy;
    return order.replace(QStringLiteral("{C}"), sql.database().byteOrder());
}

void insertItems(Sql &sql, const RecordShape &shape, const QString &parentId, const std::vector<RowValues> &items)
{
    const auto columns = columnsOf(shape.itemFields);
    QString marks;
    for (size_t i = 0; i < columns.size(); ++i)
        marks += QStringLiteral(", ?");
    const QString statement = QStringLiteral("INSERT INTO %1 (parent_id, position, %2, whole_numbers) VALUES (?, ?%3, ?)")
                                  .arg(shape.itemsTable, columnList(shape.itemFields), marks);
    Query q = sql.query(statement);
    for (size_t position = 0; position < items.size(); ++position) {
        q.bind(parentId).bind(qint64(position));
        for (const QVariant &value : items[position].columns)
            q.bind(value);
        q.bind(items[position].wholeNumbers).exec();
    }
}

// A row about to be stored, read the way the engine will give it back: column 0 is the id, the
// values follow, then the whole-numbers mask.
class ValuesCursor : public Cursor
{
public:
    ValuesCursor(const QString &id, const RowValues &row) : m_id(id), m_row(row) {}

    bool next() override { return false; }
    bool isNull(int column) const override { return column > 0 && size_t(column) <= m_row.columns.size() && value(column).isNull(); }
    std::string_view text(int column) override
    {
        m_text = (column == 0 ? m_id : value(column).toString()).toUtf8();
        return std::string_view(m_text.constData(), size_t(m_text.size()));
    }
    double real(int column) const override
    {
        const double number = value(column).toDouble();
        // Neither engine gives back the sign of a zero (SQLite keeps a whole REAL as an integer).
        return number == 0 ? 0.0 : number;
    }
    qint64 integer(int column) const override
    {
        return size_t(column) == m_row.columns.size() + 1 ? m_row.wholeNumbers : value(column).toLongLong();
    }

private:
    const QVariant &value(int column) const { return m_row.columns[size_t(column - 1)]; }

    const QString &m_id;
    const RowValues &m_row;
    QByteArray m_text;
};

// A record without line items as the list will show it, from the values about to be stored.
QByteArray renderValues(const RecordShape &shape, const QString &id, const RowValues &row)
{
    ReplyWriter out(1024);
    ValuesCursor values(id, row);
    out.room(8);
    out.put("{\"id\":", 6);
    appendText(out, values.text(0));
    out.room(1);
    out.put(',');
    appendMembers(out, shape.fields, memberPrefixes(shape.fields), values, 1, nullptr);
    out.room(1);
    out.put('}');
    return out.take();
}

// Records rendered from their columns, each as the JSON object the app reads, separated by
// commas: all of a user's in list order (`key` is the user's id) or one (`key` is its id). With
// `withoutImage`, the image member is left out and its flag stands in its place.
void appendRendered(ReplyWriter &out, Sql &sql, const RecordShape &shape, bool one, const QString &key,
                    ListOutput *list = nullptr, const ImageMember *withoutImage = nullptr)
{
    // Line items first, as the JSON text of each parent's list.
    std::unordered_map<std::string, QByteArray> items;
    if (!shape.itemsTable.isEmpty()) {
        const std::vector<std::string> prefixes = memberPrefixes(shape.itemFields);
        const QString parents = one ? QStringLiteral("parent_id = ?")
                                    : QStringLiteral("parent_id IN (SELECT id FROM %1 WHERE user_id = ?)").arg(shape.table);
        auto q = sql.cursor(QStringLiteral("SELECT parent_id, %1, whole_numbers FROM %2 WHERE %3 ORDER BY parent_id, position")
                                .arg(columnList(shape.itemFields), shape.itemsTable, parents),
                            {key});
        std::optional<ReplyWriter> list;
        std::string parent;
        auto close = [&] {
            if (list) {
                list->room(1);
                list->put(']');
                items[parent] = list->take();
            }
        };
        while (q->next()) {
            const std::string_view id = q->text(0);
            if (!list || id != parent) {
                close();
                parent = id;
                list.emplace(1024);
                list->put('[');
            } else {
                list->room(1);
                list->put(',');
            }
            list->room(1);
            list->put('{');
            appendMembers(*list, shape.itemFields, prefixes, *q, 1, nullptr);
            list->room(1);
            list->put('}');
        }
        close();
    }
    std::vector<FieldShape> fields = shape.fields;
    QString columns = columnList(shape.fields);
    if (withoutImage) {
        QStringList names;
        for (FieldShape &field : fields) {
            if (field.kind == Kind::Items)
                continue;
            if (qstrcmp(field.key, withoutImage->key) != 0) {
                names.append(QLatin1String(field.key));
                continue;
            }
            // Only whether the image is there; on PostgreSQL its stored length says so unread.
            names.append((sql.database().isPostgres() ? QStringLiteral("CASE WHEN octet_length(%1) > 0 THEN 1 ELSE 0 END")
                                                      : QStringLiteral("CASE WHEN %1 <> '' THEN 1 ELSE 0 END"))
                             .arg(QLatin1String(field.key)));
            field = FieldShape{withoutImage->flag, Kind::Boolean, false, false, Json(false), {}};
        }
        columns = names.join(QStringLiteral(", "));
    }
    const std::vector<std::string> prefixes = memberPrefixes(fields);
    auto q = sql.cursor(QStringLiteral("SELECT id, %1, whole_numbers FROM %2 WHERE %3 ORDER BY %4")
                            .arg(columns, shape.table,
                                 one ? QStringLiteral("id = ?") : QStringLiteral("user_id = ?"), orderClause(sql, shape)),
                        {key});
    bool comma = false;
    while (q->next()) {
        out.room(16);
        if (comma)
            out.put(',');
        comma = true;
        out.put("{\"id\":", 6);
        const std::string_view id = q->text(0);
        appendText(out, id);
        out.room(1);
        out.put(',');
        const auto found = items.empty() ? items.end() : items.find(std::string(id));
        appendMembers(out, fields, prefixes, *q, 1, found == items.end() ? nullptr : &found->second);
        out.room(1);
        out.put('}');
        if (list)
            list->recordDone();
    }
}

std::optional<ImageMember> imageMemberOf(const RecordShape &shape)
{
    if (&shape == &clientShape())
        return ImageMember{"logo", "has_logo"};
    if (&shape == &expenseShape())
        return ImageMember{"receipt_url", "has_receipt"};
    return std::nullopt;
}

} // namespace

const RecordShape &workLogShape()
{
    static const RecordShape shape{
        QStringLiteral("work-logs"),
        QStringLiteral("work_logs"),
        {text("project_name", true), date("start_time", Kind::DateTime, true), date("end_time", Kind::DateTime, true),
         number("hourly_rate"), number("daily_flat_rate"), {"break_minutes", Kind::Integer, false, false, Json(0), {}},
         {"include_break", Kind::Boolean, false, false, Json(false), {}}, number("saved_tax")},
        QStringLiteral("start_time{C} DESC, created_at DESC, id{C}"),
        nullptr, {}, {}, {}};
    return shape;
}

const RecordShape &clientShape()
{
    static const RecordShape shape{
        QStringLiteral("clients"),
        QStringLiteral("clients"),
        {text("name", true), text("email"), {"address", Kind::Address, false, true, nullptr, {}}, text("phone"),
         text("website"), text("logo")},
        QStringLiteral("name_key{C}, name{C}, created_at, id{C}"),
        "name", QStringLiteral("name_key"), {}, {}};
    return shape;
}

const RecordShape &expenseShape()
{
    static const RecordShape shape{
        QStringLiteral("expenses"),
        QStringLiteral("expenses"),
        {text("description", true), textOr("category", "Other"), number("amount", true), number("tax_percent"),
         date("expense_date", Kind::DateOrDateTime, true), text("receipt_url")},
        QStringLiteral("expense_date{C} DESC, created_at DESC, id{C}"),
        nullptr, {}, {}, {}};
    return shape;
}

const RecordShape &invoiceShape()
{
    static const RecordShape shape{
        QStringLiteral("invoices"),
        QStringLiteral("invoices"),
        {text("invoice_number", true), text("client_name", true), text("client_email"), text("client_address"),
         date("issue_date", Kind::DateOrDateTime, true), date("due_date", Kind::DateOrDateTime, false),
         textOr("status", "Draft", {QStringLiteral("Draft"), QStringLiteral("Sent"), QStringLiteral("Paid")}), items(),
         number("tax_percent"), number("total_amount"), text("notes")},
        QStringLiteral("issue_date{C} DESC, created_at DESC, id{C}"),
        nullptr, {}, QStringLiteral("invoice_items"), lineItemFields()};
    return shape;
}

const RecordShape &estimateShape()
{
    static const RecordShape shape{
        QStringLiteral("estimates"),
        QStringLiteral("estimates"),
        {text("estimate_number", true), text("client_name", true), text("client_email"), text("client_address"),
         date("issue_date", Kind::DateOrDateTime, true), textOr("status", "Draft"), items(), number("tax_percent"),
         number("total_amount"), text("notes")},
        QStringLiteral("issue_date{C} DESC, created_at DESC, id{C}"),
        nullptr, {}, QStringLiteral("estimate_items"), lineItemFields()};
    return shape;
}

const std::vector<const RecordShape *> &recordShapes()
{
    static const std::vector<const RecordShape *> shapes{&workLogShape(), &clientShape(), &expenseShape(), &invoiceShape(),
                                                         &estimateShape()};
    return shapes;
}

ValidRecord validateRecord(const RecordShape &shape, const Json &body)
{
    ValidRecord record;
    record.row = validateRow(shape.fields, body, QString(), &record.items, shape.itemFields);
    return record;
}

namespace records {

bool hasImages(const RecordShape &shape) { return imageMemberOf(shape).has_value(); }

ListJson listJson(Sql &sql, const RecordShape &shape, const QString &userId, bool withoutImages)
{
    ReplyWriter out(64 * 1024);
    ListOutput list(out);
    out.put('[');
    const std::optional<ImageMember> image = withoutImages ? imageMemberOf(shape) : std::nullopt;
    const bool postgres = sql.database().isPostgres();
    // PostgreSQL hands the rows over one at a time, and another statement in between would drop
    // the rest: whether a record lacks its text is asked first.
    bool rendered = image.has_value();
    if (!rendered && postgres) {
        Query missing = sql.query(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE user_id = ? AND reply_json IS NULL)").arg(shape.table));
        missing.bind(userId).exec();
        rendered = missing.next() && missing.boolean(0);
    }
    if (rendered) {
        // From the columns, which hold what the kept texts are written from.
        appendRendered(out, sql, shape, false, userId, &list, image ? &*image : nullptr);
    } else {
        auto q = sql.cursor(QStringLiteral("SELECT id, reply_json FROM %1 WHERE user_id = ? ORDER BY %2")
                                .arg(shape.table, orderClause(sql, shape)),
                            {userId});
        bool comma = false;
        while (q->next()) {
            out.room(1);
            if (comma)
                out.put(',');
            comma = true;
            if (q->isNull(1)) {
                if (postgres) // not within the read's snapshot
                    throw DbError(QStringLiteral("A record of the list lost its text while the list was read"));
                // A record without its text (kept before it was, or put in by hand): from its
                // columns; the clean-up keeps the missing texts soon after.
                const std::string_view id = q->text(0);
                appendRendered(out, sql, shape, true, QString::fromUtf8(id.data(), qsizetype(id.size())));
            } else {
                list.putText(q->text(1));
            }
            list.recordDone();
        }
    }
    out.room(1);
    out.put(']');
    ListJson result;
    result.streamed = list.streamed();
    result.body = list.finish();
    return result;
}

namespace {


QByteArray render(Sql &sql, const RecordShape &shape, const QString &id)
{
    ReplyWriter out(1024);
    appendRendered(out, sql, shape, true, id);
    return out.take();
}

// A write's text counts toward the user's stored bytes with its size (`counted`); the clean-up
// keeps the size counted before.
void storeReply(Sql &sql, const RecordShape &shape, const QString &id, const QByteArray &text, const QString &condition,
                bool counted = false)
{
    Query q = sql.query(QStringLiteral("UPDATE %1 SET reply_json = ?, reply_origin = ?%2 WHERE id = ?%3")
                            .arg(shape.table, counted ? QStringLiteral(", stored_bytes = ?") : QString(), condition));
    q.bind(QString::fromUtf8(text)).bind(kWrittenNow);
    if (counted)
        q.bind(qint64(text.size()));
    q.bind(id).exec();
}

} // namespace

QByteArray keepReply(Sql &sql, const RecordShape &shape, const QString &id)
{
    QByteArray text = render(sql, shape, id);
    storeReply(sql, shape, id, text, QString(), true);
    return text;
}

qint64 keepMissingReplies(Database &database)
{
    constexpr int kBatch = 200; // one short write each
    qint64 kept = 0;
    for (const RecordShape *shape : recordShapes()) {
        QString after; // ids in order: each batch starts after the last one's
        for (;;) {
            struct Row
            {
                QString id;
                std::optional<QByteArray> text;
            };
            const auto [seen, written] = database.write([&](Sql &sql) {
                std::vector<Row> rows;
                {
                    // PostgreSQL: the batch stays locked, so a change made meanwhile (by the user or by
                    // hand) waits instead of slipping between reading the columns and writing the text.
                    const bool first = after.isEmpty();
                    auto q = sql.cursor(QStringLiteral("SELECT id, reply_json FROM %1 WHERE (reply_json IS NULL OR reply_origin = %2)"
                                                       "%3 ORDER BY id LIMIT %4%5")
                                            .arg(shape->table)
                                            .arg(kUnchecked)
                                            .arg(first ? QString() : QStringLiteral(" AND id > ?"))
                                            .arg(kBatch)
                                            .arg(sql.database().isPostgres() ? QStringLiteral(" FOR UPDATE") : QString()),
                                        first ? QVariantList() : QVariantList{after});
                    while (q->next()) {
                        const std::string_view id = q->text(0);
                        Row row{QString::fromUtf8(id.data(), qsizetype(id.size())), std::nullopt};
                        if (!q->isNull(1)) {
                            const std::string_view text = q->text(1);
                            row.text = QByteArray(text.data(), qsizetype(text.size()));
                        }
                        rows.push_back(std::move(row));
                    }
                }
                if (!rows.empty())
                    after = rows.back().id;
                int written = 0;
                for (const Row &row : rows) {
                    const QByteArray text = render(sql, *shape, row.id);
                    if (row.text && *row.text == text) {
                        sql.query(QStringLiteral("UPDATE %1 SET reply_origin = ? WHERE id = ? AND reply_origin = %2"
                                                 " AND reply_json IS NOT NULL")
                                      .arg(shape->table)
                                      .arg(kUnchecked))
                            .bind(kWrittenNow)
                            .bind(row.id)
                            .exec();
                        continue;
                    }
                    storeReply(sql, *shape, row.id, text,
                               QStringLiteral(" AND (reply_json IS NULL OR reply_origin = %1)").arg(kUnchecked));
                    ++written;
                }
                return std::pair{int(rows.size()), written};
            });
            kept += written;
            if (seen < kBatch)
                break;
        }
    }
    return kept;
}

std::optional<QByteArray> find(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id)
{
    auto q = sql.cursor(QStringLiteral("SELECT reply_json FROM %1 WHERE id = ? AND user_id = ?").arg(shape.table), {id, userId});
    if (!q->next())
        return std::nullopt;
    if (!q->isNull(0)) {
        const std::string_view text = q->text(0);
        return QByteArray(text.data(), qsizetype(text.size()));
    }
    return render(sql, shape, id);
}

namespace {

std::optional<QString> sortKey(const RecordShape &shape, const ValidRecord &record)
{
    if (!shape.sortKeyOf)
        return std::nullopt;
    const auto columns = columnsOf(shape.fields);
    for (size_t i = 0; i < columns.size(); ++i) {
        if (qstrcmp(columns[i]->key, shape.sortKeyOf) == 0)
            return record.row.columns[i].toString().toCaseFolded();
    }
    return QString();
}


QByteArray insertRow(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id, const ValidRecord &record)
{
    const std::optional<QString> key = sortKey(shape, record);
    QString marks;
    for (size_t i = 0; i < record.row.columns.size(); ++i)
        marks += QStringLiteral(", ?");
    const QString extraColumn = key ? QStringLiteral(", ") + shape.sortKeyColumn : QString();
    // Without line items the text is known before the row is stored: one statement.
    const bool items = !shape.itemsTable.isEmpty();
    const QByteArray text = items ? QByteArray() : renderValues(shape, id, record.row);
    Query q = sql.query(QStringLiteral("INSERT INTO %1 (id, user_id, %2%3, whole_numbers, created_at, updated_at, reply_json,"
                                       " reply_origin, stored_bytes) VALUES (?, ?%4%5, ?, ?, ?, ?, ?, ?)")
                            .arg(shape.table, columnList(shape.fields), extraColumn, marks,
                                 key ? QStringLiteral(", ?") : QString()));
    q.bind(id).bind(userId);
    for (const QVariant &value : record.row.columns)
        q.bind(value);
    if (key)
        q.bind(*key);
    const qint64 now = nowMs();
    q.bind(record.row.wholeNumbers).bind(now).bind(now);
    if (items)
        q.bind(QVariant(QMetaType::fromType<QString>())).bind(kKeptByServer).bindNullInteger(); // the text follows the items
    else
        q.bind(QString::fromUtf8(text)).bind(kWrittenNow).bind(qint64(text.size()));
    q.exec();
    if (!items)
        return text;
    insertItems(sql, shape, id, record.items);
    return keepReply(sql, shape, id);
}

std::optional<QByteArray> updateRow(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id,
                                    const ValidRecord &record)
{
    const std::optional<QString> key = sortKey(shape, record);
    QStringList assignments;
    for (const FieldShape *field : columnsOf(shape.fields))
        assignments.append(QLatin1String(field->key) + QStringLiteral(" = ?"));
    if (key)
        assignments.append(shape.sortKeyColumn + QStringLiteral(" = ?"));
    assignments.append(QStringLiteral("whole_numbers = ?"));
    assignments.append(QStringLiteral("updated_at = ?"));
    Query q = sql.query(QStringLiteral("UPDATE %1 SET %2 WHERE id = ? AND user_id = ?")
                            .arg(shape.table, assignments.join(QStringLiteral(", "))));
    for (const QVariant &value : record.row.columns)
        q.bind(value);
    if (key)
        q.bind(*key);
    q.bind(record.row.wholeNumbers).bind(nowMs()).bind(id).bind(userId).exec();
    if (q.rowsAffected() != 1)
        return std::nullopt;
    if (!shape.itemsTable.isEmpty()) {
        sql.query(QStringLiteral("DELETE FROM %1 WHERE parent_id = ?").arg(shape.itemsTable)).bind(id).exec();
        insertItems(sql, shape, id, record.items);
    }
    return keepReply(sql, shape, id);
}

bool removeRow(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id)
{
    if (!shape.itemsTable.isEmpty())
        sql.query(QStringLiteral("DELETE FROM %1 WHERE parent_id IN (SELECT id FROM %2 WHERE id = ? AND user_id = ?)")
                      .arg(shape.itemsTable, shape.table))
            .bind(id)
            .bind(userId)
            .exec();
    Query q = sql.query(QStringLiteral("DELETE FROM %1 WHERE id = ? AND user_id = ?").arg(shape.table));
    q.bind(id).bind(userId).exec();
    return q.rowsAffected() == 1;
}

} // namespace

QByteArray insert(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id, const ValidRecord &record,
                  qint64 quota)
{
    QByteArray text = insertRow(sql, shape, userId, id, record);
    storage::charge(sql, userId, text.size(), quota);
    return text;
}

std::optional<QByteArray> update(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id,
                                 const ValidRecord &record, qint64 quota)
{
    const qint64 before = storage::countedBytes(sql, shape.table, QStringLiteral("id"), id, userId);
    std::optional<QByteArray> text = updateRow(sql, shape, userId, id, record);
    if (text)
        storage::charge(sql, userId, text->size() - before, quota);
    return text;
}

bool remove(Sql &sql, const RecordShape &shape, const QString &userId, const QString &id)
{
    const qint64 before = storage::countedBytes(sql, shape.table, QStringLiteral("id"), id, userId);
    if (!removeRow(sql, shape, userId, id))
        return false;
    storage::charge(sql, userId, -before, 0);
    return true;
}

std::optional<QByteArray> markInvoicePaid(Sql &sql, const QString &userId, const QString &id, qint64 quota)
{
    const RecordShape &shape = invoiceShape();
    const qint64 before = storage::countedBytes(sql, shape.table, QStringLiteral("id"), id, userId);
    Query q = sql.query(QStringLiteral("UPDATE invoices SET status = ?, updated_at = ? WHERE id = ? AND user_id = ?"));
    q.bind(QStringLiteral("Paid")).bind(nowMs()).bind(id).bind(userId).exec();
    if (q.rowsAffected() != 1)
        return std::nullopt;
    QByteArray text = keepReply(sql, shape, id);
    storage::charge(sql, userId, text.size() - before, quota);
    return text;
}

} // namespace records
} // namespace tolvar
