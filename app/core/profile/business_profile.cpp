/*
 * Reads the profile record into plain texts once and composes the names that documents print from
 * them.
 */
#include "core/profile/business_profile.h"

namespace tolvar {

BusinessProfile BusinessProfile::fromJson(const Json &profile)
{
    BusinessProfile out;
    // Kept apart from the other members because issuerName() must tell an absent company from an
    // empty one.
    if (const Json *company = TolvarJson::member(profile, "company"))
        out.company = TolvarJson::textForm(*company);
    out.firstName = TolvarJson::textOr(profile, "first_name");
    out.secondLastname = TolvarJson::textOr(profile, "second_lastname");
    out.lastname = TolvarJson::textOr(profile, "lastname");
    out.address = PostalAddress::fromJson(TolvarJson::member(profile, "address"));
    out.phone = TolvarJson::textOr(profile, "phone");
    out.email = TolvarJson::textOr(profile, "email");
    out.website = TolvarJson::textOr(profile, "website");
    out.socialSec = TolvarJson::textOr(profile, "social_sec");
    return out;
}

QString BusinessProfile::issuerName() const
{
    // An empty company yields an empty issuer, not the person's name; without a company, "Ana" and
    // "Diaz" give "ANA DIAZ".
    return (company ? *company : firstName + QLatin1Char(' ') + lastname).toUpper();
}

QString BusinessProfile::personName() const
{
    // The separators stay when a part is empty: "Ana", "" and "Diaz" give two spaces between the
    // names.
    return firstName + QLatin1Char(' ') + secondLastname + QLatin1Char(' ') + lastname;
}

} // namespace tolvar
