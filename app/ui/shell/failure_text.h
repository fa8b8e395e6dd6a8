#pragma once

#include <QString>

#include <exception>

// The short text shown in a red bar for a failure that came without an answer from the
// backend's account operations: no connection, an unreadable reply, no keyring.
QString failureText(const std::exception_ptr &error);
