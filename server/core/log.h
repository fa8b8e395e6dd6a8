#pragma once

#include <QByteArray>
#include <QString>

namespace tolvar {

// One line per message on stderr: UTC time, level, text; or, once setJsonLog(true), one JSON
// object per line with the members time, level and message.
void installLogHandler();
void setJsonLog(bool json);
bool jsonLog();

// A line written as it is (a JSON object of its own), with the same lock as the messages.
void writeLogLine(const QByteArray &line);
// UTC, ISO 8601 with milliseconds: the time of every log line.
QByteArray logTime();

// A database address without its password, for log lines.
QString redactUrl(const QString &url);

} // namespace tolvar
