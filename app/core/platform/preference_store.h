#pragma once

#include <QString>

#include <optional>

namespace tolvar {

// The plain key-value preference store of the installation (texts and booleans).
class PreferenceStore
{
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<QString> text(const QString &key) const = 0;
    virtual std::optional<bool> flag(const QString &key) const = 0;
    virtual void setText(const QString &key, const QString &value) = 0;
    virtual void setFlag(const QString &key, bool value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual bool contains(const QString &key) const = 0;
};

} // namespace tolvar
