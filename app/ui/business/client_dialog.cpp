/*
 * Edits one client, new or existing, and hands the result to the bookkeeping controller through
 * commit(). The text fields are read only on saving, while the logo has its own state: m_logo
 * holds its text, m_logoKnown tells whether that text can be relied on, and m_logoPicked whether
 * the user chose it here. A stored logo may still be loading when the user picks another or saves,
 * so showStoredLogo() checks that state after each wait and save() chooses its path by it. The
 * coroutines that touch the dialog hold it as a QPointer, because it can be closed while they
 * wait.
 */
#include "ui/business/client_dialog.h"

#include "core/app_controllers.h"
#include "core/backend/api_exception.h"
#include "core/bookkeeping/record_image.h"
#include "core/detached.h"
#include "core/platform/file_picker.h"
#include "core/profile/postal_address.h"
#include "ui/business/bookkeeping_form.h"
#include "ui/business/record_image_view.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QDebug>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvar {

namespace {

// The preview's side in pixels. Logos are picked and loaded for a box four times as large, 320 by
// 320.
constexpr int kLogoSide = 80;

// Turns an empty field into "no value", so that a cleared email, phone or website is passed on as
// absent and not as an empty string.
std::optional<QString> unlessEmpty(const TextField *field)
{
    const QString text = field->text();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// The base class is initialised before the members, so the titles can still test `editing`; only
// afterwards is it moved into m_editing. Without a client the dialog adds a new one.
ClientDialog::ClientDialog(AppControllers &controllers, std::optional<Client> editing, QWidget *parent)
    : BookkeepingDialog(controllers, editing ? QStringLiteral("EDIT CLIENT CRM") : QStringLiteral("ADD NEW CLIENT"),
                        editing ? QStringLiteral("UPDATE CLIENT") : QStringLiteral("SAVE CLIENT"), parent),
      m_editing(std::move(editing))
{
    setObjectName(QStringLiteral("clientDialog"));
    QWidget *body = bodyWidget();

    // The logo in a round frame, the camera button at its lower right.
    auto *logoBox = new QWidget(body);
    logoBox->setFixedSize(kLogoSide + 8, kLogoSide + 8);
    m_preview = new RecordImageView(RecordImageView::Fit::crop, RecordImageView::Shape::circle, QStringLiteral("Logo"),
                                    logoBox);
    m_preview->setPlaceholder(QStringLiteral("business"));
    m_preview->setGeometry(0, 0, kLogoSide, kLogoSide);
    m_camera = Ui::iconButton(QStringLiteral("photo_camera"), Qt::black, 16, QStringLiteral("Choose logo"), logoBox);
    m_camera->setObjectName(QStringLiteral("logoButton"));
    m_camera->setFixedSize(30, 30);
    m_camera->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 15px; border: none; }"
                                           "QToolButton:hover { background: %2; }"
                                           "QToolButton:focus { border: 2px solid white; }")
                                .arg(Theme::css(Theme::kAccent), Theme::css(Theme::kAccent, 0.85)));
    // Puts the button's lower right corner on that of the box: 80 + 8 - 30 = 58 in both
    // directions, so it reaches 8 pixels beyond the preview.
    m_camera->move(kLogoSide + 8 - 30, kLogoSide + 8 - 30);
    bodyLayout()->addWidget(logoBox, 0, Qt::AlignHCenter);

    m_name = new TextField(QStringLiteral("Company/Client Name *"), body);
    m_email = new TextField(QStringLiteral("Email Address"), body);
    m_phone = new TextField(QStringLiteral("Phone Number"), body);
    m_website = new TextField(QStringLiteral("Website URL"), body);
    for (TextField *field : {m_name, m_email, m_phone, m_website})
        bodyLayout()->addWidget(field);
    bodyLayout()->addWidget(BookkeepingForm::sectionHeading(QStringLiteral("ADDRESS DETAILS"), body));
    m_street = new TextField(QStringLiteral("Street Address"), body);
    m_postal = new TextField(QStringLiteral("Postal Code"), body);
    m_city = new TextField(QStringLiteral("Town / City"), body);
    m_country = new TextField(QStringLiteral("Country"), body);
    for (TextField *field : {m_street, m_postal, m_city, m_country})
        bodyLayout()->addWidget(field);

    if (m_editing) {
        const Client &client = *m_editing;
        m_name->setText(client.name);
        m_email->setText(client.email.value_or(QString()));
        m_phone->setText(client.phone.value_or(QString()));
        m_website->setText(client.website.value_or(QString()));
        // The address is stored as one text; it is split into four parts here and joined again in
        // save().
        const PostalAddress address = PostalAddress::fromText(client.address);
        m_street->setText(address.street);
        m_postal->setText(address.postal);
        m_city->setText(address.city);
        m_country->setText(address.country);
        m_logo = client.logo;
        // The list came without the logo: it is fetched with the client, and a save before it
        // arrives fetches it itself, so an edit never drops the stored logo.
        m_logoKnown = !client.logoWithheld();
        // m_logo and m_logoKnown must be set before this point, because showStoredLogo() reads
        // them to decide whether the logo has to be fetched.
        if (client.showsLogo()) {
            m_preview->setLoading();
            detached(showStoredLogo(), QStringLiteral("Client logo load failed: "));
        }
    }

    actOnEnter({m_name->edit(), m_email->edit(), m_phone->edit(), m_website->edit(), m_street->edit(),
                m_postal->edit(), m_city->edit(), m_country->edit()});
    watch({m_name, m_email, m_phone, m_website, m_street, m_postal, m_city, m_country});
    connect(m_camera, &QToolButton::clicked, this, [this]() {
        // Clicks are ignored while a pick is under way, so two pickers can't compete for the logo.
        if (!m_picking)
            detached(pickLogo(), QStringLiteral("Picker error: "));
    });
}

// Sends the fields by one of three routes: an edit whose logo hasn't arrived, an edit with a known
// logo, or a new client.
void ClientDialog::save()
{
    const QString name = m_name->text();
    // The name is the one required field. Without it nothing is sent and the focus goes to the
    // field to fill in.
    if (name.isEmpty()) {
        m_name->edit()->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Always the four-part form, empty parts included.
    const QString address =
        PostalAddress::fromParts(m_street->text(), m_postal->text(), m_city->text(), m_country->text()).toText();
    BookkeepingController &bookkeeping = m_controllers.get<BookkeepingController>();
    // Here m_logo is empty only because the logo wasn't delivered, so it can't be passed on as the
    // client's logo. Once the logo is fetched or picked, m_logoKnown is true and the direct update
    // below is used.
    if (m_editing && !m_logoKnown)
        commit(updateKeepingStoredLogo(bookkeeping, m_editing->id, name, unlessEmpty(m_email), address,
                                       unlessEmpty(m_phone), unlessEmpty(m_website)));
    else if (m_editing)
        commit(bookkeeping.updateClient(m_editing->id, name, unlessEmpty(m_email), address, unlessEmpty(m_phone),
                                        unlessEmpty(m_website), m_logo));
    else
        commit(bookkeeping.addClient(name, unlessEmpty(m_email), address, unlessEmpty(m_phone), unlessEmpty(m_website),
                                     m_logo));
}

QWidget *ClientDialog::firstField() const { return m_name->edit(); }

// Reports a pick made by the user and not the logo itself, so a stored logo that arrives late
// doesn't change this state.
QVariantList ClientDialog::extraState() const { return {m_logoPicked}; }

// Fetches the stored logo's text if the list came without it, then loads the picture for the
// preview. Each wait can end after the dialog has closed or after the user has picked another
// logo, so both are checked before a member is touched.
QCoro::Task<> ClientDialog::showStoredLogo()
{
    QPointer<ClientDialog> self(this);
    RecordImages &images = m_controllers.get<BookkeepingController>().images();
    // Local copies: the dialog and its members may be gone or changed after a wait.
    const QString id = m_editing->id;
    std::optional<QString> logo = m_logo;
    if (!m_logoKnown) {
        try {
            logo = co_await images.fetchText(RecordImages::Kind::clientLogo, id);
        } catch (...) {
            // If a logo was picked during the failed fetch, the preview already shows it and must
            // keep it.
            if (self && !m_logoKnown)
                m_preview->setImage(QImage()); // the broken symbol; a save fetches it again
            throw; // detached() writes the log line
        }
        if (!self || m_logoKnown) // a logo picked meanwhile stays
            co_return;
        // Both are set before the picture is loaded, so a save during the loading can already send
        // the logo directly.
        m_logo = logo;
        m_logoKnown = true;
    }
    const RecordImages::Shown shown =
        co_await images.load(RecordImages::Kind::clientLogo, id, logo, false, QSize(4 * kLogoSide, 4 * kLogoSide));
    // The text serves as a check that this is still the current logo: if a pick replaced it during
    // loading, the older picture is dropped. `self` is tested first because m_logo belongs to the
    // dialog.
    if (!self || m_logo != logo)
        co_return;
    // No logo at all brings back the placeholder; otherwise the loaded image is set.
    if (shown.state == RecordImages::State::none)
        m_preview->clear();
    else
        m_preview->setImage(shown.image);
}

// Fetches the stored logo and sends it back with the changed fields. The texts are taken by value
// so that they last through the fetch, whatever happens to the input fields meanwhile.
QCoro::Task<BookkeepingController::Outcome>
ClientDialog::updateKeepingStoredLogo(BookkeepingController &bookkeeping, QString id, QString name,
                                      std::optional<QString> email, QString address, std::optional<QString> phone,
                                      std::optional<QString> website)
{
    std::optional<QString> logo;
    try {
        logo = co_await bookkeeping.images().fetchText(RecordImages::Kind::clientLogo, id);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Update client failed: ") + errorText(std::current_exception());
        // A failed fetch is returned as a failed outcome and the update isn't sent, since it would
        // go out without the logo.
        co_return BookkeepingController::Outcome{std::current_exception()};
    }
    // The values are moved only here, at their last use; the fetch above still needed the id.
    co_return co_await bookkeeping.updateClient(std::move(id), std::move(name), std::move(email), std::move(address),
                                                std::move(phone), std::move(website), std::move(logo));
}

QCoro::Task<> ClientDialog::pickLogo()
{
    QPointer<ClientDialog> self(this);
    // Set before the first wait, so a second click already finds it true.
    m_picking = true;
    try {
        std::optional<RecordImage::Picked> picked =
            co_await BookkeepingForm::pickImage(m_controllers.services().filePicker, QSize(4 * kLogoSide, 4 * kLogoSide));
        // Nothing is picked when the user cancels, and then the logo and its state stay as they
        // were.
        if (self && picked) {
            m_logo = std::move(picked->base64);
            // Marks the logo as settled: a fetch still running will leave it alone, and save()
            // sends m_logo without fetching.
            m_logoKnown = true;
            m_logoPicked = true;
            m_preview->setImage(std::move(picked->preview));
        }
    } catch (...) {
        BookkeepingForm::reportPickFailure(self, QStringLiteral("Picker error: "));
    }
    // Reached after a pick, a cancel or a reported failure, so the camera button works again in
    // each case.
    if (self)
        m_picking = false;
}

} // namespace tolvar
