#pragma once

#include <QByteArray>

namespace tolvar {

// The id a request is known by in the logs and in its reply's X-Request-Id: the one the client
// or a proxy sent when it is a short token that is safe to log (at most 64 of A-Z a-z 0-9 . _ -),
// otherwise a new one.
QByteArray requestIdFor(const QByteArray &offered);
QByteArray newRequestId(); // 16 hex digits

} // namespace tolvar
