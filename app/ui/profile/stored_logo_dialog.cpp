/*
 * Shows a card asking whose company logo this is and passes the yes or no to ProfileController.
 * openIfAsked builds the card only while the controller has a question and hands it to a
 * ModalOverlay. Both buttons go through answer(), which reports the choice and then closes; the
 * controller's changed signal also closes the card once the question is gone. Both ways end in
 * close(), which acts on the overlay around the card.
 */
#include "ui/profile/stored_logo_dialog.h"

#include "core/profile/profile_controller.h"
#include "ui/profile/profile_screen.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tolvar {

ModalOverlay *StoredLogoDialog::openIfAsked(QWidget *context, ProfileController &profile)
{
    // Without a question nothing is built and the caller gets null; past this test the value can
    // be dereferenced.
    if (!profile.storedLogoQuestion())
        return nullptr;
    auto *dialog = new StoredLogoDialog(profile, *profile.storedLogoQuestion());
    ModalOverlay::Options options;
    options.dismissible = false;
    options.maxWidth = 460;
    return ModalOverlay::open(context, dialog, options);
}

StoredLogoDialog::StoredLogoDialog(ProfileController &profile, const QString &logoBase64)
    : DialogCard(QStringLiteral("COMPANY LOGO")), m_profile(&profile)
{
    setObjectName(QStringLiteral("storedLogoDialog"));
    QWidget *body = bodyWidget();

    auto *text = Ui::label(QStringLiteral("This computer keeps a company logo from an earlier version, when one logo "
                                          "served everyone who signed in here. Each account now keeps its own. "
                                          "Is this your company's logo?"),
                           Theme::font(13), Theme::color(0xFFFFFFFF, 0.85), body);
    text->setWordWrap(true);
    bodyLayout()->addWidget(text);

    auto *logo = new LogoBox(body);
    logo->setLogo(logoBase64);
    bodyLayout()->addWidget(logo, 0, Qt::AlignHCenter);

    auto *footer = new QWidget(this);
    auto *actions = new QHBoxLayout(footer);
    actions->setSpacing(12);
    actions->addStretch(1);
    m_notMine = Ui::textButton(QStringLiteral("NOT MINE"), footer);
    m_notMine->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(0xFFFFFFFF, 0.7)));
    m_mine = Ui::primaryButton(QStringLiteral("YES, IT'S MINE"), footer);
    actions->addWidget(m_notMine);
    actions->addWidget(m_mine);
    setFooter(footer);

    connect(m_mine, &QPushButton::clicked, this, [this]() { answer(true); });
    connect(m_notMine, &QPushButton::clicked, this, [this]() { answer(false); });
    // The question belongs to the account that was asked: it goes when that session ends.
    connect(&profile, &ProfileController::changed, this, [this]() {
        if (!m_profile || !m_profile->storedLogoQuestion())
            close();
    });
}

void StoredLogoDialog::answer(bool theirs)
{
    // If answerStoredLogo emits changed before it returns, the handler set up in the constructor
    // has already started the closing when close() is reached below.
    if (m_profile)
        m_profile->answerStoredLogo(theirs);
    close();
}

void StoredLogoDialog::close()
{
    // Outside an overlay, or while the overlay is already closing, this does nothing, so a second
    // call is harmless.
    if (ModalOverlay *overlay = ModalOverlay::enclosing(this); overlay && !overlay->isClosing())
        overlay->closeOverlay();
}

} // namespace tolvar
