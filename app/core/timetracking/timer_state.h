#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tolvar {

// What a session timer was doing at one moment, as it is kept on disk between runs: the two
// totals at that moment, the moment itself ("last seen"), the session start, and whether the
// user chose to keep the session when the app ended (a quit or an update) or the app simply
// stopped (a crash, a kill, a power cut).
struct TimerState
{
    enum class Phase { idle, running, onBreak, held };

    Phase phase = Phase::idle;
    qint64 workMicros = 0;
    qint64 breakMicros = 0;
    std::optional<QDateTime> sessionStart; // local time
    QDateTime lastSeen;                    // UTC
    bool kept = false;

    bool operator==(const TimerState &) const = default;

    // The file's contents, naming the account it belongs to.
    QByteArray toFile(const QString &account) const;
    // None (with the reason in `problem`) for anything but a whole, well-formed file of
    // `account`: a torn write, garbage, another account's file, or an idle timer.
    static std::optional<TimerState> fromFile(const QByteArray &bytes, const QString &account, QString *problem = nullptr);

    static QString phaseName(Phase phase);
};

} // namespace tolvar
