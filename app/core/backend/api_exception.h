#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace tolvar {

// An error status from the backend. Its text form is deliberately generic:
// code that shows a reason reads `message`.
class ApiException : public std::exception
{
public:
    explicit ApiException(QString message, int status = 0)
        : message(std::move(message)), status(status) {}

    const char *what() const noexcept override { return "ApiException"; }

    QString message;
    int status; // the HTTP status that caused it
};

// Base of the errors whose text is their own description.
class TolvarError : public std::runtime_error
{
public:
    explicit TolvarError(const QString &text)
        : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// No answer from the backend: no connection, name not resolved, TLS refused, timeout.
class TransportError : public TolvarError
{
public:
    TransportError(const QString &text, int networkError)
        : TolvarError(text), networkError(networkError) {}
    int networkError; // QNetworkReply::NetworkError
};

// A success reply whose body is not JSON.
class FormatError : public TolvarError
{
public:
    using TolvarError::TolvarError;
};

// A reply of the wrong shape (an empty body where an object is required, an array
// that holds a non-object, a member of the wrong JSON type).
class TypeError : public TolvarError
{
public:
    using TolvarError::TolvarError;
};

// Protected credential storage failed or is missing on this machine.
class TokenStorageError : public TolvarError
{
public:
    TokenStorageError(const QString &text, bool unavailable)
        : TolvarError(text), unavailable(unavailable) {}
    bool unavailable; // no keyring service at all
};

// The text of a caught error for logs and messages: an ApiException's message,
// our own errors' text, a standard exception's what().
QString errorText(const std::exception_ptr &error);
QString errorText(const std::exception &error);

} // namespace tolvar
