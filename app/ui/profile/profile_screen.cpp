/*
 * Builds and drives the settings page, a stack of a busy indicator and one scrolling form. Data
 * takes two routes: the text fields are filled by _loadProfile straight from ApiClient and sent
 * back by _saveProfile, while currency, clock format, module toggles and logo belong to
 * ProfileController. refresh copies the controller's values into the widgets, after its changed
 * signal and after the handlers that alter settings or toggles. m_formLoaded links loading and
 * saving: setFormLoaded sets it, and _saveProfile sends nothing without it. The coroutines may
 * outlive the screen, so after a co_await they test a QPointer before touching members. LogoBox
 * decodes and paints the logo on its own.
 */
#include "ui/profile/profile_screen.h"

#include "core/app_controllers.h"
#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "core/platform/file_picker.h"
#include "core/profile/logo_image.h"
#include "core/profile/postal_address.h"
#include "core/profile/profile_controller.h"
#include "core/session/auth_controller.h"
#include "ui/data/data_section.h"
#include "ui/timetracking/timer_settings.h"
#include "ui/widgets/failure_text.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tolvar_dialogs.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tolvar {

// The order here is the order in the combo box. The list does not limit what can be shown, because
// refresh appends the profile's own symbol when it is missing.
const QStringList ProfileScreen::kCurrencies = {
    QStringLiteral("€"), QStringLiteral("$"),   QStringLiteral("£"),  QStringLiteral("¥"),
    QStringLiteral("CHF"), QStringLiteral("kr"), QStringLiteral("R$"),
};

// Handed to the file picker by _uploadLogo, in lower case and without the dot.
const QStringList ProfileScreen::kLogoExtensions = {
    QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("jpeg"),
    QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("webp"),
};

namespace {

// In pixels. The form column takes the window's width up to this value; the stretches on both
// sides share what a wider window leaves over, which keeps the column centred.
constexpr int kColumnMaxWidth = 640;

QLabel *heading(const QString &text, int pixelSize = 14)
{
    return Ui::label(text, Theme::font(pixelSize, QFont::Bold, 1.2), Theme::color(Theme::kAccent));
}

QLabel *rowLabel(const QString &text)
{
    return Ui::label(text, Theme::font(14), Theme::color(0xFFFFFFFF, 0.87));
}

// Returned without a parent, like the other helpers here; the layout it is added to hands it to
// the page, which then owns it.
QFrame *divider()
{
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::css(0xFFFFFFFF, 0.12)));
    return line;
}

// A label with a control at the trailing edge.
QHBoxLayout *settingRow(const QString &text, QWidget *control)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 2, 0, 2);
    // The buddy link lets the label focus its control; "&" would otherwise turn into a mnemonic.
    auto *label = rowLabel(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Once a buddy is set, QLabel reads a single ampersand as a shortcut marker. "Enable Estimates
    // & Quotes" is therefore passed as "Enable Estimates && Quotes" and appears with one
    // ampersand.
    label->setBuddy(control);
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(control);
    return row;
}

// A button with a symbol before its text, with room between the two.
void setLeadingIcon(QPushButton *button, const QString &iconName, const QColor &color, int size)
{
    // Taken before the text is padded, so a screen reader gets "UPLOAD LOGO" without the two
    // leading spaces that only make room beside the icon.
    button->setAccessibleName(button->text());
    button->setText(QStringLiteral("  ") + button->text());
    button->setIcon(Theme::icon(iconName, color));
    button->setIconSize(QSize(size, size));
}

} // namespace

// --- LogoBox ---

LogoBox::LogoBox(QWidget *parent) : QWidget(parent)
{
    setFixedSize(80, 80);
    setAccessibleName(QStringLiteral("No company logo"));
}

// Takes the stored text; nullopt and an empty string both mean no logo. Text that differs from the
// last one clears the old image first, so nothing of the previous logo can be painted while the
// new one is decoded.
void LogoBox::setLogo(const std::optional<QString> &base64)
{
    const QString text = base64.value_or(QString());
    // refresh calls this on every run, so equal text must cost nothing. It also keeps a repeated
    // call from starting a second worker for text that is still being decoded. On a new box m_text
    // is empty, so a first call without a logo leaves the constructor's state in place.
    if (text == m_text)
        return;
    m_text = text;
    m_image = QImage();
    // Marks any decode still running as outdated, also when the new text is empty or small.
    // Example: a large logo starts with generation 1 and is then removed, which makes it 2; when
    // the worker finishes, 1 != 2 and its image is dropped.
    ++m_generation;
    if (text.isEmpty()) {
        m_state = State::none;
        setAccessibleName(QStringLiteral("No company logo"));
    } else if (text.size() <= kDecodeAtOnce) {
        // The limit counts base64 characters, not image bytes: 256 * 1024 is 262144 characters,
        // which stand for about 192 KiB of file data. Text of exactly that length is still decoded
        // here.
        showDecoded(LogoImage::decodeStored(text));
    } else {
        // Not the app's own small PNG: decoded on a worker, the box stays empty meanwhile.
        m_state = State::none;
        setAccessibleName(QStringLiteral("Company logo loading"));
        const quint64 generation = m_generation;
        // The box is the watcher's parent, so destroying the box also removes the watcher and the
        // callback can never reach a dead widget.
        auto *watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation]() {
            // Done before the generation test, so watchers of outdated decodes are released too.
            // deleteLater is needed because the watcher is still emitting its signal at this
            // point.
            watcher->deleteLater();
            if (generation == m_generation)
                showDecoded(watcher->result());
        });
        // Set only after the connection exists, so a decode that finishes quickly is not missed.
        // The worker gets its own copy of the text and touches no member of the box.
        watcher->setFuture(QtConcurrent::run([text]() { return LogoImage::decodeStored(text); }));
    }
    update();
}

// Common end of both decode routes, run on the GUI thread. A null image is how a failed decode is
// recognised; m_image was already cleared by setLogo, so the broken state holds no picture.
void LogoBox::showDecoded(QImage decoded)
{
    if (decoded.isNull()) {
        m_state = State::broken;
        setAccessibleName(QStringLiteral("Company logo cannot be shown"));
    } else {
        m_state = State::logo;
        m_image = std::move(decoded);
        setAccessibleName(QStringLiteral("Company logo"));
    }
    update();
}

// Paints in three layers: the dark backing, the content for the current state, and the accent
// outline last so that nothing covers it.
void LogoBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The half-pixel inset puts the one-pixel outline on whole pixels: in an 80-pixel box the left
    // edge runs at 0.5 and the pen covers 0 to 1. Without it the line would be smeared over two
    // pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(0xFF000000, 0.26));
    p.drawRoundedRect(box, 10, 10);

    const int symbolSize = 36;
    // Centres the symbol: in the 80-pixel box (80 - 36) / 2 gives an offset of 22 on each axis.
    const QRect symbolRect((width() - symbolSize) / 2, (height() - symbolSize) / 2, symbolSize, symbolSize);
    switch (m_state) {
    case State::logo: {
        // Fill the box, cut to the inner radius, centred.
        const QRectF inner = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath clip;
        clip.addRoundedRect(inner, 9, 9);
        // The clip must be undone before the outline is drawn. The outline lies outside the inner
        // rectangle and would otherwise be cut away.
        p.save();
        p.setClipPath(clip);
        // Scales until the shorter side fits, so the longer one overhangs and is clipped. Example:
        // a 200 x 100 image in the 78 x 78 inner area becomes 156 x 78; the target starts at x =
        // 40 - 78 = -38, and 39 pixels are cut off on the left and on the right.
        const QSizeF imageSize = QSizeF(m_image.size()).scaled(inner.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(inner.center().x() - imageSize.width() / 2, inner.center().y() - imageSize.height() / 2,
                            imageSize.width(), imageSize.height());
        p.drawImage(target, m_image);
        p.restore();
        break;
    }
    case State::broken:
        Theme::icon(QStringLiteral("broken_image"), Theme::color(Theme::kRed)).paint(&p, symbolRect);
        break;
    case State::none:
        Theme::icon(QStringLiteral("business"), Theme::color(0xFFFFFFFF, 0.3)).paint(&p, symbolRect);
        break;
    }

    p.setPen(QPen(Theme::color(Theme::kAccent), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 10, 10);
}

// --- ProfileScreen ---

ProfileScreen::ProfileScreen(AppControllers &controllers, AuthController &auth, QWidget *parent)
    : QWidget(parent), m_controllers(controllers), m_auth(auth), m_profile(&controllers.get<ProfileController>())
{
    // Without this attribute a QWidget subclass that has no paintEvent of its own does not draw a
    // style sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setProperty("tolvarPage", true);
    setAccessibleName(QStringLiteral("Settings"));

    // setLoading addresses the pages by index, so the order of insertion matters: 0 is the busy
    // indicator, 1 the form. Page 0 is shown first, in step with _isLoading starting as true.
    m_pages = new QStackedLayout(this);

    auto *loadingPage = new QWidget;
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addWidget(new BusyIndicator(36), 0, Qt::AlignCenter);
    m_pages->addWidget(loadingPage);

    auto *contentPage = new QWidget;
    buildContent(contentPage);
    m_pages->addWidget(contentPage);
    m_pages->setCurrentIndex(0);

    // Connected only after buildContent, because refresh uses the widgets without checking that
    // they exist.
    connect(m_profile, &ProfileController::changed, this, &ProfileScreen::refresh);
    connect(m_profile, &ProfileController::settingsNotSaved, this, [this](const std::exception_ptr &error) {
        MessageBar::show(this, QStringLiteral("Settings not saved: ") + failureText(error), MessageBar::Tone::error);
    });
    // The signal reports only later changes; this call shows what the controller already holds.
    refresh();

    // Comes last because a QCoro task runs at once up to its first suspension, so the widgets it
    // fills must be complete by now.
    detached(_loadProfile(), QStringLiteral("Profile load error: "));
}

// Creates the widgets from top to bottom and wires them at the end, when every pointer used by the
// handlers is set. It runs once, before the first refresh, and leaves the values of the currency
// box, the switches and the logo to refresh.
void ProfileScreen::buildContent(QWidget *page)
{
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    // Title bar.
    auto *titleBar = new QWidget;
    titleBar->setFixedHeight(56);
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(20, 0, 12, 0);
    auto *title = Ui::label(QStringLiteral("MY PROFILE"), Theme::font(18, QFont::Bold, 1.5), Qt::white);
    title->setAccessibleName(QStringLiteral("MY PROFILE"));
    titleLayout->addWidget(title);
    titleLayout->addStretch(1);
    auto *signOut = Ui::iconButton(QStringLiteral("logout"), Theme::color(0xFFFFFFFF, 0.7), 24,
                                   QStringLiteral("Sign out"));
    titleLayout->addWidget(signOut);
    pageLayout->addWidget(titleBar);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *scrollContent = new QWidget;
    auto *centring = new QHBoxLayout(scrollContent);
    centring->setContentsMargins(20, 20, 20, 20 + Theme::kNavigationClearance);
    auto *column = new QWidget;
    column->setMaximumWidth(kColumnMaxWidth);
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    scroll->setWidget(scrollContent);
    pageLayout->addWidget(scroll, 1);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // Shown while the form could not be read from the backend: the form stays locked, so a
    // save can never send empty fields over the stored profile.
    m_loadProblem = new QFrame;
    m_loadProblem->setObjectName(QStringLiteral("profileLoadProblem"));
    m_loadProblem->setStyleSheet(QStringLiteral("#profileLoadProblem { border: 1px solid %1; border-radius: 10px; }")
                                     .arg(Theme::css(Theme::kRedAccent)));
    auto *problemLayout = new QHBoxLayout(m_loadProblem);
    problemLayout->setContentsMargins(14, 10, 10, 10);
    problemLayout->setSpacing(12);
    m_loadProblemText = Ui::label(QString(), Theme::font(12), Qt::white);
    m_loadProblemText->setWordWrap(true);
    problemLayout->addWidget(m_loadProblemText, 1);
    m_retry = Ui::outlinedButton(QStringLiteral("RETRY"));
    problemLayout->addWidget(m_retry, 0, Qt::AlignVCenter);
    m_loadProblem->hide();
    layout->addWidget(m_loadProblem);

    // 1. The application logo.
    const QPixmap appLogo = Theme::logo(100);
    // Without a usable pixmap both the label and the gap below it are left out.
    if (!appLogo.isNull()) {
        auto *logo = new QLabel;
        logo->setPixmap(appLogo);
        logo->setAlignment(Qt::AlignCenter);
        logo->setAccessibleName(QStringLiteral("Tolvar Hours"));
        layout->addWidget(logo);
        layout->addSpacing(8);
    }

    // 2. Settings and module toggles, following ProfileController.
    layout->addWidget(heading(QStringLiteral("APP SETTINGS")));
    // Left empty here; refresh fills in the symbols and selects the current one.
    m_currency = new QComboBox;
    m_currency->setAccessibleName(QStringLiteral("Currency Symbol"));
    m_currency->setMinimumWidth(96);
    layout->addLayout(settingRow(QStringLiteral("Currency Symbol"), m_currency));

    m_clock24h = new ToggleSwitch(QStringLiteral("Clock Format: 24h"));
    auto *clock = new QWidget;
    auto *clockLayout = new QHBoxLayout(clock);
    clockLayout->setContentsMargins(0, 0, 0, 0);
    clockLayout->setSpacing(6);
    clockLayout->addWidget(rowLabel(QStringLiteral("12h")));
    clockLayout->addWidget(m_clock24h);
    clockLayout->addWidget(rowLabel(QStringLiteral("24h")));
    layout->addLayout(settingRow(QStringLiteral("Clock Format"), clock));

    layout->addSpacing(4);
    layout->addWidget(divider());
    layout->addSpacing(4);
    layout->addWidget(heading(QStringLiteral("MODULE TOGGLES"), 12));
    m_showInvoices = new ToggleSwitch(QStringLiteral("Enable Invoices Ledger"));
    m_showEstimates = new ToggleSwitch(QStringLiteral("Enable Estimates & Quotes"));
    m_showExpenses = new ToggleSwitch(QStringLiteral("Enable Business Expenses"));
    m_showClients = new ToggleSwitch(QStringLiteral("Enable Clients CRM"));
    // unused
    for (ToggleSwitch *toggle : {m_showInvoices, m_showEstimates, m_showExpenses, m_showClients})
        layout->addLayout(settingRow(toggle->accessibleName(), toggle));
    layout->addWidget(new TimerSettings(m_controllers.services().preferences));

    // 3. Personal details.
    auto addField = [layout](const QString &label, Qt::InputMethodHints hints = Qt::ImhNone) {
        // Fields appear in the order of the calls. The label is also the key that field() looks
        // up, so changing a label changes that lookup. The hints only guide an on-screen keyboard
        // and do not check what is typed.
        auto *field = new TextField(label);
        field->edit()->setInputMethodHints(hints);
        layout->addWidget(field);
        return field;
    };
    layout->addSpacing(12);
    layout->addWidget(heading(QStringLiteral("PERSONAL DETAILS")));
    m_firstName = addField(QStringLiteral("First Name"));
    m_lastname = addField(QStringLiteral("Lastname (Paternal)"));
    m_secondLastname = addField(QStringLiteral("Second Lastname (Maternal)"));
    m_socialSec = addField(QStringLiteral("VAT / TAX ID"));

    // 4. Company logo, following ProfileController.
    layout->addSpacing(12);
    layout->addWidget(heading(QStringLiteral("COMPANY LOGO")));
    auto *logoRow = new QHBoxLayout;
    logoRow->setSpacing(20);
    m_logoBox = new LogoBox;
    logoRow->addWidget(m_logoBox);
    auto *logoButtons = new QVBoxLayout;
    logoButtons->setSpacing(6);
    logoButtons->addStretch(1);
    m_upload = Ui::primaryButton(QStringLiteral("UPLOAD LOGO"));
    setLeadingIcon(m_upload, QStringLiteral("upload"), Qt::black, 18);
    m_upload->setFont(Theme::font(12, QFont::Bold));
    m_upload->setStyleSheet(QStringLiteral("padding: 8px 14px;"));
    logoButtons->addWidget(m_upload, 0, Qt::AlignLeft);
    m_removeLogo = Ui::textButton(QStringLiteral("REMOVE"));
    setLeadingIcon(m_removeLogo, QStringLiteral("delete"), Theme::color(Theme::kRedAccent), 16);
    m_removeLogo->setFont(Theme::font(11, QFont::Bold));
    m_removeLogo->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::kRedAccent)));
    logoButtons->addWidget(m_removeLogo, 0, Qt::AlignLeft);
    logoButtons->addStretch(1);
    logoRow->addLayout(logoButtons);
    logoRow->addStretch(1);
    layout->addLayout(logoRow);

    // 5. Company and contact.
    layout->addSpacing(12);
    layout->addWidget(heading(QStringLiteral("COMPANY & CONTACT")));
    m_company = addField(QStringLiteral("Company Name"));
    m_street = addField(QStringLiteral("Address"));
    m_postal = addField(QStringLiteral("Postal Code"));
    m_city = addField(QStringLiteral("City"));
    m_country = addField(QStringLiteral("Country"));
    m_phone = addField(QStringLiteral("Phone Number"), Qt::ImhDialableCharactersOnly);
    m_email = addField(QStringLiteral("Email"), Qt::ImhEmailCharactersOnly);
    m_website = addField(QStringLiteral("Website"), Qt::ImhUrlCharactersOnly);

    // 6.–8. Actions and footer.
    layout->addSpacing(16);
    m_save = Ui::primaryButton(QStringLiteral("SAVE PROFILE"));
    m_save->setEnabled(false); // until the form has been read
    layout->addWidget(m_save);
    auto *support = Ui::outlinedButton(QStringLiteral("CONTACT SUPPORT"));
    setLeadingIcon(support, QStringLiteral("support_agent"), Theme::color(Theme::kAccent), 20);
    layout->addWidget(support);
    layout->addWidget(new DataSection(m_controllers, m_auth));
    layout->addSpacing(16);
    auto *footer = Ui::label(QStringLiteral("Tolvar Hours · Business Edition · v%1").arg(m_controllers.services().version->version()),
                             Theme::font(12), Theme::color(0xFFFFFFFF, 0.24));
    footer->setAlignment(Qt::AlignCenter);
    layout->addWidget(footer);

    // Behaviour.
    connect(signOut, &QToolButton::clicked, this,
            [this]() { detached(m_auth.logout(), QStringLiteral("Sign out error: ")); });

    // activated is sent only for a choice made by the user, never for refresh setting the index,
    // but it also comes when the same entry is picked again. The comparison below keeps that case
    // from saving anything.
    connect(m_currency, &QComboBox::activated, this, [this](int index) {
        const QString symbol = m_currency->itemText(index);
        if (symbol != m_profile->currency())
            detached(m_profile->updateSettings(symbol, m_profile->is24h()), QStringLiteral("Save settings error: "));
        refresh(); // shows what is in effect, also when nothing changed
    });
    // Toggled rather than clicked: assistive technologies flip a switch without a click.
    // refresh() sets them with their signals blocked.
    connect(m_clock24h, &ToggleSwitch::toggled, this, [this](bool on) {
        // updateSettings takes both settings, so the currency in effect goes along unchanged.
        detached(m_profile->updateSettings(m_profile->currency(), on), QStringLiteral("Save settings error: "));
        refresh();
    });
    auto flipModule = [this](ToggleSwitch *toggle) {
        connect(toggle, &ToggleSwitch::toggled, this, [this, toggle](bool on) {
            ProfileController &p = *m_profile;
            // The call takes all four toggles. Only the switch that was flipped supplies the new
            // value; the other three come from the controller, not from the widgets. Example: with
            // invoices on, estimates off and clients on, switching expenses on sends true, false,
            // true, true.
            detached(p.updateFeatureToggles(toggle == m_showInvoices ? on : p.showInvoices(),
                                            toggle == m_showEstimates ? on : p.showEstimates(),
                                            toggle == m_showExpenses ? on : p.showExpenses(),
                                            toggle == m_showClients ? on : p.showClients()),
                     QStringLiteral("Save toggles error: "));
            refresh();
        });
    };
    for (ToggleSwitch *toggle : {m_showInvoices, m_showEstimates, m_showExpenses, m_showClients})
        flipModule(toggle);

    connect(m_upload, &QPushButton::clicked, this,
            [this]() { detached(_uploadLogo(), QStringLiteral("Error picking logo: ")); });
    connect(m_removeLogo, &QPushButton::clicked, this, &ProfileScreen::_removeLogo);

    connect(m_save, &QPushButton::clicked, this,
            [this]() { detached(_saveProfile(), QStringLiteral("Save profile error: ")); });
    // Enter in any field is the primary action.
    for (TextField *f : formFieldWidgets())
        connect(f->edit(), &QLineEdit::returnPressed, m_save, &QPushButton::click);
    connect(m_retry, &QPushButton::clicked, this, [this]() {
        // Keeps a second click from starting another load beside the running one; setFormLoaded
        // enables the button again when the load has ended.
        m_retry->setEnabled(false);
        detached(_loadProfile(), QStringLiteral("Profile load error: "));
    });
    connect(support, &QPushButton::clicked, this, [this]() { TolvarDialogs::showContact(this, m_auth); });
}

// The one list behind locking the form, looking up a field by label and Enter as save. A new field
// has to be added here as well as in fillFromRecord and formFields; left out here, it would stay
// editable while the form is locked.
QList<TextField *> ProfileScreen::formFieldWidgets() const
{
    return {m_firstName, m_lastname, m_secondLastname, m_socialSec, m_company, m_street,
            m_postal,    m_city,     m_country,        m_phone,     m_email,   m_website};
}

// Compares the label exactly, including case, and returns null when no field has it, so callers
// must check the result.
TextField *ProfileScreen::field(const QString &label) const
{
    for (TextField *f : formFieldWidgets())
        if (f->labelText() == label)
            return f;
    return nullptr;
}

// Ends a load attempt, good or bad: fields and save button follow `loaded`, and the problem frame
// shows the opposite. On success the text is built with an empty reason, which nobody sees because
// the frame is hidden.
void ProfileScreen::setFormLoaded(bool loaded, const QString &problem)
{
    m_formLoaded = loaded;
    for (TextField *f : formFieldWidgets())
        f->setEnabled(loaded);
    refresh();
    m_save->setEnabled(loaded);
    m_loadProblemText->setText(QStringLiteral("Your profile could not be loaded: %1. The form stays locked until it "
                                              "loads, so nothing stored is overwritten.")
                                   .arg(problem));
    m_loadProblem->setVisible(!loaded);
    m_retry->setEnabled(true);
}

// Copies from the controller to the widgets, never the other way, and can be called any number of
// times. It leaves the text fields alone, so a settings change elsewhere cannot wipe out what the
// user is typing.
void ProfileScreen::refresh()
{
    const ProfileController &p = *m_profile;

    // A symbol the backend holds that is not one of ours stays visible as the one in effect.
    QStringList items = kCurrencies;
    // Example: a stored symbol that is not among the seven becomes an eighth entry at index 7. It
    // disappears again on the first refresh after one of the seven is chosen and in effect.
    if (!items.contains(p.currency()))
        items << p.currency();
    {
        const QSignalBlocker blocker(m_currency);
        QStringList shown;
        for (int i = 0; i < m_currency->count(); ++i)
            shown << m_currency->itemText(i);
        // The list is rebuilt only when its entries differ, so an ordinary refresh does not empty
        // the box and fill it again.
        if (shown != items) {
            m_currency->clear();
            m_currency->addItems(items);
        }
        // The index is always valid, because the current symbol was added above if it was missing.
        m_currency->setCurrentIndex(int(items.indexOf(p.currency())));
    }

    const auto show = [](ToggleSwitch *toggle, bool on) {
        // Without the blocker a changed value would emit toggled, and the handler would save the
        // value that has just been read from the controller.
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
        // With its signals blocked the switch tells no listener about the new state, so the
        // repaint is requested explicitly.
        toggle->update();
    };
    show(m_clock24h, p.is24h());
    show(m_showInvoices, p.showInvoices());
    show(m_showEstimates, p.showEstimates());
    show(m_showExpenses, p.showExpenses());
    show(m_showClients, p.showClients());

    // The two settings are written together: while the stored ones are unknown, changing one
    // would send a default over the other.
    m_currency->setEnabled(p.hasRecord());
    m_clock24h->setEnabled(p.hasRecord());

    m_logoBox->setLogo(p.logoBase64());
    // Depends on a logo being stored, not on whether it can be decoded, so a broken logo can still
    // be removed.
    const bool removable = p.logoBase64().has_value();
    // Hiding the focused button would hand the focus on to the next field with its text
    // selected, where the next key press replaces it.
    if (!removable && m_removeLogo->hasFocus())
        m_upload->setFocus(Qt::OtherFocusReason);
    m_removeLogo->setVisible(removable);
}

// Only switches the visible page. The form's widgets and their text stay in place behind the busy
// indicator, so a failed save loses no input.
void ProfileScreen::setLoading(bool loading)
{
    _isLoading = loading;
    m_pages->setCurrentIndex(loading ? 0 : 1);
}

void ProfileScreen::fillAddress(const Json &value)
{
    const PostalAddress address = PostalAddress::fromJson(value);
    // Set before the shape is tested, because this member carries the whole address when it is a
    // free line and just the street otherwise.
    m_street->setText(address.street);
    if (address.isLine)
        return; // a free line goes into "Address"; the other fields stay as they are
    m_postal->setText(address.postal);
    m_city->setText(address.city);
    m_country->setText(address.country);
}

// Reads the same member names that formFields writes; the two have to be changed together.
void ProfileScreen::fillFromRecord(const Json &record, const std::optional<QString> &userEmail)
{
    m_firstName->setText(TolvarJson::textOr(record, "first_name"));
    m_lastname->setText(TolvarJson::textOr(record, "lastname"));
    m_secondLastname->setText(TolvarJson::textOr(record, "second_lastname"));
    m_socialSec->setText(TolvarJson::textOr(record, "social_sec"));
    m_company->setText(TolvarJson::textOr(record, "company"));
    // A record without an address member leaves all four address fields as they are.
    if (const Json *address = TolvarJson::member(record, "address"))
        fillAddress(*address);
    m_phone->setText(TolvarJson::textOr(record, "phone"));
    m_website->setText(TolvarJson::textOr(record, "website"));
    // The address stored in the profile comes first, then the one of the signed-in account, then
    // an empty field.
    m_email->setText(TolvarJson::optionalText(record, "email").value_or(userEmail.value_or(QString())));
}

// Takes the fields as they stand, without checking them. On a form that was never loaded this
// yields blank values, which is why _saveProfile tests m_formLoaded before calling it. The four
// address fields are combined into the single "address" member.
Json ProfileScreen::formFields() const
{
    using TolvarJson::text;
    Json fields = Json::object();
    fields["first_name"] = text(m_firstName->text());
    fields["lastname"] = text(m_lastname->text());
    fields["second_lastname"] = text(m_secondLastname->text());
    fields["social_sec"] = text(m_socialSec->text());
    fields["company"] = text(m_company->text());
    fields["address"] = PostalAddress::fromParts(m_street->text(), m_postal->text(), m_city->text(),
                                                m_country->text())
                            .toJson();
    fields["phone"] = text(m_phone->text());
    fields["website"] = text(m_website->text());
    fields["email"] = text(m_email->text());
    return fields;
}

QCoro::Task<> ProfileScreen::_loadProfile()
{
    ApiClient &client = ApiClient::instance();
    if (!client.hasAccessToken())
        co_return;
    // Read before the first suspension, while the screen certainly still exists.
    const std::optional<QString> userEmail = m_auth.userEmail();
    QPointer<ProfileScreen> self(this);
    // Carries the failure out of the catch block, so success and failure share the steps below; an
    // empty optional means the load succeeded.
    std::optional<QString> problem;
    try {
        const std::optional<Json> record = co_await client.getProfile();
        if (!self)
            co_return;
        // No record is not a failure: the account has no stored profile yet, so the form is
        // unlocked with only the e-mail filled in.
        if (record)
            fillFromRecord(*record, userEmail);
        else
            m_email->setText(userEmail.value_or(QString()));
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Profile load error: ") + errorText(std::current_exception());
        problem = failureText(std::current_exception());
    }
    // Needed in addition to the check inside the try block, because an exception thrown by the
    // request skips that one.
    if (!self)
        co_return;
    // Settles the lock and the problem frame while the busy page still covers the form on the
    // first load.
    setFormLoaded(!problem, problem.value_or(QString()));
    if (problem)
        MessageBar::show(this, QStringLiteral("Could not load your profile: ") + *problem, MessageBar::Tone::error);
    else if (!m_profile->hasRecord())
        detached(m_profile->loadProfile(), QStringLiteral("Profile load error: ")); // unlocks the settings
    // Runs after a failure as well; otherwise the locked form and its RETRY button would stay
    // hidden behind the busy indicator.
    setLoading(false);
}

QCoro::Task<> ProfileScreen::_saveProfile()
{
    ApiClient &client = ApiClient::instance();
    // A form that was never read holds nothing of the stored profile; sending it would
    // blank every field on the backend.
    if (!client.hasAccessToken() || !m_formLoaded)
        co_return;
    QPointer<ProfileScreen> self(this);
    // The controller and the window outlive this screen: the save is reported and the
    // controller follows the new data even when the user has moved on meanwhile.
    QPointer<ProfileController> profile(m_profile);
    // Fetched now because window() cannot be asked once the screen is gone; the message then still
    // has a place to appear.
    QPointer<QWidget> window(this->window());
    setLoading(true);
    try {
        // The form is read into the request before the coroutine suspends. After this point only
        // the three guarded pointers are used, since `this` may no longer exist.
        co_await client.updateProfile(formFields());
        if (profile)
            co_await profile->loadProfile();
        if (window)
            MessageBar::show(window, QStringLiteral("Profile Saved!"), MessageBar::Tone::success);
    } catch (...) {
        if (window)
            MessageBar::show(window, QStringLiteral("Error saving profile: ") + errorText(std::current_exception()),
                             MessageBar::Tone::error);
    }
    // Reached after success and after failure, so the form always comes back if the screen is
    // still there.
    if (self)
        setLoading(false);
}

// Runs in three waits: picking the file, converting it on a worker, and saving through the
// controller. The logo box is not touched here; it follows the controller through refresh.
QCoro::Task<> ProfileScreen::_uploadLogo()
{
    QPointer<ProfileScreen> self(this);
    // Keeps the picker alive while its dialog is open.
    const std::shared_ptr<FilePicker> picker = m_controllers.services().filePicker;
    try {
        // Thrown inside the try block so that a missing picker is reported in the same way as any
        // other failure.
        if (!picker)
            throw TolvarError(QStringLiteral("No file picker on this system"));
        const std::optional<PickedFile> picked = co_await picker->pickImage(kLogoExtensions, FilePicker::kNoLimit);
        // A cancelled dialog gives no file; that and an empty file end the upload without a
        // message.
        if (!self || !picked || picked->bytes.isEmpty())
            co_return;
        const QString base64 = co_await LogoImage::fromPickedBytesOnWorker(picked->bytes);
        if (!self)
            co_return;
        // m_profile is a member, so it may be read only after the check above has shown that the
        // screen still exists.
        co_await m_profile->saveLogo(base64);
        if (!self)
            co_return;
        MessageBar::show(this, QStringLiteral("Logo uploaded and compressed successfully!"), MessageBar::Tone::success);
    } catch (...) {
        if (self)
            MessageBar::show(this, QStringLiteral("Error picking logo: ") + errorText(std::current_exception()),
                             MessageBar::Tone::error);
    }
}

void ProfileScreen::_removeLogo()
{
    // nullopt stands for no logo. Once the controller holds that value, refresh hides the remove
    // button and LogoBox returns to the business symbol.
    detached(m_profile->saveLogo(std::nullopt), QStringLiteral("Remove logo error: "));
    MessageBar::show(this, QStringLiteral("Logo removed!"));
}

} // namespace tolvar
