#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// Records kept "as received" keep every member in the backend's order.
using Json = nlohmann::ordered_json;
using JsonList = std::vector<Json>;

namespace TolvarJson {

inline std::string toStd(const QString &text) { return text.toStdString(); }
inline QString fromStd(const std::string &text) { return QString::fromStdString(text); }

// A QString as a JSON text value; absent as JSON null.
Json text(const QString &value);
Json text(const std::optional<QString> &value);

// Compact JSON text (UTF-8). Invalid UTF-8 in strings is replaced, never thrown on.
QByteArray dump(const Json &value);

// How deep arrays and objects may nest in a value read from outside. A value nested deeper
// reads as null: every later copy, comparison and dump of a value recurses once per level, and
// a record nested a few hundred thousand levels deep would overflow the stack.
inline constexpr int maxDepth = 64;

// Parses JSON text without recursing, whatever its depth: arrays and objects nested deeper
// than maxDepth read as null, and a number too large for a double reads as null (the general
// grammar refuses it, which would fail a whole list for one member). Throws FormatError when
// the text is not valid JSON.
Json parse(const QByteArray &utf8);
Json parse(std::string_view utf8);
inline Json parse(const char *utf8) { return parse(std::string_view(utf8)); }
// The same, without throwing: none when the text is not valid JSON. `cut` (when given) is
// set when something nested too deep was read as null.
std::optional<Json> tryParse(std::string_view utf8, bool *cut = nullptr);

// The "text form" of a value: a text as it is, a number as written in JSON
// (21, 21.0, 19.5), true/false, "null" for null, compact JSON for arrays and objects.
QString textForm(const Json &value);

// True when the key is missing or holds null.
bool isAbsent(const Json &object, const char *key);

// Member lookup that tolerates non-objects; nullptr when absent.
const Json *member(const Json &object, const char *key);

// Text form of a member, or the fallback when it is absent.
QString textOr(const Json &object, const char *key, const QString &fallback = {});
std::optional<QString> optionalText(const Json &object, const char *key);

// A JSON number as a double / a whole JSON number as an integer (a real is truncated toward
// zero) / a JSON boolean; none for an absent member or any other value.
std::optional<double> number(const Json &object, const char *key);
std::optional<qint64> integer(const Json &object, const char *key);
std::optional<bool> flag(const Json &object, const char *key);

} // namespace TolvarJson

} // namespace tolvar
