#pragma once

#include <QString>
#include <QtGlobal>

namespace tolvar {

// Milliseconds since the epoch; every stored moment uses this unit.
qint64 nowMs();

// "2025-03-07T14:05:09.123Z"
QString isoUtc(qint64 ms);

constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kHourMs = 60 * kMinuteMs;
constexpr qint64 kDayMs = 24 * kHourMs;

} // namespace tolvar
