#pragma once

#include "core/backend/api_exception.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tolvar {

// QCoro::waitFor never returns when the awaited task throws (its nested loop is never told to
// quit). These helpers catch inside a coroutine, end the loop, and hand the error over outside.
namespace TestSupport {

namespace detail {

template <typename T>
struct Settled
{
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<Settled<T>> settle(QCoro::Task<T> task)
{
    Settled<T> out;
    try {
        out.value.emplace(co_await std::move(task));
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

// A task cannot yield an exception_ptr itself (QCoro keeps one beside the value).
struct SettledVoid
{
    std::exception_ptr error;
};

inline QCoro::Task<SettledVoid> settleVoid(QCoro::Task<> task)
{
    SettledVoid out;
    try {
        co_await std::move(task);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

} // namespace detail

// Waits for the task; returns its value or rethrows its error.
template <typename T>
T await(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        if (std::exception_ptr error = QCoro::waitFor(detail::settleVoid(std::move(task))).error)
            std::rethrow_exception(error);
    } else {
        detail::Settled<T> settled = QCoro::waitFor(detail::settle<T>(std::move(task)));
        if (settled.error)
            std::rethrow_exception(settled.error);
        return std::move(*settled.value);
    }
}

// Waits for the task and returns what it threw; null when it succeeded.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        return QCoro::waitFor(detail::settleVoid(std::move(task))).error;
    } else {
        return QCoro::waitFor(detail::settle<T>(std::move(task))).error;
    }
}

// The kind of a caught error, for tables: "none", "ApiException", "TransportError",
// "FormatError", "TypeError", "TokenStorageError", "invalid_argument" or "other".
inline QString errorKind(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("none");
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &) {
        return QStringLiteral("ApiException");
    } catch (const TransportError &) {
        return QStringLiteral("TransportError");
    } catch (const FormatError &) {
        return QStringLiteral("FormatError");
    } catch (const TypeError &) {
        return QStringLiteral("TypeError");
    } catch (const TokenStorageError &) {
        return QStringLiteral("TokenStorageError");
    } catch (const std::invalid_argument &) {
        return QStringLiteral("invalid_argument");
    } catch (...) {
        return QStringLiteral("other");
    }
}

// The caught error as the given type; none when it is something else.
template <typename E>
std::optional<E> errorAs(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace TestSupport

} // namespace tolvar
