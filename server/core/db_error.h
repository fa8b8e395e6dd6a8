#pragma once

#include <QString>

#include <stdexcept>
#include <utility>

namespace tolvar {

// A failure of the storage engine. Routes and the HTTP layer see this type without knowing the
// storage: the HTTP layer logs it and answers 500, a route may look for a refused duplicate.
class DbError : public std::runtime_error
{
public:
    DbError(const QString &text, QString nativeCode = {})
        : std::runtime_error(text.toStdString()), m_nativeCode(std::move(nativeCode))
    {
    }
    const QString &nativeCode() const { return m_nativeCode; }
    // A UNIQUE constraint refused the row (PostgreSQL 23505, SQLite 2067/1555/19).
    bool isUniqueViolation() const
    {
        return m_nativeCode == QLatin1String("23505") || m_nativeCode == QLatin1String("2067")
            || m_nativeCode == QLatin1String("1555") || m_nativeCode == QLatin1String("19");
    }

private:
    QString m_nativeCode;
};

} // namespace tolvar
