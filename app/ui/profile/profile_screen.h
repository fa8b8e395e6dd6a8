#pragma once

#include "core/backend/json.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QStringList>
#include <QWidget>

#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace tolvar {

class AppControllers;
class AuthController;
class ProfileController;
class TextField;
class ToggleSwitch;

// Paints the company logo box: the stored logo filling the box, a broken-image symbol when
// the stored text does not decode, or a business symbol when there is no logo.
class LogoBox : public QWidget
{
    Q_OBJECT

public:
    enum class State { none, logo, broken };

    explicit LogoBox(QWidget *parent = nullptr);
    void setLogo(const std::optional<QString> &base64);
    State state() const { return m_state; }
    QSize sizeHint() const override { return {80, 80}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The stored logo is a small PNG (a few kilobytes of text); a text up to this size is
    // decoded at once, a larger one on a worker.
    static constexpr qsizetype kDecodeAtOnce = 256 * 1024;
    void showDecoded(QImage decoded);

    State m_state = State::none;
    QString m_text;
    QImage m_image;
    quint64 m_generation = 0;
};

// "Settings": the business profile form, the currency and clock format, the module toggles,
// the company logo, sign-out and the way to the support desk. The form is read from the
// backend each time the screen is built and written only by "SAVE PROFILE"; settings, toggles
// and the logo go through ProfileController and take effect at once.
class ProfileScreen : public QWidget
{
    Q_OBJECT

public:
    static const QStringList kCurrencies;
    static const QStringList kLogoExtensions;

    ProfileScreen(AppControllers &controllers, AuthController &auth, QWidget *parent = nullptr);

    bool isLoading() const { return _isLoading; }
    // True once the form has been read from the backend; until then it is locked and
    // "SAVE PROFILE" sends nothing.
    bool isFormLoaded() const { return m_formLoaded; }
    // The form field with this label ("First Name", "Email" …).
    TextField *field(const QString &label) const;

    // Fills the form from the backend; runs when the screen is built and on "RETRY". A load
    // that fails says why and leaves the form locked.
    QCoro::Task<> _loadProfile();
    // Sends the form, then reloads ProfileController.
    QCoro::Task<> _saveProfile();
    QCoro::Task<> _uploadLogo();
    void _removeLogo();

    // The form as the backend receives it, members in their fixed order.
    Json formFields() const;

private:
    void buildContent(QWidget *page);
    void refresh();
    void setLoading(bool loading);
    void setFormLoaded(bool loaded, const QString &problem);
    QList<TextField *> formFieldWidgets() const;
    void fillFromRecord(const Json &record, const std::optional<QString> &userEmail);
    void fillAddress(const Json &address);

    AppControllers &m_controllers;
    AuthController &m_auth;
    ProfileController *m_profile;

    bool _isLoading = true;
    bool m_formLoaded = false;
    QStackedLayout *m_pages = nullptr;
    QFrame *m_loadProblem = nullptr;
    QLabel *m_loadProblemText = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_upload = nullptr;

    TextField *m_firstName = nullptr;
    TextField *m_lastname = nullptr;
    TextField *m_secondLastname = nullptr;
    TextField *m_socialSec = nullptr;
    TextField *m_company = nullptr;
    TextField *m_street = nullptr;
    TextField *m_postal = nullptr;
    TextField *m_city = nullptr;
    TextField *m_country = nullptr;
    TextField *m_phone = nullptr;
    TextField *m_email = nullptr;
    TextField *m_website = nullptr;

    QComboBox *m_currency = nullptr;
    ToggleSwitch *m_clock24h = nullptr;
    ToggleSwitch *m_showInvoices = nullptr;
    ToggleSwitch *m_showEstimates = nullptr;
    ToggleSwitch *m_showExpenses = nullptr;
    ToggleSwitch *m_showClients = nullptr;
    LogoBox *m_logoBox = nullptr;
    QPushButton *m_removeLogo = nullptr;
};

} // namespace tolvar
