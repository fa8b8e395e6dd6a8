#pragma once

#include <QString>

class QWidget;

#include <exception>

namespace tolvar {

// The short text shown in a red bar for a failure that came without an answer from the
// backend's account operations: no connection, an unreadable reply, no keyring.
QString failureText(const std::exception_ptr &error);

// A save or delete that failed: the full reason goes to the log after `logPrefix`, and a red
// bar over `where` (when it still exists) says `barPrefix` followed by the short reason.
void reportFailure(QWidget *where, const QString &logPrefix, const QString &barPrefix, const std::exception_ptr &error);

} // namespace tolvar
