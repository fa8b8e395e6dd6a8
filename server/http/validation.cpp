/*
 * Checks request bodies and single text values. A JSON body passes its label, nesting and parse
 * checks in that order, and the resulting object is then read member by member through
 * FieldReader, which turns a bad member into a 400. The remaining checks are plain predicates that
 * answer true or false and leave the refusal to their caller. Bodies and stored texts that are
 * themselves JSON share one nesting limit.
 */
#include "http/validation.h"

#include "http/api_error.h"

#include <QDate>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <string_view>

namespace tolvar {

namespace {

// Counts containers open at once, the outermost included: 32 nested arrays pass, the 33rd opening
// bracket is refused.
constexpr int kMaxDepth = 32;

// nlohmann's parser copes with depth, but destroying and walking very deep values recurses;
// refuse them before parsing.
bool nestingWithin(const QByteArray &text, int limit)
{
    // Only depth is judged here, not whether the text is JSON or its brackets pair up. Going byte
    // by byte is enough because UTF-8 never uses ASCII bytes inside a longer character.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside a string do not nest. The character after a backslash is skipped, so an
        // escaped quote does not end the string early.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[') {
            if (++depth > limit)
                return false;
        } else if (c == '}' || c == ']')
            --depth;
    }
    return true;
}

} // namespace

bool isJsonContentType(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray media = parts.value(0).trimmed().toLower();
    if (media != "application/json" && !(media.startsWith("application/") && media.endsWith("+json")))
        return false;
    // Parameters other than charset are ignored.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed().toLower();
        if (parameter.startsWith("charset=")) {
            // Drops the 8 characters of "charset=", then one pair of quotes; the size check keeps
            // a lone quote from counting as both ends.
            QByteArray charset = parameter.mid(8);
            if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
                charset = charset.mid(1, charset.size() - 2);
            if (charset != "utf-8" && charset != "utf8")
                return false;
        }
    }
    return true;
}

Json jsonObjectBody(const Request &request)
{
    if (request.body.isEmpty())
        throw ApiError::badRequest(QStringLiteral("The request needs a JSON object as its body"));
    if (!isJsonContentType(request.header("Content-Type")))
        throw ApiError(415, QStringLiteral("The body must be JSON (Content-Type: application/json)"));
    if (!nestingWithin(request.body, kMaxDepth))
        throw ApiError::badRequest(QStringLiteral("The JSON body is nested too deeply"));
    // The final false makes the parser return a discarded value for bad input instead of throwing,
    // so callers see an ApiError and no parser exception.
    Json parsed = Json::parse(request.body.constData(), request.body.constData() + request.body.size(), nullptr,
                              false);
    if (parsed.is_discarded())
        throw ApiError::badRequest(QStringLiteral("The body is not valid JSON"));
    if (!parsed.is_object())
        throw ApiError::badRequest(QStringLiteral("The body must be a JSON object"));
    return parsed;
}

bool isIsoDate(const QString &text, DateKind kind)
{
    static const QRegularExpression date(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    static const QRegularExpression dateTime(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.\\d{1,9})?)?(Z|[+-](\\d{2})(?::?(\\d{2}))?)?$"));

    // QDate knows month lengths and leap years: 2024-02-29 passes, 2025-02-29 does not, and
    // neither does year 0000.
    auto validDate = [](const QRegularExpressionMatch &m) {
        return QDate::isValid(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    };
    if (kind != DateKind::DateTime) {
        const QRegularExpressionMatch m = date.match(text);
        // A text shaped like a date is settled here. For DateOrDateTime only a text of another
        // shape goes on to the date-time pattern.
        if (m.hasMatch())
            return validDate(m);
        if (kind == DateKind::Date)
            return false;
    }
    // Groups 4 to 6 are hour, minute and second, 8 and 9 the offset's hours and minutes. In
    // "2025-03-07T14:05+0530" group 6 is not captured, 8 is "05" and 9 is "30"; with Z neither 8
    // nor 9 is captured.
    const QRegularExpressionMatch m = dateTime.match(text);
    if (!m.hasMatch() || !validDate(m))
        return false;
    if (m.captured(4).toInt() > 23 || m.captured(5).toInt() > 59)
        return false;
    // Second 60 is refused, so a leap second does not pass.
    if (m.hasCaptured(6) && m.captured(6).toInt() > 59)
        return false;
    if (m.hasCaptured(8) && m.captured(8).toInt() > 23)
        return false;
    if (m.hasCaptured(9) && m.captured(9).toInt() > 59)
        return false;
    return true;
}

bool isPlausibleEmail(const QString &text)
{
    if (text.size() < 3 || text.size() > 254)
        return false;
    static const QRegularExpression shape(QStringLiteral("^[^\\s@<>()\\[\\],;:\"\\\\]{1,64}@[^\\s@<>()\\[\\],;:\"\\\\]+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    if (!shape.match(text).hasMatch())
        return false;
    // The pattern lets invisible format characters such as a zero-width space through, and they
    // would make two different addresses look the same.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    // The pattern allows exactly one @, so this is the whole domain. It needs no dot:
    // "a@localhost" passes.
    const QString domain = text.section(QLatin1Char('@'), 1);
    return !domain.startsWith(QLatin1Char('.')) && !domain.endsWith(QLatin1Char('.'))
        && !domain.contains(QStringLiteral(".."));
}

QString emailKey(const QString &email) { return email.toCaseFolded(); }

bool isStorableText(const QString &text) { return !text.contains(QChar(u'\0')); }

bool isShallowJsonText(const QString &text)
{
    // Only the first non-blank character decides. An empty or all-blank text is not JSON and
    // passes.
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        if (c != QLatin1Char('{') && c != QLatin1Char('['))
            return true;
        return nestingWithin(text.toUtf8(), kMaxDepth);
    }
    return true;
}

bool isAddressText(const QString &text)
{
    // The app tells the two forms apart by the first character alone, blanks included.
    if (!text.startsWith(QLatin1Char('{')))
        return true;
    const QByteArray utf8 = text.toUtf8();
    if (!nestingWithin(utf8, kMaxDepth))
        return false;
    const Json parsed = Json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
    if (!parsed.is_object())
        return false;
    static const std::array<std::string_view, 4> parts = {"street", "postal", "city", "country"};
    // Members may be missing, so "{}" passes, but a null or a number as a value does not.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (!it.value().is_string() || std::find(parts.begin(), parts.end(), it.key()) == parts.end())
            return false;
    }
    return true;
}

// Counts UTF-32 units, so an emoji that takes two QChars counts as one character.
int passwordLength(const QString &password) { return int(password.toUcs4().size()); }

// The pointer leads into the object the reader refers to, so that object must outlive both. A
// member that is present but null gives a pointer to a JSON null, not nullptr.
const Json *FieldReader::find(const char *key) const
{
    const auto it = m_object.find(key);
    return it == m_object.end() ? nullptr : &*it;
}

// Null counts as missing, while an empty text is accepted.
QString FieldReader::requiredText(const char *key) const
{
    const Json *value = find(key);
    if (!value || value->is_null())
        throw ApiError::badRequest(QStringLiteral("%1 is required").arg(QLatin1String(key)));
    if (!value->is_string())
        throw ApiError::badRequest(QStringLiteral("%1 must be a text").arg(QLatin1String(key)));
    const QString text = qstr(*value);
    if (!isStorableText(text))
        throw ApiError::badRequest(QStringLiteral("%1 must not contain NUL characters").arg(QLatin1String(key)));
    return text;
}

std::optional<QString> FieldReader::optionalText(const char *key) const
{
    const Json *value = find(key);
    if (!value || value->is_null())
        return std::nullopt;
    // A value that is present gets the full checks, so a number here is still a 400 and not
    // "none".
    return requiredText(key);
}

} // namespace tolvar
