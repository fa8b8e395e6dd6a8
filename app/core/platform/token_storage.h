#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tolvar {

// Protected storage of the two session tokens. Failures throw TokenStorageError.
class TokenStorage
{
public:
    virtual ~TokenStorage() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace tolvar
