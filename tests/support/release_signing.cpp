/*
 * Makes a key pair and signs files by running minisign and the sign-release script, then reading
 * back the files they leave. makeKey has to succeed before sign, because sign passes on the secret
 * key path stored there. Both go through run, where a failed start, a timeout, a crash or a
 * non-zero exit code gives false and an error text.
 */
#include "release_signing.h"

#include "core/update/update_info.h"

#include <QFile>
#include <QProcess>

namespace tolvar {

namespace {

bool run(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(process.readAll()));
        return false;
    }
    return true;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

bool ReleaseSigning::makeKey(const QString &folder, QString *error)
{
    m_secretKey = folder + QStringLiteral("/minisign.key");
    const QString publicFile = folder + QStringLiteral("/minisign.pub");
    if (!run(QStringLiteral("minisign"), {QStringLiteral("-G"), QStringLiteral("-f"), QStringLiteral("-W"), QStringLiteral("-p"),
                                          publicFile, QStringLiteral("-s"), m_secretKey},
             error))
        return false;
    // The key is the last line of the file. Without the first trimmed() a final newline would make
    // last() an empty string; an unreadable file gives an empty key and so false.
    m_publicKey = readText(publicFile).trimmed().split(QLatin1Char('\n')).last().trimmed();
    return !m_publicKey.isEmpty();
}

QString ReleaseSigning::sign(const QString &file, QString *error, const QString &version, const QString &platform) const
{
    // Removed first, so that the text returned below cannot be a signature left by an earlier
    // call.
    QFile::remove(file + QStringLiteral(".minisig"));
    if (!run(QStringLiteral(TOLVAR_SOURCE_DIR "/scripts/sign-release"),
             {file, QStringLiteral("--secret-key"), m_secretKey, QStringLiteral("--version"), version, QStringLiteral("--platform"),
              platform.isEmpty() ? UpdateRules::thisPlatform() : platform},
             error))
        return {};
    return readText(file + QStringLiteral(".minisig"));
}

} // namespace tolvar
