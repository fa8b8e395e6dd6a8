#pragma once

#include "core/platform/preference_store.h"

#include <QSettings>

namespace tolvar {

// QSettings in the user's configuration folder ("Tolvar/Tolvar Hours").
class SettingsPreferenceStore : public PreferenceStore
{
public:
    SettingsPreferenceStore();
    explicit SettingsPreferenceStore(const QString &iniFile); // for tests and portable installs

    std::optional<QString> text(const QString &key) const override;
    std::optional<bool> flag(const QString &key) const override;
    void setText(const QString &key, const QString &value) override;
    void setFlag(const QString &key, bool value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;

private:
    mutable QSettings m_settings;
};

} // namespace tolvar
