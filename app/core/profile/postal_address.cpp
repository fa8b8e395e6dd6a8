/*
 * Turns the several stored shapes of an address into one PostalAddress and back into JSON or
 * display text. Reading ends in one of two helpers: fromObject fills the four parts, line puts the
 * whole text in street and sets isLine. The output methods test that flag, or rely on the other
 * three parts being empty for such a line. Nothing here throws on purpose for a malformed address
 * text; it ends as a free line.
 */
#include "core/profile/postal_address.h"

namespace tolvar {

namespace {

PostalAddress fromObject(const Json &object)
{
    PostalAddress address;
    address.street = TolvarJson::textOr(object, "street");
    address.postal = TolvarJson::textOr(object, "postal");
    address.city = TolvarJson::textOr(object, "city");
    address.country = TolvarJson::textOr(object, "country");
    return address;
}

PostalAddress line(QString text)
{
    PostalAddress address;
    address.street = std::move(text);
    address.isLine = true;
    return address;
}

// The text {"city":"Wien"} gives city "Wien" with three empty parts, while "{Wien" does not parse
// and becomes a free line with its brace kept.
PostalAddress fromAddressText(const QString &text)
{
    if (text.startsWith(QLatin1Char('{'))) {
        // An object nested beyond what any address needs is not one this application wrote:
        // it stands as a free line.
        const QByteArray utf8 = text.toUtf8();
        bool cut = false;
        // The view points into utf8 without copying, so that array has to outlive the parse.
        const auto decoded = TolvarJson::tryParse(std::string_view(utf8.constData(), size_t(utf8.size())), &cut);
        if (decoded && decoded->is_object() && !cut)
            return fromObject(*decoded);
    }
    return line(text);
}

bool filled(const QString &text) { return !text.trimmed().isEmpty(); }

} // namespace

PostalAddress PostalAddress::fromJson(const Json *value)
{
    if (!value || value->is_null())
        return {};
    // A string goes through the same reader as fromText, so a client's text and a record's
    // "address" member come out alike.
    if (value->is_object())
        return fromObject(*value);
    if (value->is_string())
        return fromAddressText(QString::fromStdString(value->get_ref<const std::string &>()));
    return line(TolvarJson::textForm(*value));
}

PostalAddress PostalAddress::fromText(const std::optional<QString> &text)
{
    return text ? fromAddressText(*text) : PostalAddress{};
}

PostalAddress PostalAddress::fromParts(QString street, QString postal, QString city, QString country)
{
    // Initialised by position: the order must match the field declarations, with isLine last.
    return PostalAddress{std::move(street), std::move(postal), std::move(city), std::move(country), false};
}

Json PostalAddress::toJson() const
{
    Json object = Json::object();
    object["street"] = TolvarJson::text(street);
    object["postal"] = TolvarJson::text(postal);
    object["city"] = TolvarJson::text(city);
    object["country"] = TolvarJson::text(country);
    return object;
}

QString PostalAddress::toText() const { return QString::fromUtf8(TolvarJson::dump(toJson())); }

QString PostalAddress::displayLine() const
{
    if (isLine)
        return street;
    // With street "Ring 1", no postal code, city "Wien" and no country, the result is "Ring 1,
    // Wien".
    QStringList parts;
    for (const QString *part : {&street, &postal, &city, &country})
        if (!part->isEmpty())
            parts << *part;
    return parts.join(QStringLiteral(", "));
}

bool PostalAddress::isComplete() const
{
    if (isLine)
        return filled(street);
    return filled(street) && filled(postal) && filled(city) && filled(country);
}

QStringList PostalAddress::issuerLines() const
{
    // A free address typed in lines keeps them.
    QStringList lines = isLine ? street.split(QLatin1Char('\n')) : QStringList{street};
    // Text typed with Windows line ends, "Ring 1\r\nWien", splits into "Ring 1\r" and "Wien"; the
    // leftover carriage return is cut here.
    if (isLine)
        for (QString &line : lines)
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
    if (!postal.isEmpty() || !city.isEmpty())
        lines << postal + QLatin1Char(' ') + city;
    if (!country.isEmpty())
        lines << country;
    return lines;
}

} // namespace tolvar
