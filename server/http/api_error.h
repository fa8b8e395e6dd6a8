#pragma once

#include <QString>

#include <exception>

namespace tolvar {

// A refusal with a status and a text the user may read; turned into {"message": ...}.
class ApiError : public std::exception
{
public:
    ApiError(int status, QString message) : m_status(status), m_message(std::move(message)) {}

    int status() const { return m_status; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return "ApiError"; }

    static ApiError badRequest(const QString &message) { return ApiError(400, message); }
    static ApiError notFound() { return ApiError(404, QStringLiteral("Not found")); }

private:
    int m_status;
    QString m_message;
};

} // namespace tolvar
