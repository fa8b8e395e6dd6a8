/*
 * Keeps one timer state per account as a small file whose path is computed from the account on
 * each call, so no index of sessions is needed. Loading bounds the size before it reads and leaves
 * the checks of the content to TimerState::fromFile. Saving writes a temporary file that takes the
 * old one's place only on commit. load, save and remove turn an empty account away before a path
 * is built. The object holds nothing but the folder, so its calls can come in any order.
 */
#include "core/timetracking/session_store.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tolvar {

namespace {

// A saved session is a few hundred bytes; anything much larger is not one.
constexpr qint64 kMaxFileBytes = 64 * 1024;

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

SessionStore::SessionStore(QString folder) : m_folder(std::move(folder)) {}

QString SessionStore::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("sessions"));
}

QString SessionStore::fileOf(const QString &account) const
{
    // The first 32 hex digits are 128 bits of the hash, enough to keep accounts apart, and plain
    // file-name characters whatever the account contains. With another hash or another cut, the
    // sessions already saved would no longer be found.
    const QByteArray hash = QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(m_folder).filePath(QString::fromLatin1(hash.left(32)) + QStringLiteral(".session"));
}

std::optional<TimerState> SessionStore::load(const QString &account) const
{
    if (account.isEmpty())
        return std::nullopt;
    QFile file(fileOf(account));
    // Having no file is the ordinary case of no saved session, so it gives none without a warning.
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Saved session: cannot read" << file.fileName() << "-" << file.errorString();
        return std::nullopt;
    }
    if (file.size() > kMaxFileBytes) {
        qWarning().noquote() << "Saved session: ignored" << file.fileName() << "- too large to be one";
        return std::nullopt;
    }
    QString problem;
    std::optional<TimerState> state = TimerState::fromFile(file.readAll(), account, &problem);
    if (!state)
        qWarning().noquote() << "Saved session: ignored" << file.fileName() << "-" << problem;
    return state;
}

bool SessionStore::save(const QString &account, const TimerState &state) const
{
    if (account.isEmpty())
        return false;
    if (!QDir().mkpath(m_folder)) {
        qWarning().noquote() << "Saved session: cannot make the folder" << m_folder;
        return false;
    }
    // A folder needs the execute bit to be entered; with read and write alone the owner could not
    // open the files in it.
    QFile::setPermissions(m_folder, kOwnerOnly | QFileDevice::ExeOwner);
    QSaveFile file(fileOf(account));
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "Saved session: cannot write" << file.fileName() << "-" << file.errorString();
        return false;
    }
    // Done after open(), when the temporary file exists, and before any content goes into it.
    file.setPermissions(kOwnerOnly);
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false.
    file.write(state.toFile(account));
#ifdef Q_OS_UNIX
    // On disk before the rename: after a power cut the file is the old one or the new one.
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        qWarning().noquote() << "Saved session: cannot write" << file.fileName() << "- the disk refused it";
        file.cancelWriting();
        return false;
    }
#endif
    if (!file.commit()) {
        qWarning().noquote() << "Saved session: cannot write" << file.fileName() << "-" << file.errorString();
        return false;
    }
#ifdef Q_OS_UNIX
    // The rename itself lives in the folder.
    if (const int folder = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
#endif
    return true;
}

void SessionStore::remove(const QString &account) const
{
    if (account.isEmpty())
        return;
    QFile file(fileOf(account));
    if (file.exists() && !file.remove())
        qWarning().noquote() << "Saved session: cannot remove" << file.fileName() << "-" << file.errorString();
}

} // namespace tolvar
