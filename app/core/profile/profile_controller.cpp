/*
 * Keeps the signed-in account's profile, settings and logo in memory and in step with the backend
 * and the local preference store. AccountScope drives the account changes: its end clears the
 * account's state, its start picks the logo to use. Loads are ordered by tickets from m_loads,
 * settings writes by a writer number, so an answer that arrives after an account change is not
 * applied to the next account. Methods that change what is shown emit changed() after updating the
 * members, because listeners read the getters from inside the signal.
 */
#include "core/profile/profile_controller.h"

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/platform/preference_store.h"
#include "core/profile/account_logos.h"
#include "core/profile/postal_address.h"

#include <QDebug>
#include <QPointer>

namespace tolvar {

namespace {

bool filled(const Json &object, const char *key)
{
    return !TolvarJson::textOr(object, key).trimmed().isEmpty();
}

} // namespace

ProfileController::ProfileController(std::shared_ptr<PreferenceStore> preferences, QObject *parent)
    : QObject(parent), m_preferences(std::move(preferences))
{
}

std::unique_ptr<ProfileController> ProfileController::create(AppControllers &controllers)
{
    auto controller = std::make_unique<ProfileController>(controllers.services().preferences);
    // The signed-in container loads the next account's profile once it is shown.
    ProfileController *self = controller.get();
    // bind() ties both callbacks to the controller as receiver, so the raw pointer is not used
    // after it is destroyed.
    AccountScope &scope = controllers.account();
    controllers.account().bind(
        self, [self]() { self->dropAccountData(); },
        [self, &scope]() { self->followAccount(scope.account(), scope.isRestored()); });
    // A controller made after sign-in has missed the started signal, so the present account is
    // taken over by hand.
    if (scope.isSignedIn())
        self->followAccount(scope.account(), scope.isRestored());
    return controller;
}

void ProfileController::dropAccountData()
{
    // Loads still in flight hold tickets up to the last one issued. If that is 3, the shown mark
    // becomes 3 and a reply for ticket 3 is refused by end().
    m_loads.invalidate();
    m_hasRecord = false;
    m_profile = Json::object();
    m_currency = QStringLiteral("€");
    m_is24h = true;
    m_isComplete = true;
    m_account.reset();
    m_logoBase64.reset();
    m_storedLogoQuestion.reset();
    // Disowns a write in flight: its coroutine finds another number on return and stops.
    // m_lastSettingsWriter is not reset, so the next account's first write cannot get the same
    // number.
    m_settingsWriter = 0;
    m_settingsPending = false;
    Q_EMIT changed();
}

void ProfileController::followAccount(std::optional<QString> account, bool restored)
{
    m_account = std::move(account);
    m_storedLogoQuestion.reset();
    AccountLogos logos(m_preferences);
    // An empty name means signed in without a usable id or email; no unclaimed logo can be
    // assigned to it.
    if (m_account && !m_account->isEmpty()) {
        if (const auto unclaimed = logos.unclaimed()) {
            // The session an earlier version left signed in is the one that stored it.
            if (restored)
                logos.claim(*m_account);
            else if (!logos.hasDeclined(*m_account))
                m_storedLogoQuestion = unclaimed;
        }
    }
    // Read after the claim above, so that a logo just claimed is already found under this account.
    m_logoBase64 = logos.logo(m_account.value_or(QString()));
    Q_EMIT changed();
}

void ProfileController::answerStoredLogo(bool theirs)
{
    // Also makes a second answer harmless: the question is cleared once the first one is handled.
    if (!m_storedLogoQuestion || !m_account)
        return;
    AccountLogos logos(m_preferences);
    if (theirs) {
        logos.claim(*m_account);
        m_logoBase64 = logos.logo(*m_account);
    } else {
        logos.decline(*m_account);
    }
    m_storedLogoQuestion.reset();
    // Before the first load answers, nothing is known of the profile to judge it by.
    if (m_hasRecord)
        _checkCompleteness();
    Q_EMIT changed();
}

void ProfileController::readLocalPreferences()
{
    if (!m_preferences)
        return;
    // A toggle that was never stored counts as on. Without a preference store the members keep
    // their present values.
    m_logoBase64 = AccountLogos(m_preferences).logo(m_account.value_or(QString()));
    m_showInvoices = m_preferences->flag(kShowInvoicesKey).value_or(true);
    m_showEstimates = m_preferences->flag(kShowEstimatesKey).value_or(true);
    m_showExpenses = m_preferences->flag(kShowExpensesKey).value_or(true);
    m_showClients = m_preferences->flag(kShowClientsKey).value_or(true);
}

QCoro::Task<> ProfileController::loadProfile()
{
    readLocalPreferences();
    ApiClient &client = ApiClient::instance();
    if (client.hasAccessToken()) {
        // The controller may be destroyed while the request runs, so members are touched after the
        // await only once self has been checked.
        QPointer<ProfileController> self(this);
        const quint64 ticket = m_loads.begin();
        std::optional<Json> record;
        bool answered = false;
        try {
            record = co_await client.getProfile();
            answered = true;
        } catch (...) {
            qDebug().noquote() << QStringLiteral("Load settings error: ") + errorText(std::current_exception());
        }
        if (!self)
            co_return;
        // Called for a failed request too, because end() also lowers the count of running loads. A
        // failure does not advance the shown mark, so an older load that succeeds later can still
        // be applied.
        if (m_loads.end(ticket, answered)) {
            try {
                if (record)
                    applyRecord(*record);
                // Reached with no record as well: the backend has answered, and the defaults
                // stand. If applyRecord throws, the flag stays as it was.
                m_hasRecord = true;
            } catch (...) {
                qDebug().noquote() << QStringLiteral("Load settings error: ") + errorText(std::current_exception());
            }
        }
    }
    _checkCompleteness();
    Q_EMIT changed();
}

// In this order, so that a member of the wrong type keeps what was not yet replaced.
void ProfileController::applyRecord(const Json &record)
{
    // If "currency" is a number, for instance, the new profile is kept while the currency and
    // clock format stay at their earlier values.
    m_profile = record;
    const Json *currency = TolvarJson::member(record, "currency");
    if (currency && !currency->is_string())
        throw TypeError(QStringLiteral("\"currency\" is not a text"));
    m_currency = currency ? QString::fromStdString(currency->get<std::string>()) : QStringLiteral("€");
    const Json *is24h = TolvarJson::member(record, "is_24h");
    if (is24h && !is24h->is_boolean())
        throw TypeError(QStringLiteral("\"is_24h\" is not a boolean"));
    m_is24h = is24h ? is24h->get<bool>() : true;
}

bool ProfileController::isProfileComplete(const Json &profile, const std::optional<QString> &logoBase64)
{
    // A free-line address is enough if it is not blank; a missing one reads as four empty parts
    // and fails. For the logo, presence alone counts: its text is not decoded here.
    return filled(profile, "company") && PostalAddress::fromJson(TolvarJson::member(profile, "address")).isComplete() && filled(profile, "social_sec")
        && logoBase64.has_value();
}

void ProfileController::_checkCompleteness() { m_isComplete = isProfileComplete(m_profile, m_logoBase64); }

QCoro::Task<> ProfileController::saveLogo(std::optional<QString> base64)
{
    // Stored first: when this throws, the logo in memory and the completeness result stay
    // unchanged.
    AccountLogos(m_preferences).setLogo(m_account.value_or(QString()), base64);
    m_logoBase64 = base64;
    _checkCompleteness();
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> ProfileController::updateFeatureToggles(bool invoices, bool estimates, bool expenses, bool clients)
{
    m_showInvoices = invoices;
    m_showEstimates = estimates;
    m_showExpenses = expenses;
    m_showClients = clients;
    if (m_preferences) {
        m_preferences->setFlag(kShowInvoicesKey, invoices);
        m_preferences->setFlag(kShowEstimatesKey, estimates);
        m_preferences->setFlag(kShowExpensesKey, expenses);
        m_preferences->setFlag(kShowClientsKey, clients);
    }
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> ProfileController::updateSettings(QString currency, bool is24h)
{
    ApiClient &client = ApiClient::instance();
    if (!client.hasAccessToken())
        co_return;
    m_currency = currency;
    m_is24h = is24h;
    Q_EMIT changed();
    // Every write carries both values, and two writes on their way at once can reach the
    // backend in either order. So one write at a time: a choice made meanwhile goes out next,
    // with the newest values, and the last choice is the one stored.
    if (m_settingsWriter != 0) {
        // If A is being written and the user picks B and then C, both calls end here and a single
        // further write carries C.
        m_settingsPending = true;
        co_return;
    }
    const quint64 writer = ++m_lastSettingsWriter;
    m_settingsWriter = writer;
    QPointer<ProfileController> self(this);
    do {
        // Cleared before the values are read, so a choice made during the await sets it again and
        // causes another round.
        m_settingsPending = false;
        Json fields = Json::object();
        fields["currency"] = TolvarJson::text(m_currency);
        fields["is_24h"] = m_is24h;
        try {
            co_await client.updateProfile(std::move(fields));
        } catch (...) {
            qDebug().noquote() << QStringLiteral("Save settings error: ") + errorText(std::current_exception());
            // A failure is reported only for the account that made the choice. The loop still goes
            // on to a waiting newer choice.
            if (self && m_settingsWriter == writer)
                Q_EMIT settingsNotSaved(std::current_exception());
        }
        // Gone, or the account left meanwhile: what is still to go was that account's.
        if (!self || m_settingsWriter != writer)
            co_return;
    } while (m_settingsPending);
    // Frees the slot; until then every further call would just mark itself as pending and return.
    m_settingsWriter = 0;
}

} // namespace tolvar
