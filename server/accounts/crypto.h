#pragma once

#include <QString>

namespace tolvar {

// Must run once before any other function here.
bool initCrypto();

// 256 random bits, base64url without padding (43 characters): safe in links and headers.
QString newToken();

// The form in which tokens are stored: hex SHA-256. Tokens carry 256 random bits, so a fast
// hash is enough; the database never holds a usable token.
QString tokenHash(const QString &token);

// A random (version 4) UUID in its usual text form.
QString newUuid();
bool isUuid(const QString &text);

// argon2id through libsodium. At most one hash per core runs at a time, so sign-ins cannot take
// every worker thread away from the other requests.
QString hashPassword(const QString &password);
bool verifyPassword(const QString &hash, const QString &password);
bool passwordNeedsRehash(const QString &hash);

// Costs as much as a real check; used when the e-mail is unknown so timing tells nothing.
void verifyAgainstDummy(const QString &password);

// Hex SHA-256 of any text (for rate-limit buckets that should not hold addresses in the clear).
QString sha256Hex(const QString &text);

} // namespace tolvar
