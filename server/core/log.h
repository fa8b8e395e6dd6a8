#pragma once

#include <QString>

namespace tolvar {

// One line per message on stderr: UTC time, level, text.
void installLogHandler();

// A database address without its password, for log lines.
QString redactUrl(const QString &url);

} // namespace tolvar
