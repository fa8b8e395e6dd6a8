#pragma once

#include "core/backend/json.h"
#include "core/reload_sequence.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

class AppControllers;
class PreferenceStore;

// The business profile of the signed-in user with its settings (currency, clock format),
// the company logo and the four module toggles, and whether the profile is complete enough
// for invoicing. The logo and the toggles live in the local preference store, per installation.
class ProfileController : public QObject
{
    Q_OBJECT

public:
    static inline const QString kLogoKey = QStringLiteral("company_logo_base64");
    static inline const QString kShowInvoicesKey = QStringLiteral("show_invoices");
    static inline const QString kShowEstimatesKey = QStringLiteral("show_estimates");
    static inline const QString kShowExpensesKey = QStringLiteral("show_expenses");
    static inline const QString kShowClientsKey = QStringLiteral("show_clients");

    explicit ProfileController(std::shared_ptr<PreferenceStore> preferences, QObject *parent = nullptr);
    static std::unique_ptr<ProfileController> create(AppControllers &controllers);

    QString currency() const { return m_currency; }
    bool is24h() const { return m_is24h; }
    const Json &profile() const { return m_profile; }
    const std::optional<QString> &logoBase64() const { return m_logoBase64; }
    bool isComplete() const { return m_isComplete; }
    bool showInvoices() const { return m_showInvoices; }
    bool showEstimates() const { return m_showEstimates; }
    bool showExpenses() const { return m_showExpenses; }
    bool showClients() const { return m_showClients; }

    // Reads the local keys, then the backend's record. A reply older than the one shown, or
    // one that arrives after the account changed, changes nothing.
    QCoro::Task<> loadProfile();
    // True once the backend has answered a load for the signed-in account (with its record, or
    // with none yet): only then are the currency and the clock format the stored ones, and
    // writing one of them back cannot overwrite the other with a default.
    bool hasRecord() const { return m_hasRecord; }
    QCoro::Task<> saveLogo(std::optional<QString> base64);
    QCoro::Task<> updateFeatureToggles(bool invoices, bool estimates, bool expenses, bool clients);
    QCoro::Task<> updateSettings(QString currency, bool is24h);

    void _checkCompleteness();

    // The completeness rule on its own, for a profile record and a stored logo.
    static bool isProfileComplete(const Json &profile, const std::optional<QString> &logoBase64);

    // Forgets what was read from the account's backend record (the profile, the currency and
    // the clock format go back to their defaults); the logo and the module toggles belong to
    // the installation and stay.
    void dropAccountData();

Q_SIGNALS:
    void changed();
    // The backend did not take a currency or clock format: the new values stay in effect here,
    // and whoever shows them tells the user that they are not stored.
    void settingsNotSaved(std::exception_ptr error);

private:
    void readLocalPreferences();
    void applyRecord(const Json &record);

    std::shared_ptr<PreferenceStore> m_preferences;
    QString m_currency = QStringLiteral("€");
    bool m_is24h = true;
    Json m_profile = Json::object();
    std::optional<QString> m_logoBase64;
    bool m_isComplete = true;
    bool m_showInvoices = true;
    bool m_showEstimates = true;
    bool m_showExpenses = true;
    bool m_showClients = true;
    ReloadSequence m_loads;
    bool m_hasRecord = false;
};
