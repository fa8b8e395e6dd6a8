#pragma once

#include "core/backend/json.h"
#include "core/profile/postal_address.h"

#include <QString>

#include <optional>

namespace tolvar {

// The business profile as the documents print it: read once from the profile record, every
// member in its text form (a number sent for a text is its JSON text), absent or null ones as
// empty. The record itself stays as received in ProfileController.
struct BusinessProfile
{
    std::optional<QString> company; // none when absent; any value, an empty text included, counts
    QString firstName;
    QString secondLastname;
    QString lastname;
    PostalAddress address;
    QString phone;
    QString email;
    QString website;
    QString socialSec; // the VAT / tax ID

    static BusinessProfile fromJson(const Json &profile);

    // The issuer on the invoice and the statement, in upper case: the company when the profile
    // holds one (even empty), else "first_name lastname".
    QString issuerName() const;
    // "first_name second_lastname lastname", each absent part empty, untrimmed.
    QString personName() const;
};

} // namespace tolvar
