#pragma once

#include <QtGlobal>

#include <optional>

namespace tolvar {

// Milliseconds since the last input as the X server counts it (screen saver extension), or none
// when there is no X display or no such extension.
std::optional<qint64> x11IdleMsecs();

} // namespace tolvar
