#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tolvar {

// minisign's public keys and signatures, checked with libsodium. Only the prehashed form
// (minisign's default: Ed25519 over the BLAKE2b-512 hash of the file) is accepted, so a file of
// any size is checked piece by piece.
namespace Minisign {

struct PublicKey
{
    QByteArray keyId; // 8 bytes
    QByteArray key;   // 32 bytes, Ed25519
};

struct Signature
{
    QByteArray algorithm;       // "ED": prehashed
    QByteArray keyId;           // 8 bytes
    QByteArray signature;       // 64 bytes over the file's BLAKE2b-512 hash
    QByteArray trustedComment;  // the text after "trusted comment: "
    QByteArray globalSignature; // 64 bytes over signature + trusted comment
};

// A public key: the base64 line alone or a whole minisign.pub file; none when malformed.
std::optional<PublicKey> parsePublicKey(const QString &text);

// A signature: the four lines of a .minisig file. None when malformed, with the reason.
std::optional<Signature> parseSignature(const QString &text, QString *problem = nullptr);

// True when the trusted comment is the one signed with the signature under the key (same key
// id, comment signature valid). It needs no file: a comment can be trusted before a download.
bool verifyComment(const Signature &signature, const PublicKey &key, QString *problem);

// True when the file matches the signature under the key: same key id, the file's signature
// and the trusted comment's signature both valid. Otherwise false with the reason.
bool verifyFile(const QString &path, const Signature &signature, const PublicKey &key, QString *problem);

} // namespace Minisign

} // namespace tolvar
