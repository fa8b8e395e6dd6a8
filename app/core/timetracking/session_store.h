#pragma once

#include "core/timetracking/timer_state.h"

#include <QString>

#include <optional>

namespace tolvar {

// The running session of each account on this computer: one small file per account in a
// folder of the user's own. The file is named from a hash of the account, so no account name
// can reach another file, and it names its account inside, so a file copied or renamed to
// another account's place is not taken up there.
class SessionStore
{
public:
    explicit SessionStore(QString folder);

    // "sessions" in the application's data folder.
    static QString defaultFolder();

    QString folder() const { return m_folder; }
    QString fileOf(const QString &account) const;

    // The saved session of `account`; none when there is none or it cannot be read whole (the
    // reason goes to the debug log).
    std::optional<TimerState> load(const QString &account) const;
    // Writes the whole file or nothing: a temporary file, flushed to disk, then renamed over
    // the old one. Readable by this user only. False (with a debug-log line) when it failed.
    bool save(const QString &account, const TimerState &state) const;
    void remove(const QString &account) const;

private:
    QString m_folder;
};

} // namespace tolvar
