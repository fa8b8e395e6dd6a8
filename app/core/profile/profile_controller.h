#pragma once

#include "core/backend/json.h"
#include "core/reload_sequence.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace tolvar {

class AppControllers;
class PreferenceStore;

// The business profile of the signed-in user with its settings (currency, clock format),
// the company logo and the four module toggles, and whether the profile is complete enough
// for invoicing. The logo and the toggles live in the local preference store: the logo per
// account (AccountLogos), the toggles per installation.
class ProfileController : public QObject
{
    Q_OBJECT

public:
    static inline const QString kShowInvoicesKey = QStringLiteral("show_invoices");
    static inline const QString kShowEstimatesKey = QStringLiteral("show_estimates");
    static inline const QString kShowExpensesKey = QStringLiteral("show_expenses");
    static inline const QString kShowClientsKey = QStringLiteral("show_clients");

    explicit ProfileController(std::shared_ptr<PreferenceStore> preferences, QObject *parent = nullptr);
    static std::unique_ptr<ProfileController> create(AppControllers &controllers);

    QString currency() const { return m_currency; }
    bool is24h() const { return m_is24h; }
    const Json &profile() const { return m_profile; }
    // The signed-in account's own logo; none while nobody is signed in. Every reader of the
    // logo (screens, completeness, documents) takes it from here.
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
    // Stores or removes the signed-in account's logo; throws while nobody is signed in.
    QCoro::Task<> saveLogo(std::optional<QString> base64);

    // Makes `account` the one whose logo is read and written (none: nobody is signed in).
    // A logo an earlier version kept for the whole installation goes to the account of the
    // session stored on this computer (`restored`); an account that signed in instead is
    // asked whether it is theirs (storedLogoQuestion), unless it already said no.
    void followAccount(std::optional<QString> account, bool restored = false);
    // The unclaimed logo of an earlier version, while the signed-in account has to say
    // whether it is theirs; none otherwise.
    const std::optional<QString> &storedLogoQuestion() const { return m_storedLogoQuestion; }
    // The answer: theirs, and it becomes the account's logo; or not, and it stays on this
    // computer for another account, this one not being asked again.
    void answerStoredLogo(bool theirs);
    QCoro::Task<> updateFeatureToggles(bool invoices, bool estimates, bool expenses, bool clients);
    // Shows the new currency and clock format at once and writes both to the backend. One
    // write at a time: a call made while one is on its way returns at once, and its values go
    // out with the next write, when that one has been answered.
    QCoro::Task<> updateSettings(QString currency, bool is24h);

    void _checkCompleteness();

    // The completeness rule on its own, for a profile record and a stored logo.
    static bool isProfileComplete(const Json &profile, const std::optional<QString> &logoBase64);

    // Forgets everything of the account that left: what was read from its backend record (the
    // profile, the currency and the clock format go back to their defaults) and its logo. The
    // module toggles belong to the installation and stay.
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
    std::optional<QString> m_account;
    std::optional<QString> m_logoBase64;
    std::optional<QString> m_storedLogoQuestion;
    bool m_isComplete = true;
    bool m_showInvoices = true;
    bool m_showEstimates = true;
    bool m_showExpenses = true;
    bool m_showClients = true;
    ReloadSequence m_loads;
    bool m_hasRecord = false;
    // The settings write on its way (0: none), and whether a newer choice waits for it.
    quint64 m_settingsWriter = 0;
    quint64 m_lastSettingsWriter = 0;
    bool m_settingsPending = false;
};

} // namespace tolvar
