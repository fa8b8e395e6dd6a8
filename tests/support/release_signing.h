#pragma once

#include <QString>

namespace tolvar {

// A minisign key pair made for one test run, and signing with it through scripts/sign-release,
// the way releases are signed.
class ReleaseSigning
{
public:
    // Makes the key pair in `folder`; false with the reason when minisign fails.
    bool makeKey(const QString &folder, QString *error);
    QString publicKey() const { return m_publicKey; } // the base64 line of minisign.pub

    // Signs `file` as the release `version` for `platform` (this build's when empty); the text
    // of the .minisig file, or empty with the reason.
    QString sign(const QString &file, QString *error, const QString &version = QStringLiteral("1.2.0"),
                 const QString &platform = QString()) const;

private:
    QString m_secretKey;
    QString m_publicKey;
};

} // namespace tolvar
