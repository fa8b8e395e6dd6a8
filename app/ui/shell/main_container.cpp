/*
 * Draws the navigation tiles and swaps the screen behind them. A tile click or a Ctrl+digit
 * shortcut ends in setSelectedIndex, which moves the selected mark between tiles, lets
 * _showSelected replace the screen, and then announces the new index. The tiles do not select
 * themselves: m_selected is set by the container, and the button's checked state is forced to
 * match it. The first time the container is shown, it also queues the profile load, the stored
 * logo question and the update check.
 */
#include "ui/shell/main_container.h"

#include "core/app_controllers.h"
#include "core/timetracking/session_keeper.h"
#include "core/detached.h"
#include "core/profile/profile_controller.h"
#include "ui/profile/stored_logo_dialog.h"
#include "ui/shell/destinations.h"
#include "ui/update/update_check.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

namespace tolvar {

namespace {

constexpr int kTileWidth = 104;
constexpr int kTileHeight = 52;
constexpr int kSymbolSize = 22;

} // namespace

// ---------------------------------------------------------------- NavButton

NavButton::NavButton(int index, const QString &label, const QString &symbol, QWidget *parent)
    : QAbstractButton(parent), m_index(index), m_label(label), m_symbol(symbol), m_animation(new QVariantAnimation(this))
{
    setText(label);
    setAccessibleName(label);
    // Indexes start at 0 and the shortcut digits at 1, so tile 0 reads "Ctrl+1".
    setToolTip(QStringLiteral("%1 (Ctrl+%2)").arg(label).arg(index + 1));
    setCheckable(true);
    // Exclusivity comes from MainContainer::setSelectedIndex, which deselects the old tile before
    // it selects the new one.
    setAutoExclusive(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kTileWidth, kTileHeight);
    m_animation->setDuration(180);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_tint = value.toReal();
        update();
    });
    // Checking is the container's business: a click asks for the destination, the container
    // decides what is selected. A screen reader's toggle action flips the state without a
    // click, so that flip asks for the destination as a click would.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        // Ends the nested call as well: the setChecked below emits toggled again, this time with
        // the value of m_selected.
        if (on == m_selected)
            return;
        setChecked(m_selected);
        // For a real click QAbstractButton emits clicked itself after nextCheckState, so
        // m_clicking prevents a second one. A flip to unchecked is just undone, since a
        // destination can be left only by choosing another.
        if (on && !m_clicking)
            Q_EMIT clicked(true);
    });
}

// Marks the time in which a click flips the state. The toggled handler runs inside the base call
// and reads the mark there, so it must be set before that call and cleared after it.
void NavButton::nextCheckState()
{
    m_clicking = true;
    QAbstractButton::nextCheckState();
    m_clicking = false;
}

QSize NavButton::sizeHint() const { return {kTileWidth, kTileHeight}; }

void NavButton::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    // Must change before setChecked, because the toggled handler compares against it; in the other
    // order the handler would undo the change and ask for the destination again.
    m_selected = selected;
    setChecked(selected);
    m_animation->stop();
    // Starts from the tint now on screen, so a reversal in mid-fade does not jump: a tile
    // deselected at 0.4 fades from 0.4 to 0.
    m_animation->setStartValue(m_tint);
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    m_animation->start();
    update();
}

void NavButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = QRectF(rect()).adjusted(1, 1, -1, -1);

    // Follows the animation and not m_selected, so a tile that was just deselected keeps a fading
    // tint.
    if (m_tint > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::color(Theme::kAccent, 0.12 * m_tint));
        p.drawRoundedRect(tile, 16, 16);
    }
    if (m_hovered && !m_selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::color(0xFFFFFFFF, 0.04));
        p.drawRoundedRect(tile, 16, 16);
    }
    if (hasFocus() && m_focusFromKeyboard) {
        // A white ring, never the accent: a focused tile must not look like a second selection.
        p.setPen(QPen(Theme::color(0xFFFFFFFF, 0.6), 1.5, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(tile.adjusted(0.75, 0.75, -0.75, -0.75), 16, 16);
    }

    const QColor ink = m_selected ? Theme::color(Theme::kAccent) : Theme::color(0xFFFFFFFF, 0.38);
    const QPixmap glyph = Theme::iconPixmap(m_symbol, ink, kSymbolSize);
    const QFont labelFont = Theme::font(9, m_selected ? QFont::Bold : QFont::Normal);
    const QFontMetrics metrics(labelFont);
    const int gap = 4;
    // Symbol, gap and text are centred as one block: with a text height of 12 that is 22 + 4 + 12
    // = 38, which leaves 7 pixels above it in the 52-pixel tile.
    const int contentHeight = kSymbolSize + gap + metrics.height();
    const int top = (height() - contentHeight) / 2;
    p.drawPixmap(QPoint((width() - kSymbolSize) / 2, top), glyph);
    p.setFont(labelFont);
    p.setPen(ink);
    p.drawText(QRect(0, top + kSymbolSize + gap, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
               metrics.elidedText(m_label, Qt::ElideRight, width() - 4));
}

void NavButton::focusInEvent(QFocusEvent *event)
{
    // The ring shows where the keyboard is, not where focus was left by a click, a page
    // switch or a closed dialog.
    m_focusFromKeyboard = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void NavButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() passes through nextCheckState like a mouse click, so Enter takes the same path
        // to the container.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void NavButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---------------------------------------------------------------- NavBar

NavBar::NavBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NavigationBar"));
    setAccessibleName(QStringLiteral("Navigation"));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 120));
    setGraphicsEffect(shadow);
}

void NavBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel outline, which is drawn centred on the path, inside
    // the widget.
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Theme::color(0xFFFFFFFF, 0.08), 1));
    p.setBrush(Theme::color(Theme::kCard, 0.85));
    p.drawRoundedRect(panel, 24, 24);
}

// ---------------------------------------------------------------- MainContainer

MainContainer::MainContainer(AppControllers &controllers, AuthController &auth, QWidget *parent)
    : QWidget(parent), m_controllers(controllers), m_auth(auth), m_bar(new NavBar(this))
{
    setObjectName(QStringLiteral("MainContainer"));
    setProperty("tolvarPage", true);
    setAttribute(Qt::WA_StyledBackground);

    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(0);
    row->addStretch(1);
    const auto &table = destinations();
    // The outer stretches weigh 1 and those between tiles 2, so the edges get half the space of a
    // gap. With four tiles the weights add up to 8: 160 spare pixels give 20 at each edge and 40
    // between tiles.
    for (int i = 0; i < table.size(); ++i) {
        if (i > 0)
            row->addStretch(2);
        NavButton *button = _buildNavButton(i, table[i].label, table[i].symbol);
        row->addWidget(button);
        m_buttons.append(button);
    }
    row->addStretch(1);

    for (int i = 0; i < table.size(); ++i) {
        // Adding i to Key_1 gives Ctrl+1 for the first entry, matching the tooltip; this works for
        // at most nine destinations.
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, i]() {
            // A dialog on top keeps the keyboard to itself.
            if (!ModalOverlay::top(this))
                setSelectedIndex(i);
        });
    }

    // The first screen is set up directly because setSelectedIndex(0) would return at once: 0 is
    // already the selected index. No selectedIndexChanged is emitted for it.
    m_buttons[m_selectedIndex]->setSelected(true);
    _showSelected();

    // Message bars appear above the floating bar, not over it.
    window()->setProperty(MessageBar::kBottomInsetProperty, Theme::kNavigationBarHeight + Theme::kNavigationBarMargin);
}

MainContainer::~MainContainer()
{
    // The inset was set on the window, which can go on showing other screens; an invalid QVariant
    // removes the property again.
    window()->setProperty(MessageBar::kBottomInsetProperty, QVariant());
}

NavButton *MainContainer::_buildNavButton(int index, const QString &label, const QString &symbol)
{
    auto *button = new NavButton(index, label, symbol, m_bar);
    connect(button, &QAbstractButton::clicked, this, [this, index]() { setSelectedIndex(index); });
    return button;
}

void MainContainer::setSelectedIndex(int index)
{
    // Choosing the current destination again keeps its screen and whatever state it has, and an
    // index outside the table is ignored.
    if (index < 0 || index >= destinations().size() || index == m_selectedIndex)
        return;
    m_buttons[m_selectedIndex]->setSelected(false);
    m_selectedIndex = index;
    m_buttons[m_selectedIndex]->setSelected(true);
    _showSelected();
    Q_EMIT selectedIndexChanged(index);
}

void MainContainer::_showSelected()
{
    // Leaving a destination discards its screen; its controllers keep their data. Focus that
    // was in the screen or on another tile moves to the selected tile.
    QWidget *focused = QApplication::focusWidget();
    // Has to be worked out before the delete, while the old screen and its child widgets still
    // exist.
    const bool hadFocus = (m_screen && Ui::isWithin(focused, m_screen))
        || std::any_of(m_buttons.cbegin(), m_buttons.cend(), [focused](NavButton *b) { return b == focused; });
    // Deleting at once, not later, means the old screen is gone before the next one is created. On
    // the first call the pointer is null and nothing happens.
    delete m_screen;
    // The context lives only until this function returns, so a screen may keep the references
    // inside it but not the context itself.
    DestinationContext context{m_controllers, m_auth};
    m_screen = destinations()[m_selectedIndex].create(context, this);
    m_screen->setGeometry(rect());
    m_screen->show();
    // A new child widget is placed above its siblings and would otherwise cover the bar.
    m_bar->raise();

    // With this reason focusInEvent draws no keyboard ring on the tile.
    if (hadFocus)
        m_buttons[m_selectedIndex]->setFocus(Qt::OtherFocusReason);
}

void MainContainer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeChildren();
}

void MainContainer::_placeChildren()
{
    if (m_screen)
        m_screen->setGeometry(rect());
    constexpr int margin = Theme::kNavigationBarMargin;
    // The bar keeps its height and sits one margin above the bottom edge; qMax prevents a negative
    // width when the window is narrower than two margins.
    m_bar->setGeometry(margin, height() - margin - Theme::kNavigationBarHeight, qMax(0, width() - 2 * margin),
                      Theme::kNavigationBarHeight);
}

void MainContainer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; the flag limits the start-up work to
    // the first.
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    // Queued behind the paint of the first frame.
    QTimer::singleShot(0, this, &MainContainer::_afterFirstFrame);
}

void MainContainer::_afterFirstFrame()
{
    // Read once, without listening: the screens that show the profile follow it themselves.
    ProfileController &profile = m_controllers.get<ProfileController>();
    // The load is not waited for, so the logo question on the next line is asked from what the
    // controller knows at that moment.
    detached(profile.loadProfile(), QStringLiteral("Profile load failed: "));
    StoredLogoDialog::openIfAsked(this, profile);
    detached(checkUpdate(), QStringLiteral("Update check failed: "));
}

QCoro::Task<> MainContainer::checkUpdate()
{
    // The update restarts the app: the running session is kept and resumes without asking.
    QPointer<AppControllers> controllers(&m_controllers);
    // The callback may run late, so it holds a QPointer to the controllers and not `this`; keep()
    // is reached only if they still exist and have a SessionKeeper.
    return UpdateCheck::run(this, m_controllers.services(), [controllers]() {
        if (controllers && controllers->has<SessionKeeper>())
            controllers->get<SessionKeeper>().keep();
    });
}

} // namespace tolvar
