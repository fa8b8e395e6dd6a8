/*
 * Wraps libsodium for the accounts code: random tokens and UUIDs, SHA-256 in hex, and password
 * hashes. Text is hashed as its UTF-8 bytes, and results come back as plain ASCII in a QString.
 * Making and checking a password hash both wait for a slot of one process-wide semaphore; the
 * other functions return at once without one.
 */
#include "accounts/crypto.h"

#include <QRegularExpression>
#include <QThread>

#include <sodium.h>

#include <algorithm>
#include <semaphore>

namespace tolvar {

namespace {

std::counting_semaphore<256> &hashSlots()
{
    // The clamp keeps the count within the semaphore's template limit of 256 and above zero: 8
    // threads give 8 slots, 400 give 256. With no slot at all, the first acquire() would wait
    // forever.
    static std::counting_semaphore<256> slots(std::clamp(QThread::idealThreadCount(), 1, 256));
    return slots;
}

// Holds one slot for the length of a scope and gives it back even when an exception leaves it.
// Don't nest two in one thread: with a single slot the inner one would wait for the outer.
struct SlotGuard
{
    SlotGuard() { hashSlots().acquire(); }
    ~SlotGuard() { hashSlots().release(); }
};

QString hexOf(const unsigned char *data, size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).toHex());
}

} // namespace

bool initCrypto() { return sodium_init() >= 0; }

QString newToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // The length macro counts the closing zero: 32 bytes make 43 characters, so the buffer has 44.
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes, sizeof bytes);
    return QString::fromLatin1(text);
}

QString sha256Hex(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(utf8.constData()), quint64(utf8.size()));
    return hexOf(digest, sizeof digest);
}

QString tokenHash(const QString &token) { return sha256Hex(token); }

QString newUuid()
{
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Sets the version digit to 4 and keeps the low half: 0xa7 becomes 0x47.
    b[6] = (b[6] & 0x0f) | 0x40;
    // Sets the top two bits to 10, the variant, so this digit is 8, 9, a or b: 0xff becomes 0xbf.
    b[8] = (b[8] & 0x3f) | 0x80;
    const QString hex = hexOf(b, sizeof b);
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

bool isUuid(const QString &text)
{
    // Lower case only, as newUuid() writes it; the version and variant digits are not checked.
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return shape.match(text).hasMatch();
}

QString hashPassword(const QString &password)
{
    QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    int rc = 0;
    {
        SlotGuard slot;
        rc = crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                               crypto_pwhash_MEMLIMIT_INTERACTIVE);
    }
    // Wiped before the result is looked at, so the copy is cleared on the failing path too.
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    if (rc != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString &hash, const QString &password)
{
    QByteArray utf8 = password.toUtf8();
    const QByteArray stored = hash.toLatin1();
    int rc = 0;
    {
        SlotGuard slot;
        // The stored text carries its own salt and cost settings, so older hashes still verify
        // after the constants change. A malformed hash or a lack of memory also ends as false.
        rc = crypto_pwhash_str_verify(stored.constData(), utf8.constData(), quint64(utf8.size()));
    }
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    return rc == 0;
}

bool passwordNeedsRehash(const QString &hash)
{
    const QByteArray stored = hash.toLatin1();
    // Anything but 0 counts, so a hash that libsodium cannot parse is reported as due for
    // rehashing too.
    return crypto_pwhash_str_needs_rehash(stored.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0;
}

void verifyAgainstDummy(const QString &password)
{
    // Made through hashPassword() so that it has the same cost settings as new hashes, then kept
    // for later calls. Its slot is released before verifyPassword() asks for one.
    static const QString dummy = hashPassword(newToken());
    verifyPassword(dummy, password);
}

} // namespace tolvar
