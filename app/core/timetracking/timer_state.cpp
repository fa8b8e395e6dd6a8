/*
 * Turns a timer state into one line of JSON and back. Reading is strict: the syntax, the format
 * number and the account are checked before any value is taken, then each field in turn, and the
 * first fault ends the read with a reason and no state. Nothing is filled in by default, so a
 * field added to toFile() needs its own check in fromFile(), and a changed meaning needs a new
 * format number.
 */
#include "core/timetracking/timer_state.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace tolvar {

namespace {

// Written into each file and compared for equality on reading, so raising it makes the files saved
// before unreadable.
constexpr int kFormat = 1;

// Returns false so that a check can record its reason and fail in one statement. A null `problem`
// means the caller does not want the reason.
bool fail(QString *problem, const QString &why)
{
    if (problem)
        *problem = why;
    return false;
}

// A whole, non-negative number of microseconds; JSON numbers are doubles, exact far beyond
// any real session.
bool readMicros(const QJsonObject &object, const char *key, qint64 &out, QString *problem)
{
    const QJsonValue value = object.value(QLatin1String(key));
    const double number = value.toDouble(-1);
    // The limit lies just under 2^53, up to which a double holds each whole number exactly, and it
    // is tested before the conversion, which is undefined for values outside qint64. The last test
    // refuses fractions: 1.5 converts to 1, and 1 is not 1.5.
    if (!value.isDouble() || number < 0 || number > 9.0e15 || number != double(qint64(number)))
        return fail(problem, QStringLiteral("%1 is not a duration").arg(QLatin1String(key)));
    out = qint64(number);
    return true;
}

} // namespace

// These names are what the file holds and what fromFile() compares with, so renaming one makes
// sessions saved in that phase unreadable.
QString TimerState::phaseName(Phase phase)
{
    switch (phase) {
    case Phase::idle: return QStringLiteral("idle");
    case Phase::running: return QStringLiteral("running");
    case Phase::onBreak: return QStringLiteral("on_break");
    case Phase::held: return QStringLiteral("held");
    }
    return {};
}

QByteArray TimerState::toFile(const QString &account) const
{
    QJsonObject object;
    object.insert(QStringLiteral("format"), kFormat);
    object.insert(QStringLiteral("account"), account);
    object.insert(QStringLiteral("state"), phaseName(phase));
    object.insert(QStringLiteral("work_micros"), double(workMicros));
    object.insert(QStringLiteral("break_micros"), double(breakMicros));
    // Plain local time would be written without its offset and read back wrongly after a change of
    // time zone. With the offset attached, as in "+02:00", the text names one instant. No start is
    // written as null, not left out.
    object.insert(QStringLiteral("session_start"),
                  sessionStart ? QJsonValue(sessionStart->toOffsetFromUtc(sessionStart->offsetFromUtc())
                                                .toString(Qt::ISODateWithMs))
                               : QJsonValue());
    object.insert(QStringLiteral("last_seen"), lastSeen.toUTC().toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("kept"), kept);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<TimerState> TimerState::fromFile(const QByteArray &bytes, const QString &account, QString *problem)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        fail(problem, QStringLiteral("not a whole saved session (%1)")
                          .arg(error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("no object")));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // A missing or non-numeric format becomes -1, which never equals kFormat.
    if (object.value(QStringLiteral("format")).toInt(-1) != kFormat) {
        fail(problem, QStringLiteral("unknown format"));
        return std::nullopt;
    }
    if (!object.value(QStringLiteral("account")).isString() || object.value(QStringLiteral("account")).toString() != account) {
        fail(problem, QStringLiteral("saved for another account"));
        return std::nullopt;
    }
    TimerState state;
    const QString phase = object.value(QStringLiteral("state")).toString();
    // Idle has no branch, so a file written from an idle timer is refused like an unknown word.
    if (phase == phaseName(Phase::running))
        state.phase = Phase::running;
    else if (phase == phaseName(Phase::onBreak))
        state.phase = Phase::onBreak;
    else if (phase == phaseName(Phase::held))
        state.phase = Phase::held;
    else {
        fail(problem, QStringLiteral("no session state"));
        return std::nullopt;
    }
    if (!readMicros(object, "work_micros", state.workMicros, problem)
        || !readMicros(object, "break_micros", state.breakMicros, problem))
        return std::nullopt;
    const QJsonValue start = object.value(QStringLiteral("session_start"));
    if (start.isString()) {
        const QDateTime parsed = QDateTime::fromString(start.toString(), Qt::ISODateWithMs);
        if (!parsed.isValid()) {
            fail(problem, QStringLiteral("the session start is not a time"));
            return std::nullopt;
        }
        // The text may carry an offset from another time zone; the instant is kept and expressed
        // in the present local zone, as the field requires.
        state.sessionStart = parsed.toLocalTime();
    } else if (!start.isNull()) {
        // A missing key is undefined, not null, so it is refused; only an explicit null stands for
        // no start.
        fail(problem, QStringLiteral("the session start is not a time"));
        return std::nullopt;
    }
    // A missing or non-string value reads as empty text, which gives an invalid time, and toUTC()
    // leaves it invalid. The one check below therefore covers absent and malformed values alike.
    state.lastSeen = QDateTime::fromString(object.value(QStringLiteral("last_seen")).toString(), Qt::ISODateWithMs).toUTC();
    if (!state.lastSeen.isValid()) {
        fail(problem, QStringLiteral("no last-seen time"));
        return std::nullopt;
    }
    const QJsonValue kept = object.value(QStringLiteral("kept"));
    if (!kept.isBool()) {
        fail(problem, QStringLiteral("no kept flag"));
        return std::nullopt;
    }
    state.kept = kept.toBool();
    return state;
}

} // namespace tolvar
