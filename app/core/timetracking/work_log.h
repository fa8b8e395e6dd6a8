#pragma once

#include "core/backend/json.h"

#include <QByteArray>
#include <QDate>
#include <QExplicitlySharedDataPointer>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace tolvar {

// One work log, compact. What the screens and calculations read is parsed once, when the list
// is read: the two times as instants, the start's calendar date, the break, the rates, the tax
// percent and the project (shared by every log of that project). Beside them the record keeps
// its own JSON text exactly as the backend sent it, so the record "as received" — every member
// in the backend's order, integers as integers — comes back on demand for the one record that
// is edited or sent back.
//
// A value is none when its member is absent, null, of another JSON type or unreadable; the
// backend always sends them, so none means a damaged record, never a default.
//
// Copies are cheap (the text is shared with the list the record was read from) and stand on
// their own: a copy stays valid after its list is gone.
class WorkLog
{
public:
    WorkLog() = default; // nothing readable, no text

    // One record held as JSON; a value that is not an object gives a log with no readable value.
    static WorkLog fromJson(const Json &record);

    // ---- as received
    // The record exactly as the backend sent it (JSON null for a default-constructed log).
    Json toJson() const;
    // Its JSON text as received.
    QByteArray jsonText() const;
    // "id" in its text form.
    std::optional<QString> id() const;

    // ---- values
    // Text form of "project_name" (a text as it is, another value as its JSON).
    std::optional<QString> projectName() const
    {
        return has(HasProject) ? std::optional<QString>(projectAt()) : std::nullopt;
    }
    // "start_time" as the backend wrote it.
    std::optional<QString> startTimeText() const;
    // "start_time" and "end_time" as instants, microseconds since the epoch: local wall-clock
    // time without a zone designator, that instant with one.
    std::optional<qint64> startMicros() const { return has(HasStart) ? std::optional(m_start) : std::nullopt; }
    std::optional<qint64> endMicros() const { return has(HasEnd) ? std::optional(m_end) : std::nullopt; }
    // The start instant in milliseconds since the epoch (rounded down): the period filter's key.
    std::optional<qint64> startEpochMSecs() const
    {
        return has(HasStart) ? std::optional(floorToMSecs(m_start)) : std::nullopt;
    }
    // The start's calendar date: as written for a local time, the UTC date for a designated zone.
    std::optional<QDate> startDate() const
    {
        return has(HasStart) ? std::optional(QDate::fromJulianDay(m_startDay)) : std::nullopt;
    }
    // "break_minutes" as a whole number (a real is truncated toward zero).
    std::optional<qint64> breakMinutes() const
    {
        return has(HasBreak) ? std::optional(m_breakMinutes) : std::nullopt;
    }
    std::optional<bool> includeBreak() const
    {
        return has(HasIncludeBreak) ? std::optional(has(IncludeBreak)) : std::nullopt;
    }
    std::optional<double> hourlyRate() const { return has(HasHourly) ? std::optional(m_hourly) : std::nullopt; }
    std::optional<double> dailyFlatRate() const { return has(HasFlat) ? std::optional(m_flat) : std::nullopt; }
    std::optional<double> savedTax() const { return has(HasTax) ? std::optional(m_tax) : std::nullopt; }

    // ---- worked time
    // Whole minutes from start to end, truncated toward zero (59 s → 0, 90 s → 1; negative when
    // the end lies before the start).
    std::optional<qint64> spanMinutes() const
    {
        if ((m_flags & (HasStart | HasEnd)) != (HasStart | HasEnd))
            return std::nullopt;
        return minutesBetween(m_start, m_end);
    }
    // Span minutes, less "break_minutes" unless "include_break" is true (an absent flag counts as
    // an unpaid break). None when the span is unknown, or an unpaid break has no readable minutes.
    std::optional<qint64> workedMinutes() const
    {
        const auto span = spanMinutes();
        if (!span || has(IncludeBreak))
            return span;
        if (!has(HasBreak))
            return std::nullopt;
        return *span - m_breakMinutes;
    }
    // Worked minutes / 60.
    std::optional<double> workedHours() const
    {
        const auto minutes = workedMinutes();
        return minutes ? std::optional(double(*minutes) / 60.0) : std::nullopt;
    }

    // Microseconds to milliseconds, rounded down (so instants before 1970 compare correctly).
    static constexpr qint64 floorToMSecs(qint64 micros)
    {
        return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    }
    // Whole minutes between two instants in microseconds, truncated toward zero.
    static constexpr qint64 minutesBetween(qint64 startMicros, qint64 endMicros)
    {
        return (endMicros - startMicros) / 60'000'000;
    }

    // What one reading of a list shares: the text every record points into, and the distinct
    // project names.
    struct Store : QSharedData
    {
        QByteArray text;
        std::vector<QString> projects;
    };

private:
    friend class WorkLogReader;
    friend class WorkLogList;

    enum Flag : quint16 {
        HasStart = 1 << 0,
        HasEnd = 1 << 1,
        HasBreak = 1 << 2,
        HasIncludeBreak = 1 << 3,
        IncludeBreak = 1 << 4,
        HasHourly = 1 << 5,
        HasFlat = 1 << 6,
        HasTax = 1 << 7,
        HasProject = 1 << 8,
        HasStartText = 1 << 9, // the start's text lies unescaped in the record's text
    };

    bool has(quint16 flag) const { return (m_flags & flag) != 0; }
    const QString &projectAt() const { return m_store->projects[m_project]; }
    const char *textBegin() const { return m_store->text.constData() + m_textOffset; }

    qint64 m_start = 0;
    qint64 m_end = 0;
    qint64 m_breakMinutes = 0;
    double m_hourly = 0;
    double m_flat = 0;
    double m_tax = 0;
    QExplicitlySharedDataPointer<Store> m_store;
    qint32 m_startDay = 0;         // Julian day
    quint32 m_textOffset = 0;      // the record's text within the store's
    quint32 m_textLength = 0;
    quint32 m_project = 0;         // index into the store's projects
    quint16 m_startTextOffset = 0; // within the record's text
    quint16 m_flags = 0;
    quint8 m_startTextLength = 0;
};

// The signed-in user's work logs in the backend's order: immutable and implicitly shared, so
// the history, the dashboard and the documents read one list without copies.
class WorkLogList
{
public:
    WorkLogList() = default;
    explicit WorkLogList(std::vector<WorkLog> records);

    // A JSON array of work-log objects (UTF-8), read into compact records. None when the text
    // is anything else, or holds anything the quick reader cannot read exactly as the general
    // JSON reader would (a number beyond 64 bits, say): the caller then reads it the general way.
    // The records keep the text: read takes it over (copying it once unless it is not shared
    // and has `readPadding` bytes of spare capacity) and leaves it as it was when it declines.
    static std::optional<WorkLogList> read(QByteArray &json);
    static std::optional<WorkLogList> read(QByteArray &&json) { return read(json); }
    static constexpr qsizetype readPadding = 64;
    // Records held as JSON objects (a value that is not an object gives a log with no readable
    // value).
    static WorkLogList fromJson(const JsonList &records);

    qsizetype size() const { return m_records ? qsizetype(m_records->size()) : 0; }
    bool empty() const { return size() == 0; }
    bool isEmpty() const { return empty(); }
    const WorkLog &operator[](qsizetype i) const { return (*m_records)[size_t(i)]; }
    const WorkLog &at(qsizetype i) const { return m_records->at(size_t(i)); }
    const WorkLog &front() const { return m_records->front(); }
    const WorkLog &back() const { return m_records->back(); }
    const WorkLog *begin() const { return m_records ? m_records->data() : nullptr; }
    const WorkLog *end() const { return m_records ? m_records->data() + m_records->size() : nullptr; }

    // The distinct project names, in the order of their first appearance.
    QStringList projectNames() const;
    // "saved_tax" of the first log of that project, as the backend wrote it ("21", "21.0",
    // "19.5"); none when no log has that project or the first one has no "saved_tax".
    std::optional<QString> savedTaxTextOf(const QString &project) const;
    // Every record as received.
    JsonList toJson() const;

    // True when both lists share the same records (a copy, not an equal list).
    bool isSharedWith(const WorkLogList &other) const { return m_records == other.m_records; }

private:
    std::shared_ptr<const std::vector<WorkLog>> m_records;
};

} // namespace tolvar
