/*
 * Keeps preferences in an INI file through QSettings, behind the store interface. Each change is
 * followed by a sync, so it goes to the file at once instead of waiting for the event loop or the
 * destructor. Reads turn an absent or null value into none, which lets callers tell "never set"
 * from an empty text or false.
 */
#include "core/platform/settings_preference_store.h"

namespace tolvar {

SettingsPreferenceStore::SettingsPreferenceStore()
    : m_settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tolvar"),
                 QStringLiteral("Tolvar Hours"))
{
}

SettingsPreferenceStore::SettingsPreferenceStore(const QString &iniFile)
    : m_settings(iniFile, QSettings::IniFormat)
{
}

std::optional<QString> SettingsPreferenceStore::text(const QString &key) const
{
    const QVariant value = m_settings.value(key);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> SettingsPreferenceStore::flag(const QString &key) const
{
    const QVariant value = m_settings.value(key);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // The INI format reads booleans back as the texts "true" and "false".
    const QString text = value.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    // Any other text, such as "1" or "True", counts as not set instead of being guessed at.
    return std::nullopt;
}

void SettingsPreferenceStore::setText(const QString &key, const QString &value)
{
    m_settings.setValue(key, value);
    m_settings.sync();
}

void SettingsPreferenceStore::setFlag(const QString &key, bool value)
{
    m_settings.setValue(key, value);
    m_settings.sync();
}

void SettingsPreferenceStore::remove(const QString &key)
{
    m_settings.remove(key);
    m_settings.sync();
}

bool SettingsPreferenceStore::contains(const QString &key) const { return m_settings.contains(key); }

} // namespace tolvar
