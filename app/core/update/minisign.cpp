/*
 * Parses minisign keys and signatures into byte fields and checks them with libsodium. The parsers
 * enforce exact sizes, and the verify functions depend on that, because
 * crypto_sign_verify_detached takes no length for the key or the signature; a PublicKey or
 * Signature built in another way must keep the same sizes. verifyComment needs only the parsed
 * texts, while verifyFile also hashes the file and checks both signatures. A failure comes back as
 * false or as no value, with a reason where the caller gave a place for one.
 */
#include "core/update/minisign.h"

#include <QFile>
#include <QStringList>

#include <sodium.h>

namespace tolvar {

namespace Minisign {

namespace {

constexpr qsizetype kKeyIdBytes = 8;
// The two tags differ only in the case of the second letter, so they have to be compared exactly.
// The tag tells the forms of a signature apart; a public key carries "Ed" whichever form it is
// used for.
const QByteArray kPrehashed = QByteArrayLiteral("ED");
const QByteArray kLegacy = QByteArrayLiteral("Ed");
const QString kUntrusted = QStringLiteral("untrusted comment:");
const QString kTrusted = QStringLiteral("trusted comment: ");

std::optional<QByteArray> base64(const QString &line, qsizetype expectedSize)
{
    // Without the abort option Qt skips characters that are not base64, and a damaged line could
    // still decode to something.
    const auto decoded = QByteArray::fromBase64Encoding(line.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedSize)
        return std::nullopt;
    return decoded.decoded;
}

// One carriage return is cut from each line, so a text with Windows line ends parses alike. Blank
// lines are dropped at the end only; one in the middle stays and shifts the later lines, which
// makes parseSignature refuse the text.
QStringList linesOf(const QString &text)
{
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        lines.append(line);
    }
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

bool failSignature(QString *problem, const QString &reason)
{
    if (problem)
        *problem = reason;
    return false;
}

} // namespace

std::optional<PublicKey> parsePublicKey(const QString &text)
{
    const QStringList lines = linesOf(text);
    if (lines.isEmpty())
        return std::nullopt;
    // Taking the last line lets the bare base64 line and a file with a comment above it go the
    // same way. The expected size is 2 + 8 + 32 = 42 bytes: tag, key id, key.
    const std::optional<QByteArray> raw = base64(lines.last(), 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES);
    if (!raw || !raw->startsWith(kLegacy))
        return std::nullopt;
    return PublicKey{raw->mid(2, kKeyIdBytes), raw->mid(2 + kKeyIdBytes)};
}

std::optional<Signature> parseSignature(const QString &text, QString *problem)
{
    const QStringList lines = linesOf(text);
    // The count is tested first, so the indexes after it exist.
    if (lines.size() != 4 || !lines[0].startsWith(kUntrusted) || !lines[2].startsWith(kTrusted)) {
        failSignature(problem, QStringLiteral("not a minisign signature (four lines: untrusted comment, signature, trusted comment, "
                                     "comment signature)"));
        return std::nullopt;
    }
    const std::optional<QByteArray> raw = base64(lines[1], 2 + kKeyIdBytes + crypto_sign_BYTES);
    const std::optional<QByteArray> global = base64(lines[3], crypto_sign_BYTES);
    if (!raw || !global) {
        failSignature(problem, QStringLiteral("the signature lines are not minisign's base64"));
        return std::nullopt;
    }
    const QByteArray algorithm = raw->left(2);
    if (algorithm == kLegacy) {
        failSignature(problem, QStringLiteral("the signature is minisign's legacy form; sign with the default (prehashed) form"));
        return std::nullopt;
    }
    if (algorithm != kPrehashed) {
        failSignature(problem, QStringLiteral("unknown signature algorithm"));
        return std::nullopt;
    }
    // The comment is cut after the 17 characters of the prefix and not trimmed, because its
    // signature covers every byte that follows, blanks included.
    return Signature{algorithm, raw->mid(2, kKeyIdBytes), raw->mid(2 + kKeyIdBytes), lines[2].mid(kTrusted.size()).toUtf8(),
                     *global};
}

bool verifyComment(const Signature &signature, const PublicKey &key, QString *problem)
{
    // sodium_init may be called again and again: it returns 1 when the library is already running,
    // and only a negative result is a failure.
    if (sodium_init() < 0)
        return failSignature(problem, QStringLiteral("the signature library could not start"));
    // The id is a label that gives a clearer reason early; whether the key fits is decided by the
    // signature check below.
    if (signature.keyId != key.keyId)
        return failSignature(problem, QStringLiteral("signed with another key"));
    // The signed message is the 64 raw signature bytes followed by the comment, in this order.
    // This binds the comment to one file signature, so it cannot be moved to another.
    const QByteArray signedComment = signature.signature + signature.trustedComment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.globalSignature.constData()),
                                    reinterpret_cast<const unsigned char *>(signedComment.constData()),
                                    quint64(signedComment.size()), reinterpret_cast<const unsigned char *>(key.key.constData()))
        != 0)
        return failSignature(problem, QStringLiteral("the trusted comment's signature does not match"));
    return true;
}

bool verifyFile(const QString &path, const Signature &signature, const PublicKey &key, QString *problem)
{
    if (sodium_init() < 0)
        return failSignature(problem, QStringLiteral("the signature library could not start"));
    if (signature.keyId != key.keyId)
        return failSignature(problem, QStringLiteral("signed with another key"));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failSignature(problem, file.errorString());
    crypto_generichash_state state;
    // No key is passed, which makes this plain BLAKE2b, and the longest output gives the 64-byte
    // hash that the prehashed form signs.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    QByteArray piece(256 * 1024, Qt::Uninitialized);
    // A 600 KiB file is hashed as 256, 256 and 88 KiB, and then a read of 0 bytes ends the loop. A
    // negative count is a read error and must not be taken for the end.
    for (;;) {
        const qint64 read = file.read(piece.data(), piece.size());
        if (read < 0)
            return failSignature(problem, file.errorString());
        if (read == 0)
            break;
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(piece.constData()), quint64(read));
    }
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);

    const auto *publicKey = reinterpret_cast<const unsigned char *>(key.key.constData());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.signature.constData()), hash,
                                    sizeof hash, publicKey)
        != 0)
        return failSignature(problem, QStringLiteral("the signature does not match the file"));
    // The trusted comment is signed too; a changed comment means a changed signature file.
    const QByteArray signedComment = signature.signature + signature.trustedComment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.globalSignature.constData()),
                                    reinterpret_cast<const unsigned char *>(signedComment.constData()),
                                    quint64(signedComment.size()), publicKey)
        != 0)
        return failSignature(problem, QStringLiteral("the trusted comment's signature does not match"));
    return true;
}

} // namespace Minisign

} // namespace tolvar
