/*
 * Shows an available release and either installs it from within the dialog or sends the user to
 * its release page. State lives in a few members (busy, progress, status, error, refused, address
 * shown), and _refresh() derives the widgets from them, so code that changes one calls it
 * afterwards. The main button runs _start(), which downloads through UpdateService and reports
 * back through _onProgress(). The dialog may be closed or deleted during the download, so the code
 * that resumes checks this before touching members.
 */
#include "ui/update/update_dialog.h"

#include "core/detached.h"
#include "core/platform/url_opener.h"
#include "core/update/minisign.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tolvar {

namespace {

// Plain text keeps Qt from reading markup in text that comes with the release, such as the notes.
QLabel *wrapped(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *label = Ui::label(text, font, color, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

UpdateDialog::UpdateDialog(UpdateInfo offer, UpdateEnvironment environment, std::shared_ptr<UrlOpener> urlOpener,
                           QWidget *parent)
    : DialogCard(QStringLiteral("UPDATE AVAILABLE"),
                 {.background = Theme::color(Theme::kWindow), .border = Theme::color(Theme::kAccent)}, parent),
      m_offer(std::move(offer)), m_environment(std::move(environment)), m_urlOpener(std::move(urlOpener))
{
    setObjectName(QStringLiteral("UpdateDialog"));
    QWidget *body = bodyWidget();
    QVBoxLayout *layout = bodyLayout();

    layout->addWidget(wrapped(QStringLiteral("Version ") + m_offer.latestVersion + QStringLiteral(" is now available."),
                              Theme::font(15, QFont::Bold), Theme::color(0xFFFFFFFF), body));
    if (m_offer.releaseNotes && !m_offer.releaseNotes->isEmpty()) {
        layout->addWidget(wrapped(QStringLiteral("What's new:"), Theme::font(13), Theme::color(Theme::kLightGrey), body));
        QLabel *notes = wrapped(*m_offer.releaseNotes, Theme::font(12), Theme::color(0xFFFFFFFF, 0.87), body);
        notes->setObjectName(QStringLiteral("releaseNotes"));
        notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(notes);
    }
    if (m_offer.mandatory)
        layout->addWidget(wrapped(QStringLiteral("This update is required to continue using the app."),
                                  Theme::font(12, QFont::Bold), Theme::color(Theme::kRed), body));

    m_progressBlock = new QWidget(body);
    auto *progressLayout = new QVBoxLayout(m_progressBlock);
    progressLayout->setContentsMargins(0, 4, 0, 0);
    progressLayout->setSpacing(6);
    m_bar = new QProgressBar(m_progressBlock);
    m_bar->setAccessibleName(QStringLiteral("Download progress"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    m_status = wrapped(QString(), Theme::font(12), Theme::color(Theme::kLightGrey), m_progressBlock);
    m_status->setObjectName(QStringLiteral("updateStatus"));
    progressLayout->addWidget(m_bar);
    progressLayout->addWidget(m_status);
    layout->addWidget(m_progressBlock);

    m_error = wrapped(QString(), Theme::font(13), Theme::color(Theme::kRed), body);
    m_error->setObjectName(QStringLiteral("updateError"));
    layout->addWidget(m_error);

    // The reason is put into the label once, here; _refresh() only shows or hides the label by
    // whether it has text.
    m_notice = wrapped(unverifiableReason(), Theme::font(12), Theme::color(Theme::kLightGrey), body);
    m_notice->setObjectName(QStringLiteral("updateNotice"));
    layout->addWidget(m_notice);

    // Where no browser opens, the address can still be copied by hand.
    m_addressBlock = new QWidget(body);
    auto *addressLayout = new QVBoxLayout(m_addressBlock);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->setSpacing(4);
    addressLayout->addWidget(wrapped(QStringLiteral("The browser could not be opened. The release page is at:"), Theme::font(12),
                                     Theme::color(Theme::kLightGrey), m_addressBlock));
    QLabel *address = wrapped(m_offer.updateUrl, Theme::font(12), Theme::color(0xFFFFFFFF), m_addressBlock);
    address->setObjectName(QStringLiteral("releasePageAddress"));
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    addressLayout->addWidget(address);
    layout->addWidget(m_addressBlock);

    m_footer = new QWidget(this);
    auto *actions = new QHBoxLayout(m_footer);
    actions->setSpacing(12);
    actions->addStretch(1);
    // A mandatory release gets no LATER button, and open() makes its overlay non-dismissible to
    // match.
    if (!m_offer.mandatory) {
        m_later = Ui::textButton(QStringLiteral("LATER"), m_footer);
        m_later->setFont(Theme::font(14, QFont::Bold));
        m_later->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(0xFFFFFFFF, 0.7)));
        actions->addWidget(m_later);
        connect(m_later, &QPushButton::clicked, this, [this]() {
            if (ModalOverlay *overlay = ModalOverlay::enclosing(this))
                overlay->closeOverlay();
        });
    }
    m_primary = Ui::primaryButton(QStringLiteral("UPDATE NOW"), m_footer);
    m_primary->setDefault(true);
    actions->addWidget(m_primary);
    setFooter(m_footer);
    connect(m_primary, &QPushButton::clicked, this, [this]() { detached(_start(), QStringLiteral("Update failed: ")); });

    // Must come last, as it touches the widgets created above and hides the progress, error and
    // address parts that do not apply yet.
    _refresh();
}

ModalOverlay *UpdateDialog::open(QWidget *context, UpdateInfo offer, UpdateEnvironment environment,
                                 std::shared_ptr<UrlOpener> urlOpener)
{
    // Read before the offer is moved into the dialog; afterwards its contents can no longer be
    // relied on.
    const bool mandatory = offer.mandatory;
    auto *dialog = new UpdateDialog(std::move(offer), std::move(environment), std::move(urlOpener));
    ModalOverlay::Options options;
    options.maxWidth = 460;
    options.dismissible = !mandatory;
    return ModalOverlay::open(context, dialog, options);
}

// Direct installation needs a suitable download address, a usable key and signature, and no
// earlier refusal in this dialog. Otherwise _start() takes the release page route.
bool UpdateDialog::_canInstallDirectly() const
{
    return UpdateRules::_canInstallDirectly(m_offer.downloadUrl) && unverifiableReason().isEmpty() && !m_refused;
}

// An empty result means there is nothing to explain, not that the release can be installed: it is
// also empty when the download address does not allow direct installation. That is why
// _canInstallDirectly() tests the address itself as well. Key and signature are only checked for
// being readable here; nothing is verified against the download yet.
QString UpdateDialog::unverifiableReason() const
{
    if (!UpdateRules::_canInstallDirectly(m_offer.downloadUrl))
        return {};
    if (!Minisign::parsePublicKey(m_environment.publicKey))
        return QStringLiteral("This build has no update key, so it cannot verify updates and does not install them itself. "
                              "The new version is on the release page.");
    if (!m_offer.signature || !Minisign::parseSignature(*m_offer.signature))
        return QStringLiteral("This release is not signed, so it cannot be verified and is not installed from here. "
                              "The new version is on the release page.");
    return {};
}

// An overlay that is already closing counts as closed, so late results do not update a dialog on
// its way out.
bool UpdateDialog::isOpen() const
{
    const ModalOverlay *overlay = ModalOverlay::enclosing(const_cast<UpdateDialog *>(this));
    return overlay && !overlay->isClosing();
}

// Takes one of two routes. Without direct installation it opens the release page and ends, never
// becoming busy. Otherwise it downloads and installs, and a failure ends in an error text and a
// button for another try or for the release page.
QCoro::Task<> UpdateDialog::_start()
{
    // Keeps a second start from running alongside a download in progress.
    if (m_busy)
        co_return;
    if (!_canInstallDirectly()) {
        // Only a web page goes to the browser; the dialog stays as it is, or shows the address
        // when no browser opens (a mandatory release leaves no other way on).
        const QUrl page(m_offer.updateUrl, QUrl::StrictMode);
        if (!UpdateRules::isOpenablePage(page))
            co_return;
        // Evaluated left to right, so a missing opener or one that cannot handle the page counts
        // as not opened, and the address is shown instead.
        const bool opened = m_urlOpener && m_urlOpener->canOpen(page) && m_urlOpener->open(page);
        if (!opened && !m_showAddress) {
            m_showAddress = true;
            _refresh();
        }
        co_return;
    }

    // Clears what a failed attempt left behind. Progress 0 makes the bar move without a fraction
    // until the first report arrives.
    m_busy = true;
    m_errorText.reset();
    m_progress = 0;
    m_statusText = QStringLiteral("Starting download…");
    _refresh();

    // The callback and the code after the wait can run when the dialog no longer exists, so both
    // go through this guarded pointer.
    QPointer<UpdateDialog> self(this);
    auto progress = [self](double fraction, qint64 received, qint64 total) {
        if (self)
            self->_onProgress(fraction, received, total);
    };
    try {
        co_await UpdateService::downloadAndInstall(m_offer, progress, m_environment);
        // The pointer must be tested first, since isOpen() itself needs a living dialog. On
        // success the busy flag stays set, so the buttons stay hidden and the dialog cannot be
        // dismissed while the installer opens.
        if (!self || !isOpen())
            co_return;
        m_statusText = QStringLiteral("Opening the installer…");
        _refresh();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Kept in a local so that it can still be logged when the dialog is gone.
        const QString reason = tolvar::errorText(failure);
        bool refused = false;
        // Rethrown only to learn its type: UpdateRefused is told apart from other failures, which
        // may be tried again.
        try {
            std::rethrow_exception(failure);
        } catch (const UpdateRefused &) {
            refused = true;
        } catch (...) {
        }
        // With no dialog left to show the error, it goes to the debug log and no member is
        // touched.
        if (!self || !isOpen()) {
            qDebug().noquote() << QStringLiteral("Update failed after its dialog was closed: ") + reason;
            co_return;
        }
        m_busy = false;
        m_errorText = reason;
        // Fetching the same archive again would be refused again.
        m_refused = refused;
        _refresh();
    }
}

// A total below 1 counts as unknown, so the status then gives only the received size without "of".
void UpdateDialog::_onProgress(double fraction, qint64 received, qint64 total)
{
    if (!isOpen())
        return;
    m_progress = fraction;
    m_statusText = QStringLiteral("Downloading… ") + UpdateRules::_sizeLabel(received);
    if (total >= 1)
        m_statusText += QStringLiteral(" of ") + UpdateRules::_sizeLabel(total);
    _refresh();
}

// Can be called at any time after construction, as it sets each part from the current state rather
// than from what changed.
void UpdateDialog::_refresh()
{
    m_progressBlock->setVisible(m_busy);
    // The bar counts in thousandths: a fraction of 0.25 gives 250 of 1000. A range of 0 to 0 is
    // Qt's busy indicator.
    if (m_progress > 0) {
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(m_progress * 1000));
    } else {
        m_bar->setRange(0, 0); // moving, without a fraction
    }
    m_status->setText(m_statusText);
    m_status->setAccessibleName(m_statusText);
    m_error->setVisible(m_errorText.has_value());
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setAccessibleName(m_errorText.value_or(QString()));

    // Hiding the whole footer while busy takes away both LATER and the main button.
    m_footer->setVisible(!m_busy);
    m_notice->setVisible(!m_notice->text().isEmpty());
    m_addressBlock->setVisible(m_showAddress);
    // After a refusal, or when the release cannot be verified, the button names the release page,
    // matching the route _start() will take. Other failures offer another try.
    if (m_refused || !unverifiableReason().isEmpty())
        m_primary->setText(QStringLiteral("OPEN RELEASE PAGE"));
    else
        m_primary->setText(m_errorText ? QStringLiteral("TRY AGAIN") : QStringLiteral("UPDATE NOW"));
    // The overlay is locked during a download even for an optional release, and unlocked again
    // once a failure clears the busy flag. A mandatory one stays locked throughout.
    if (ModalOverlay *overlay = ModalOverlay::enclosing(this))
        overlay->setDismissible(!m_offer.mandatory && !m_busy);
    if (m_busy && m_primary->hasFocus())
        setFocus(Qt::OtherFocusReason);
    // Parts shown or hidden above change the height the dialog needs, so the layout is told to ask
    // again.
    updateGeometry();
}

} // namespace tolvar
