/*
 * Keeps tokens and preferences in public maps that a test can fill beforehand and inspect
 * afterwards. The token store works through coroutines that finish without waiting, and its
 * failing flag makes read, write and remove throw; the preference store answers directly.
 */
#pragma once

#include "core/platform/preference_store.h"
#include "core/platform/token_storage.h"

#include <QMap>
#include <QVariant>

namespace tolvar {

// In-memory token storage for tests that do not exercise the keyring itself.
class MemoryTokenStorage : public TokenStorage
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Thrown inside the coroutine, so the caller gets it on awaiting the task, not at the
        // call.
        if (failing)
            throw std::runtime_error("storage failed");
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (failing)
            throw std::runtime_error("storage failed");
        values.insert(key, value);
        // Without a co_return this would not be a coroutine and would have to return a task
        // itself.
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        if (failing)
            throw std::runtime_error("storage failed");
        values.remove(key);
        co_return;
    }

    QMap<QString, QString> values;
    bool failing = false;
};

class MemoryPreferenceStore : public PreferenceStore
{
public:
    std::optional<QString> text(const QString &key) const override
    {
        if (!values.contains(key))
            return std::nullopt;
        return values.value(key).toString();
    }
    std::optional<bool> flag(const QString &key) const override
    {
        const QVariant v = values.value(key);
        // A missing key gives an invalid variant and a text gives a string one, so both yield
        // none: setText(key, "true") does not make a flag.
        if (v.typeId() != QMetaType::Bool)
            return std::nullopt;
        return v.toBool();
    }
    void setText(const QString &key, const QString &value) override { values.insert(key, value); }
    void setFlag(const QString &key, bool value) override { values.insert(key, value); }
    void remove(const QString &key) override { values.remove(key); }
    bool contains(const QString &key) const override { return values.contains(key); }

    QMap<QString, QVariant> values;
};

} // namespace tolvar
