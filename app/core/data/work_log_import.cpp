/*
 * Turns a CSV file of work times into records in three steps. readFile() parses the bytes,
 * detect() proposes which column serves which field together with the date order and the decimal
 * sign, and plan() applies that mapping row by row. The small parsers return no value on input
 * they cannot read; plan() turns that into a RowError caught within the same row, so one bad row
 * does not stop the rest. Times become local time for the record and microseconds since the epoch
 * for comparing. QTime stops at milliseconds, so the remaining microseconds travel beside it.
 */
#include "core/data/work_log_import.h"

#include "core/backend/date_time.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <cmath>
#include <optional>
#include <set>
#include <tuple>

namespace tolvar {

namespace WorkLogImport {

namespace {

// Header names as compared: lower case, no unit in parentheses, single spaces for "_" and "-".
QString normalised(QString name)
{
    // "Billable Rate (EUR)" becomes "billable rate" and "start_time" becomes "start time".
    // detect() compares for exact equality, so a new alias has to be entered in this normalised
    // form.
    name = name.trimmed().toLower();
    name.remove(QRegularExpression(QStringLiteral("\\s*\\([^)]*\\)")));
    name.replace(QLatin1Char('_'), QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
    return name.simplified();
}

// The names each field goes by in the exports users bring, first choice first.
const QList<QStringList> &aliases()
{
    // A list's position is the number of the field it serves: detect() uses the same index here
    // and in mapping.columns. Earlier names in a list win, so of the columns "duration" and
    // "hours" the first is used.
    static const QList<QStringList> names = {
        {"project name", "project", "projekt", "projet", "proyecto"},
        {"start date", "startdate", "date", "datum", "day", "start"},
        {"start time", "starttime", "time from", "from", "von"},
        {"end date", "enddate", "end"},
        {"end time", "endtime", "time to", "to", "bis"},
        {"duration", "hours", "time", "dauer", "stunden"},
        {"break minutes", "break", "pause"},
        {"include break", "paid break"},
        {"hourly rate", "billable rate", "rate", "stundensatz"},
        {"daily flat rate", "flat rate"},
        {"saved tax", "tax percent", "tax"},
        {"time zone", "timezone", "tz", "utc offset", "zone"},
    };
    return names;
}

// What one cell yields. time is empty for a bare date, and extraMicros holds the 0 to 999
// microseconds that do not fit into QTime.
struct Parsed
{
    QDate date;
    std::optional<QTime> time;
    std::optional<int> offsetSeconds; // a zone written with the value
    int extraMicros = 0;
};

std::optional<QDate> parseDate(QStringView text, DateOrder order)
{
    // The four-digit part shows where the year is. "2025-03-07" reads the same under either order,
    // while "03/07/2025" is 7 March with the month first and 3 July otherwise. "03/07/25" has no
    // four-digit part, so date stays invalid and the text is refused.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,4})[-/.](\\d{1,2})[-/.](\\d{1,4})\\.?$"));
    const auto m = pattern.match(text.toString());
    if (!m.hasMatch())
        return std::nullopt;
    const int a = m.capturedView(1).toInt(), b = m.capturedView(2).toInt(), c = m.capturedView(3).toInt();
    QDate date;
    if (m.capturedView(1).size() == 4)
        date = QDate(a, b, c);
    else if (m.capturedView(3).size() == 4)
        date = order == DateOrder::monthDayYear ? QDate(c, a, b) : QDate(c, b, a);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QTime> parseTime(QStringView text, int *extraMicros)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?\\s*([AaPp][Mm])?$"));
    const auto m = pattern.match(text.trimmed().toString());
    if (!m.hasMatch())
        return std::nullopt;
    int hour = m.capturedView(1).toInt();
    const int minute = m.capturedView(2).toInt();
    const int second = m.capturedView(3).isEmpty() ? 0 : m.capturedView(3).toInt();
    // The fraction is padded or cut to six digits: "5" means 500000 microseconds and "1234567"
    // means 123456, of which QTime gets 123 milliseconds and extraMicros the remaining 456.
    const QString fraction = (m.captured(4) + QStringLiteral("000000")).left(6);
    const int micros = m.capturedView(4).isEmpty() ? 0 : fraction.toInt();
    if (!m.capturedView(5).isEmpty()) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        const bool pm = m.capturedView(5).front().toLower() == QLatin1Char('p');
        // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    const QTime time(hour, minute, second, micros / 1000);
    if (!time.isValid())
        return std::nullopt;
    if (extraMicros)
        *extraMicros = micros % 1000;
    return time;
}

// "+01:00", "-0530", "+01", "Z", "UTC", "UTC+1", "GMT-03:00": seconds east of UTC.
std::optional<int> parseOffset(QStringView text)
{
    const QString t = text.trimmed().toString().toUpper();
    if (t == QLatin1String("Z") || t == QLatin1String("UTC") || t == QLatin1String("GMT"))
        return 0;
    static const QRegularExpression pattern(QStringLiteral("^(?:UTC|GMT)?\\s*([+-])(\\d{1,2})(?::?(\\d{2}))?$"));
    const auto m = pattern.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    const int hours = m.capturedView(2).toInt(), minutes = m.capturedView(3).isEmpty() ? 0 : m.capturedView(3).toInt();
    if (hours > 14 || minutes > 59)
        return std::nullopt;
    // "-0530" gives 5 * 3600 + 30 * 60 = 19800. The sign is applied to the sum, so the minutes go
    // the same way as the hours.
    const int seconds = hours * 3600 + minutes * 60;
    return m.capturedView(1) == QLatin1String("-") ? -seconds : seconds;
}

// A date, or a date and a time ("2025-03-07T09:00:00.000", "03/07/2025 9:00 AM",
// "2025-03-07 09:00:00+01:00").
std::optional<Parsed> parseMoment(QString text, DateOrder order)
{
    text = text.trimmed();
    Parsed parsed;
    static const QRegularExpression zoneSuffix(QStringLiteral("(Z|[+-]\\d{2}(?::?\\d{2})?)$"));
    // A "T" after the first character is preferred to a space as the divider between date and
    // time. With neither, the text has to be a date alone and time stays empty.
    const qsizetype split = [&]() {
        const qsizetype t = text.indexOf(QLatin1Char('T'));
        return t > 0 ? t : text.indexOf(QLatin1Char(' '));
    }();
    if (split < 0) {
        const auto date = parseDate(text, order);
        if (!date)
            return std::nullopt;
        parsed.date = *date;
        return parsed;
    }
    const auto date = parseDate(QStringView(text).left(split), order);
    if (!date)
        return std::nullopt;
    parsed.date = *date;
    QString rest = text.mid(split + 1).trimmed();
    // A zone after a time of day ("09:00:00Z", "09:00+01:00"); a time's own "-" never comes
    // after its minutes.
    const auto zone = zoneSuffix.match(rest);
    // The shortest time, "9:00", has four characters, so a zone cannot begin before position 4. It
    // is cut off before parseTime(), whose pattern has no place for it.
    if (zone.hasMatch() && zone.capturedStart() >= 4) {
        parsed.offsetSeconds = parseOffset(zone.capturedView(1));
        rest = rest.left(zone.capturedStart()).trimmed();
    }
    parsed.time = parseTime(rest, &parsed.extraMicros);
    if (!parsed.time)
        return std::nullopt;
    return parsed;
}

std::optional<double> parseNumber(QString text, bool decimalComma)
{
    text = text.trimmed();
    // Currency symbols and codes before or after the amount.
    static const QRegularExpression currency(QStringLiteral("^[^\\d+\\-.,]+|[^\\d.,]+$"));
    // With a decimal comma, "€ 1.234,50" loses its symbol and blank, then its grouping dot, and
    // the comma turns into a dot: 1234.5. With a decimal dot no grouping is accepted, so
    // "1,234.50" is refused.
    text.remove(currency);
    text.remove(QLatin1Char(' '));
    text.remove(QChar(0x00A0));
    if (decimalComma) {
        // A dot may only group thousands here: "1.5" is no number rather than fifteen.
        static const QRegularExpression grouped(QStringLiteral("^[+-]?(\\d{1,3}(\\.\\d{3})+|\\d+)(,\\d*)?$"));
        if (!grouped.match(text).hasMatch())
            return std::nullopt;
        text.remove(QLatin1Char('.'));
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    const double value = text.toDouble();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// "1:30:00", "1:30", "1.5" or "1,5" (with decimal commas) hours: seconds.
std::optional<qint64> parseDuration(const QString &text, bool decimalComma)
{
    // "1:30" is 5400 seconds, the same as "1.5", and "1:30:15" is 5415. Absent seconds leave an
    // empty capture, which converts to 0.
    static const QRegularExpression clock(QStringLiteral("^(\\d+):(\\d{2})(?::(\\d{2}))?$"));
    const auto m = clock.match(text.trimmed());
    if (m.hasMatch()) {
        const qint64 minutes = m.capturedView(2).toLongLong(), seconds = m.capturedView(3).toLongLong();
        if (minutes > 59 || seconds > 59)
            return std::nullopt;
        return m.capturedView(1).toLongLong() * 3600 + minutes * 60 + seconds;
    }
    const auto hours = parseNumber(text, decimalComma);
    // Decimal hours may run from 0 to 8784, the hours of a leap year.
    if (!hours || *hours < 0 || *hours > 24 * 366)
        return std::nullopt;
    return qint64(std::llround(*hours * 3600));
}

std::optional<bool> parseBoolean(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1") || t == QLatin1String("ja")
        || t == QLatin1String("oui") || t == QLatin1String("sí") || t == QLatin1String("si"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0") || t == QLatin1String("nein")
        || t == QLatin1String("non") || t.isEmpty())
        return false;
    return std::nullopt;
}

// The zone of a row's times: an offset ("+01:00", "UTC-5") or a zone name ("Europe/Berlin").
std::optional<QTimeZone> parseZone(const QString &text)
{
    // Offsets are tried first; text that does not fit their pattern is looked up as a time zone
    // name.
    if (const auto offset = parseOffset(text))
        return QTimeZone(*offset);
    const QTimeZone named(text.trimmed().toUtf8());
    if (named.isValid())
        return named;
    return std::nullopt;
}

QDateTime toLocal(const QDate &date, const QTime &time, const std::optional<int> &offset, const std::optional<QTimeZone> &zone)
{
    // An offset written with the value wins over the row's zone, and without either the time is
    // taken as local to this machine. 09:00 with +01:00 becomes 10:00 on a machine at UTC+2.
    if (offset)
        return QDateTime(date, time, QTimeZone(*offset)).toLocalTime();
    if (zone)
        return QDateTime(date, time, *zone).toLocalTime();
    return QDateTime(date, time);
}

// Rejoins the milliseconds with the microseconds that parseTime() split off, so times less than a
// millisecond apart still compare as different.
qint64 microsOf(const QDateTime &moment, int extraMicros) { return moment.toMSecsSinceEpoch() * 1000 + extraMicros; }

// Carries the reason a row is refused out of plan()'s row code and its number() helper to the
// catch at the end of that row.
class RowError
{
public:
    explicit RowError(QString reason) : text(std::move(reason)) {}
    QString text;
};

QString quoted(const QString &text) { return QStringLiteral("\"%1\"").arg(text.left(40)); }

} // namespace

QString fieldLabel(Field field)
{
    // Indexed by the field's number, so the order must match that of aliases().
    static const char *const labels[] = {"Project",    "Start (date or date and time)", "Start time",   "End (date or date and time)",
                                         "End time",   "Duration",                      "Break minutes", "Paid break",
                                         "Hourly rate", "Flat rate",                    "Tax percent",   "Time zone"};
    return QLatin1String(labels[int(field)]);
}

Csv::ReadResult readFile(const QByteArray &bytes)
{
    Csv::ReadResult read = Csv::read(bytes, Csv::detectSeparator(bytes.startsWith(Csv::kByteOrderMark) ? bytes.mid(3) : bytes));
    // Csv::read() accepts an empty file or a lone header; here both become an error, since there
    // would be nothing to import. An error from Csv::read() itself passes through unchanged.
    if (read.table && read.table->rows.size() < 2)
        return {std::nullopt, QStringLiteral("The file holds no rows below its header")};
    return read;
}

Mapping detect(const Csv::Table &table)
{
    Mapping mapping;
    if (table.rows.isEmpty())
        return mapping;
    QStringList header;
    for (const QString &name : table.rows.front().cells)
        header.append(normalised(name));
    // Each column serves one field; a field takes the first of its names the header has.
    QSet<int> taken;
    // Earlier fields choose first. When the column found for a name is already taken, the field's
    // next name is tried, and if none fits, its entry in mapping.columns is left alone.
    for (int f = 0; f < kFieldCount; ++f) {
        for (const QString &alias : aliases()[f]) {
            const int column = header.indexOf(alias);
            if (column >= 0 && !taken.contains(column)) {
                mapping.columns[f] = column;
                taken.insert(column);
                break;
            }
        }
    }
    // A start or end time with no date column beside it holds date and time ("start_time").
    // An end time beside a start date and time is a time of day on the start's date.
    if (mapping[Field::start] < 0 && mapping[Field::startTime] >= 0) {
        // The app's own export takes this path: "start_time" and "end_time" are first found as
        // times of day, then moved to start and end, whose cells plan() reads with parseMoment().
        mapping[Field::start] = mapping[Field::startTime];
        mapping[Field::startTime] = -1;
        if (mapping[Field::end] < 0 && mapping[Field::endTime] >= 0) {
            mapping[Field::end] = mapping[Field::endTime];
            mapping[Field::endTime] = -1;
        }
    }
    const bool ours = header.contains(QLatin1String("project name")) && header.contains(QLatin1String("start time"))
        && header.contains(QLatin1String("end time")) && header.contains(QLatin1String("include break"));
    // The format is a description. plan() does not look at it and works from the columns, the date
    // order and the decimal setting.
    if (ours) {
        mapping.format = QStringLiteral("Tolvar Hours CSV");
    } else if (mapping[Field::start] >= 0 && mapping[Field::startTime] >= 0 && mapping[Field::duration] >= 0) {
        mapping.format = QStringLiteral("Start date / Start time / Duration");
    } else if (mapping[Field::start] >= 0 && mapping[Field::startTime] < 0 && mapping[Field::end] < 0
               && mapping[Field::duration] >= 0) {
        mapping.format = QStringLiteral("Date / Hours");
    } else {
        mapping.format = QStringLiteral("Custom");
    }

    // Dates: a first part above 12 is a day; a second part above 12 means month first. With
    // neither, dots mean day first and slashes month first.
    static const QRegularExpression numeric(QStringLiteral("^(\\d{1,2})([/.-])(\\d{1,2})[/.-]\\d{4}"));
    // Dates with the year first do not match the pattern and so have no say. "25/03/2025" sets
    // dayFirst and "03/25/2025" sets monthFirst.
    bool dayFirst = false, monthFirst = false, dots = false, slashes = false;
    bool comma = false;
    // "1,5" and "1.234,50" match, "1,234.50" does not. One match sets the decimal comma for the
    // whole file, since plan() reads its numbers under a single setting.
    static const QRegularExpression decimalCommaValue(QStringLiteral("^\\s*-?[^\\d,.]*\\d+(\\.\\d{3})*,\\d+\\D*$"));
    for (qsizetype r = 1; r < table.rows.size(); ++r) {
        const QStringList &cells = table.rows[r].cells;
        for (Field f : {Field::start, Field::end}) {
            const int column = mapping[f];
            if (column < 0 || column >= cells.size())
                continue;
            const auto m = numeric.match(cells[column].trimmed());
            if (!m.hasMatch())
                continue;
            dayFirst |= m.capturedView(1).toInt() > 12;
            monthFirst |= m.capturedView(3).toInt() > 12;
            dots |= m.capturedView(2) == QLatin1String(".");
            slashes |= m.capturedView(2) == QLatin1String("/");
        }
        for (Field f : {Field::duration, Field::hourlyRate, Field::flatRate, Field::savedTax, Field::breakMinutes}) {
            const int column = mapping[f];
            if (column >= 0 && column < cells.size() && decimalCommaValue.match(cells[column]).hasMatch())
                comma = true;
        }
    }
    // A day above 12 in first place outweighs one in second place, and both outweigh the
    // separator. If the file offers just dates like "03-04-2025", there is no hint and dateOrder
    // keeps its initial value.
    if (dayFirst || (!monthFirst && dots))
        mapping.dateOrder = DateOrder::dayMonthYear;
    else if (monthFirst || slashes)
        mapping.dateOrder = DateOrder::monthDayYear;
    mapping.decimalComma = comma;
    return mapping;
}

Plan plan(const Csv::Table &table, const Mapping &mapping, const WorkLogList &stored)
{
    Plan result;
    // These checks concern the file as a whole and return before a row is read, so a refused plan
    // holds no fresh rows and no problems.
    if (mapping[Field::project] < 0 || mapping[Field::start] < 0) {
        result.refusal = QStringLiteral("Choose the columns that hold the project and the start");
        return result;
    }
    if (mapping[Field::end] < 0 && mapping[Field::endTime] < 0 && mapping[Field::duration] < 0) {
        result.refusal = QStringLiteral("Choose the column that holds the end or the duration");
        return result;
    }
    if (table.rows.size() - 1 > kMaxRows) {
        result.refusal = QStringLiteral("One import takes at most %1 rows; split the file").arg(kMaxRows);
        return result;
    }

    // Stored logs by start, end and project.
    std::set<std::tuple<qint64, qint64, QString>> known;
    // A stored log without a start, an end or a project cannot form a key and is left out of the
    // comparison. Project names must match exactly, including case.
    for (const WorkLog &log : stored) {
        if (log.startMicros() && log.endMicros() && log.projectName())
            known.insert({*log.startMicros(), *log.endMicros(), *log.projectName()});
    }

    for (qsizetype r = 1; r < table.rows.size(); ++r) {
        const Csv::Row &row = table.rows[r];
        auto cell = [&](Field field) -> QString {
            // An unmapped field and a row too short for its column both read as empty text, so the
            // code below has one case to handle.
            const int column = mapping[field];
            return column >= 0 && column < row.cells.size() ? Csv::unguard(row.cells[column]).trimmed() : QString();
        };
        auto number = [&](Field field, const char *what, double fallback) {
            const QString text = cell(field);
            // An empty cell means the fallback, which is 0 in the calls below. Text that is
            // present but unreadable refuses the row, so a garbled rate is not imported as 0.
            if (text.isEmpty())
                return fallback;
            const auto value = parseNumber(text, mapping.decimalComma);
            if (!value)
                throw RowError(QStringLiteral("the %1 %2 is not a number").arg(QLatin1String(what), quoted(text)));
            return *value;
        };
        try {
            const QString project = cell(Field::project);
            if (project.isEmpty())
                throw RowError(QStringLiteral("no project"));

            std::optional<QTimeZone> zone;
            if (const QString zoneText = cell(Field::timeZone); !zoneText.isEmpty()) {
                zone = parseZone(zoneText);
                if (!zone)
                    throw RowError(QStringLiteral("the time zone %1 is unknown").arg(quoted(zoneText)));
            }

            const QString startText = cell(Field::start);
            const auto start = parseMoment(startText, mapping.dateOrder);
            if (!start)
                throw RowError(startText.isEmpty() ? QStringLiteral("no start date")
                                                   : QStringLiteral("the start %1 is not a date").arg(quoted(startText)));
            // A time in the start cell wins over the start time column. With neither, as in a file
            // of dates and hours, the work begins at kDefaultStartHour.
            QTime startTime = start->time.value_or(QTime(kDefaultStartHour, 0));
            int startExtra = start->extraMicros;
            // Once this column is mapped, a blank cell in it refuses the row too; the default hour
            // serves files without such a column.
            if (!start->time && mapping[Field::startTime] >= 0) {
                const QString text = cell(Field::startTime);
                const auto time = parseTime(text, &startExtra);
                if (!time)
                    throw RowError(QStringLiteral("the start time %1 is not a time of day").arg(quoted(text)));
                startTime = *time;
            }
            const QDateTime startMoment = toLocal(start->date, startTime, start->offsetSeconds, zone);

            QDateTime endMoment;
            int endExtra = 0;
            const QString endText = cell(Field::end);
            const QString endTimeText = cell(Field::endTime);
            if (!endText.isEmpty() || !endTimeText.isEmpty()) {
                std::optional<Parsed> end;
                if (!endText.isEmpty()) {
                    end = parseMoment(endText, mapping.dateOrder);
                    if (!end)
                        throw RowError(QStringLiteral("the end %1 is not a date").arg(quoted(endText)));
                }
                endExtra = end ? end->extraMicros : 0;
                std::optional<QTime> endTime = end ? end->time : std::nullopt;
                if (!endTime) {
                    if (endTimeText.isEmpty())
                        throw RowError(QStringLiteral("no end time"));
                    endTime = parseTime(endTimeText, &endExtra);
                    if (!endTime)
                        throw RowError(QStringLiteral("the end time %1 is not a time of day").arg(quoted(endTimeText)));
                }
                // Without an end date, the start's date and offset apply. 22:00 to 06:00 first
                // gives an end before the start, so the end is built again for the next day, which
                // keeps 06:00 on the clock even if the clocks change that night. A written end
                // date is not moved, and an end before the start is then refused below.
                const QDate endDate = end ? end->date : start->date;
                endMoment = toLocal(endDate, *endTime, end ? end->offsetSeconds : start->offsetSeconds, zone);
                // Only a time of day: a shift past midnight ends the next day.
                if (!end && endMoment < startMoment)
                    endMoment = toLocal(endDate.addDays(1), *endTime, start->offsetSeconds, zone);
            } else {
                const QString text = cell(Field::duration);
                if (text.isEmpty())
                    throw RowError(QStringLiteral("no end and no duration"));
                const auto seconds = parseDuration(text, mapping.decimalComma);
                if (!seconds)
                    throw RowError(QStringLiteral("the duration %1 is not a duration").arg(quoted(text)));
                // addSecs() counts elapsed time, so a duration across a clock change keeps its
                // length. Copying the extra microseconds makes the distance from start to end
                // exactly the duration.
                endMoment = startMoment.addSecs(*seconds);
                endExtra = startExtra;
            }
            const qint64 startMicros = microsOf(startMoment, startExtra);
            const qint64 endMicros = microsOf(endMoment, endExtra);
            if (endMicros < startMicros)
                throw RowError(QStringLiteral("it ends before it starts"));

            const double breakValue = number(Field::breakMinutes, "break", 0);
            // "30" passes, "7.5" does not. The upper bound also keeps the conversion to qint64
            // further down in range.
            if (breakValue < 0 || breakValue != std::trunc(breakValue) || breakValue > 1e6)
                throw RowError(QStringLiteral("the break %1 is not a whole number of minutes").arg(quoted(cell(Field::breakMinutes))));
            bool includeBreak = false;
            if (const QString text = cell(Field::includeBreak); !text.isEmpty()) {
                const auto value = parseBoolean(text);
                if (!value)
                    throw RowError(QStringLiteral("the paid break %1 is neither true nor false").arg(quoted(text)));
                includeBreak = *value;
            }
            const double hourlyRate = number(Field::hourlyRate, "hourly rate", 0);
            const double flatRate = number(Field::flatRate, "flat rate", 0);
            const double savedTax = number(Field::savedTax, "tax percent", 0);

            const std::tuple<qint64, qint64, QString> key{startMicros, endMicros, project};
            // Reached after the row's values have been checked, so a faulty copy of a stored log
            // is reported as a problem rather than counted as a duplicate.
            if (known.count(key)) {
                ++result.duplicates;
                continue;
            }
            // Makes a row repeated within the file count as a duplicate too, not just one that is
            // already stored.
            known.insert(key);

            // The keys are also column names of the app's own export. Fields the file does not
            // supply are written as 0 or false rather than left out.
            Json record = Json::object();
            record["project_name"] = project.toStdString();
            record["start_time"] = TolvarDates::writeIso(startMoment, startExtra).toStdString();
            record["end_time"] = TolvarDates::writeIso(endMoment, endExtra).toStdString();
            record["hourly_rate"] = hourlyRate;
            record["daily_flat_rate"] = flatRate;
            record["break_minutes"] = qint64(breakValue);
            record["include_break"] = includeBreak;
            record["saved_tax"] = savedTax;
            result.fresh.append(Row{row.line, std::move(record), startMicros, endMicros});
        } catch (const RowError &error) {
            // A RowError is thrown before the key is stored or the record appended, so a refused
            // row leaves nothing else behind. row.line is the line in the file, which differs from
            // r + 1 after blank lines or cells that span lines.
            result.problems.append(Problem{row.line, error.text});
        }
    }
    return result;
}

} // namespace WorkLogImport

} // namespace tolvar
