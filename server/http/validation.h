#pragma once

#include "core/json.h"
#include "http/request.h"

#include <QString>

namespace tolvar {

// The body as a JSON object: 415 when it is not labelled JSON, 400 when it is missing,
// malformed, nested absurdly deep or not an object.
Json jsonObjectBody(const Request &request);

// Whether a Content-Type value names JSON (application/json or a +json type, UTF-8 or no charset).
bool isJsonContentType(const QByteArray &contentType);

enum class DateKind { Date, DateTime, DateOrDateTime };

// ISO-8601 calendar dates ("2025-03-07") and date-times ("2025-03-07T14:05:09.123", optionally
// with Z or an offset); the values must exist on the calendar and the clock.
bool isIsoDate(const QString &text, DateKind kind);

// A plain mailbox address: something@somewhere, no spaces, controls or header punctuation.
bool isPlausibleEmail(const QString &text);

// The key under which e-mail addresses are compared (case-insensitive).
QString emailKey(const QString &email);

// Text the storage engines can hold: no NUL characters.
bool isStorableText(const QString &text);

// A stored text that reads as JSON (its first non-blank character opens an object or an array)
// is held to the depth allowed for bodies: the app parses such texts (addresses) and walking
// an absurdly deep value overflows its stack.
bool isShallowJsonText(const QString &text);

// An address as the app reads it from a text: a plain line, or (beginning with "{") the JSON
// text of an object whose only members are the texts "street", "postal", "city" and "country".
bool isAddressText(const QString &text);

// Password length rule, counted in characters (code points).
constexpr int kMinPasswordLength = 6;
constexpr int kMaxPasswordLength = 1024;
int passwordLength(const QString &password);

// Reads members of a request object with the types the protocol fixes; each miss throws a 400
// that names the member.
class FieldReader
{
public:
    explicit FieldReader(const Json &object) : m_object(object) {}

    const Json *find(const char *key) const;
    QString requiredText(const char *key) const;
    std::optional<QString> optionalText(const char *key) const; // absent or null: none

private:
    const Json &m_object;
};

} // namespace tolvar
