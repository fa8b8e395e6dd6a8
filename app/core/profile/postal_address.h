#pragma once

#include "core/backend/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvar {

// A postal address: street, postal code, city and country. The profile holds it as a JSON
// object, a client as the compact JSON text of that object, and older or foreign records as
// a free one-line address; every reader of an address goes through this one type.
struct PostalAddress
{
    QString street;
    QString postal;
    QString city;
    QString country;
    // Read from a free one-line address (or any value that is not an address object): the
    // whole line is in `street`.
    bool isLine = false;

    // The "address" value of a record: an object; the JSON text of one (a text that begins
    // with "{", not trimmed first); any other text or value is a free line (its text form).
    // Members are taken by their text form (a postal code sent as the number 1010 is
    // "1010"), missing or null ones as empty. A text that begins with "{" but is not an object
    // is a free line. Absent (nullptr, null) gives four empty parts.
    static PostalAddress fromJson(const Json *value);
    static PostalAddress fromJson(const Json &value) { return fromJson(&value); }
    // A stored address text (a client's), absent when none.
    static PostalAddress fromText(const std::optional<QString> &text);
    // The four fields of an editor, as typed.
    static PostalAddress fromParts(QString street, QString postal, QString city, QString country);

    // {"street", "postal", "city", "country"} in this order, every member a text.
    Json toJson() const;
    // The compact JSON text of toJson(), as a client stores it.
    QString toText() const;

    // One line for a list: a free line as it stands, else the non-empty parts joined by ", ".
    QString displayLine() const;
    // Street, postal code, city and country all filled (not blank); a free line: not blank.
    bool isComplete() const;
    // The lines under the issuer's name on a document: the street (always, even when empty),
    // postal code and city joined by a space when either is set, the country when set. A free
    // address keeps the lines it was typed in.
    QStringList issuerLines() const;

    bool operator==(const PostalAddress &) const = default;
};

} // namespace tolvar
