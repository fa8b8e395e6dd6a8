/*
 * Turns JSON text into ordered values and reads single members out of them. parse and tryParse
 * both go through read(), which lets the library's event reader drive BoundedBuilder. If a number
 * too large for a double stops that reader, the text is patched and read a second time. The member
 * readers rest on member(), so a missing key, a null and a non-object come out alike, as none or
 * as the fallback.
 */
#include "core/backend/json.h"

#include "core/backend/api_exception.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>

namespace tolvar {

namespace {

// Builds the value from the reader's events, one open array or object per frame, so depth
// costs heap, not stack. What opens below maxDepth is skipped as a whole and stored as null.
class BoundedBuilder
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit BoundedBuilder(Json &root) : m_root(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(number_integer_t value) { return put(value); }
    bool number_unsigned(number_unsigned_t value) { return put(value); }
    bool number_float(number_float_t value, const string_t &) { return put(value); }
    bool string(string_t &value) { return put(std::move(value)); }
    bool binary(binary_t &value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t &key)
    {
        // Names inside a skipped part are dropped. m_key must go on holding the name of the
        // skipped container itself, because close() stores the null under it.
        if (m_skipping == 0)
            m_key = std::move(key);
        return true;
    }

    template<class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &error)
    {
        // The id is kept beside the message because read() uses it to tell an overflowing number,
        // which it can repair, from broken text. Returning false stops the reader.
        m_errorId = error.id;
        m_error = error.what();
        return false;
    }

    bool cut() const { return m_cut; }
    int errorId() const { return m_errorId; }
    const std::string &error() const { return m_error; }

private:
    struct Frame
    {
        // Points into the storage of the parent container. This holds because values are added to
        // the innermost open container only: while a child is open its parent does not grow, so
        // the parent's vector cannot reallocate under the pointer.
        Json *container;
        // Member name to position, made once an object is large enough that looking a name
        // up member by member would make reading it quadratic.
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };
    static constexpr std::size_t kIndexFrom = 32;

    bool put(Json value)
    {
        if (m_skipping == 0)
            place(std::move(value));
        return true;
    }

    Json *place(Json value)
    {
        if (m_frames.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Frame &frame = m_frames.back();
        Json &parent = *frame.container;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // The ordered object is a vector of members underneath; placing a new member at its
        // end is what inserting does, without the search.
        Json::object_t::Container &members = parent.get_ref<Json::object_t &>();
        // The 33rd member is the first to find 32 in place. The index is then filled from the
        // members already there, and the emplace below keeps it up for later ones.
        if (!frame.index && members.size() >= kIndexFrom) {
            frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = 0; i < members.size(); ++i)
                frame.index->emplace(members[i].first, i);
        }
        if (frame.index) {
            // A repeated name keeps its first place and takes the last value, as the general
            // reader does.
            const auto [it, added] = frame.index->emplace(m_key, members.size());
            if (!added) {
                members[it->second].second = std::move(value);
                return &members[it->second].second;
            }
            // The index has taken its own copy of the name, so the key can be moved here. The
            // position it stored is the size before this append, which is where the new member
            // lands.
            members.emplace_back(std::move(m_key), std::move(value));
            return &members.back().second;
        }
        Json &slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }

    bool open(Json container)
    {
        // With 64 frames open, the 65th level is the first to be skipped. Containers within it are
        // counted too, so that close() can tell the end of the skipped part from the end of
        // something inside it.
        if (m_skipping > 0 || m_frames.size() >= std::size_t(TolvarJson::maxDepth)) {
            ++m_skipping;
            m_cut = true;
            return true;
        }
        // The empty container goes into its parent first and is filled there, so a finished
        // subtree is not moved up level by level.
        Json *placed = place(std::move(container));
        m_frames.push_back({placed, nullptr});
        return true;
    }

    bool close()
    {
        if (m_skipping > 0) {
            // The null goes in when the outermost skipped container ends. No frame was pushed for
            // the skipped levels, so none is popped.
            if (--m_skipping == 0)
                place(nullptr);
            return true;
        }
        m_frames.pop_back();
        return true;
    }

    Json &m_root;
    std::vector<Frame> m_frames;
    std::string m_key;
    std::size_t m_skipping = 0;
    bool m_cut = false;
    int m_errorId = 0;
    std::string m_error;
};

constexpr int kNumberOverflow = 406; // the general reader's id for a number beyond a double

bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// True for a JSON number whose value lies beyond a double (an underflow reads as 0 and stays).
bool overflowsDouble(std::string_view token)
{
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc::result_out_of_range)
        return false;
    // The power of ten of the first significant digit decides between too large and too small.
    std::size_t i = token.starts_with('-') ? 1 : 0;
    // The power of ten of the first non-zero digit: 1234 gives 3 and 0.0012 gives -3. With the
    // exponent added, 1e400 gives 400 and overflows, while 0.001e-400 gives -403 and does not.
    long long lead = 0;
    bool significant = false;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        if (significant)
            ++lead;
        else if (token[i] != '0')
            significant = true;
    }
    if (i < token.size() && token[i] == '.') {
        for (++i; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
            if (!significant) {
                --lead;
                if (token[i] != '0')
                    significant = true;
            }
        }
    }
    // Capped while it is read, so that a very long run of exponent digits cannot overflow the
    // arithmetic.
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negative = i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '-' || token[i] == '+'))
            ++i;
        for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i)
            exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000LL);
        if (negative)
            exponent = -exponent;
    }
    return significant && lead + exponent > 0;
}

// The text with every number that overflows a double written as null (padded with spaces, so
// positions stay). Strings are passed over as they stand.
std::string withoutOverflowingNumbers(std::string_view text)
{
    std::string out(text);
    std::size_t i = 0;
    while (i < out.size()) {
        const char c = out[i];
        if (c == '"') {
            ++i;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. Text that breaks off after a backslash can push i past the end, which the
            // loop conditions allow for.
            while (i < out.size() && out[i] != '"')
                i += out[i] == '\\' ? 2 : 1;
            ++i;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < out.size() && isNumberChar(out[end]))
                ++end;
            if (overflowsDouble(std::string_view(out.data() + i, end - i)) && end - i >= 4) {
                // The sign goes with its number: -1e400 becomes null and two spaces.
                out.replace(i, 4, "null");
                std::fill(out.begin() + qsizetype(i + 4), out.begin() + qsizetype(end), ' ');
            }
            i = end;
            continue;
        }
        ++i;
    }
    return out;
}

struct ReadResult
{
    std::optional<Json> value;
    bool cut = false;
    std::string error;
};

ReadResult read(std::string_view text)
{
    // Declared outside the loop because `text` is a view into it during the second pass.
    std::string patched;
    // The first pass reads the text as it came, so the copy is made only after an overflow. Root
    // and builder are new in each pass, and nothing of a read that broke off is left in the
    // result.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Json root;
        BoundedBuilder builder(root);
        const bool ok = Json::sax_parse(text.begin(), text.end(), &builder);
        if (ok)
            return {std::move(root), builder.cut(), {}};
        if (builder.errorId() != kNumberOverflow || attempt > 0)
            return {std::nullopt, false, builder.error()};
        patched = withoutOverflowingNumbers(text);
        text = patched;
    }
    return {};
}

} // namespace

namespace TolvarJson {

Json text(const QString &value) { return Json(value.toStdString()); }

Json text(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

QByteArray dump(const Json &value)
{
    const std::string out = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(out.data(), qsizetype(out.size()));
}

Json parse(const QByteArray &utf8) { return parse(std::string_view(utf8.constData(), size_t(utf8.size()))); }

Json parse(std::string_view utf8)
{
    ReadResult result = read(utf8);
    if (!result.value)
        throw FormatError(QStringLiteral("The reply is not valid JSON: %1").arg(QString::fromStdString(result.error)));
    return std::move(*result.value);
}

std::optional<Json> tryParse(std::string_view utf8, bool *cut)
{
    ReadResult result = read(utf8);
    // Written on failure too, as false, so the caller's variable does not keep an old value.
    if (cut)
        *cut = result.cut;
    return std::move(result.value);
}

QString textForm(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The pointer refers into `object`, so it must not be used once that value is changed or gone.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool isAbsent(const Json &object, const char *key) { return member(object, key) == nullptr; }

QString textOr(const Json &object, const char *key, const QString &fallback)
{
    const Json *value = member(object, key);
    return value ? textForm(*value) : fallback;
}

std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    return textForm(*value);
}

std::optional<double> number(const Json &object, const char *key)
{
    // An integer converts, 21 to 21.0, but the text "21" gives none; textOr accepts both.
    const Json *value = member(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

std::optional<qint64> integer(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (value->is_number_float()) {
        // 19.9 gives 19 and -19.9 gives -19. The limit of 9e18 lies below 2^63, about 9.22e18, so
        // the cast stays in range.
        const double d = std::trunc(value->get<double>());
        if (!std::isfinite(d) || std::fabs(d) > 9e18)
            return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}

std::optional<bool> flag(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

} // namespace TolvarJson

} // namespace tolvar
