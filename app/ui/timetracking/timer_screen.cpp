/*
 * Shows the timer and passes button presses on to it. Play and coffee go straight to
 * TimerController, and the display follows when its changed signal reaches refresh. Stop notes the
 * start and the break, stops the timer and opens the finish dialog. Layout has its own path: a
 * resize of the area makes fitColumn measure the column at full size, shrink it through applyScale
 * when space is short and centre it with placeColumn. TimeBox fits its digits to its own width, so
 * a longer time gets smaller digits instead of a wider box.
 */
#include "ui/timetracking/timer_screen.h"

#include "core/app_controllers.h"
#include "core/platform/clock.h"
#include "core/profile/profile_controller.h"
#include "core/timetracking/timer_controller.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/tolvar_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvar {

namespace {

// Icon size of the three round buttons at full scale; applyScale derives the button size from it.
constexpr int kButton = 50;

const QString kBannerText = QStringLiteral(
    "COMPLETENESS NOTICE: Please complete your Company Profile details and upload a Business Logo to enable "
    "compliant invoicing.");

// The two looks refresh switches between. Whatever isn't a break counts as shownWorking, whether
// or not the timer is running.
enum ShownState { shownWorking = 0, shownBreak = 1 };

} // namespace

namespace TimeTracking {

TimeBox::TimeBox(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("timeBox"));
    // The name stays the same and the time goes into the description, so setText has to update
    // only the latter.
    setAccessibleName(QStringLiteral("Work time"));
    setAccessibleDescription(m_text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TimeBox::setText(const QString &text)
{
    if (text == m_text)
        return;
    // The digits are monospaced, so their width depends on the number of characters alone. Going
    // from "10:59" to "11:00" needs no new fit, going from "99:59" to "100:00" does.
    const bool lengthChanged = text.size() != m_text.size();
    m_text = text;
    setAccessibleDescription(text);
    if (lengthChanged)
        fit();
    update();
}

void TimeBox::setOnBreak(bool onBreak)
{
    if (onBreak == m_onBreak)
        return;
    m_onBreak = onBreak;
    update();
}

void TimeBox::setMetrics(int boxWidth, qreal digitPixels)
{
    m_boxWidth = boxWidth;
    m_digitPixels = digitPixels;
    // The cached fit is keyed by text length only, so a new box or digit size has to clear it, or
    // fit() would return early with the old digit size.
    m_fittedFor = -1;
    fit();
    updateGeometry();
    update();
}

QSize TimeBox::sizeHint() const
{
    // The height follows the largest digit size, so shrinking digits never move the layout.
    const QFontMetricsF fm(Theme::monoFont(m_digitPixels, QFont::Bold));
    // Uses the requested digit size and not the fitted one. The extra half of the digit size is
    // the room above and below the digits, 40 in all for digits of 80.
    return {m_boxWidth, int(std::ceil(fm.height() + m_digitPixels * 0.5))};
}

void TimeBox::resizeEvent(QResizeEvent *event)
{
    // The real width has changed while the text length hasn't, so the cached fit is dropped here
    // as well.
    m_fittedFor = -1;
    fit();
    QWidget::resizeEvent(event);
}

void TimeBox::fit()
{
    if (m_fittedFor == m_text.size())
        return;
    m_fittedFor = m_text.size();
    // Monospaced digits: the advance grows linearly with the size.
    const QFontMetricsF probe(Theme::monoFont(100, QFont::Bold));
    const qreal advancePerPixel = probe.horizontalAdvance(m_text) / 100.0;
    // Takes a margin of 4 on each side and 0.4 of the digit size off the width; before the widget
    // has a width, the planned one is used. A box of 300 with digits of 80 leaves 300 - 8 - 32 =
    // 260.
    const qreal inner = qMax(10, width() > 0 ? width() : m_boxWidth) - 2 * 4 - m_digitPixels * 0.4;
    // Takes the largest size that fits, but not more than requested. Eight characters, each 0.6 of
    // the size wide, need 4.8 per pixel of size, so 260 / 4.8 gives 54.2, which becomes 54 below.
    // An empty text has no width and keeps the requested size.
    m_fitted = advancePerPixel > 0 ? qMin(m_digitPixels, inner / advancePerPixel) : m_digitPixels;
    // Rounding down keeps the text inside the box. The minimum of 8 also catches a negative result
    // from a very narrow box.
    m_fitted = qMax<qreal>(8, std::floor(m_fitted));
}

void TimeBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor border = Theme::color(m_onBreak ? Theme::kOrange : Theme::kAccent);
    p.setPen(QPen(border, 2));
    p.setBrush(Theme::color(0xFF000000, 0.12));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 20, 20);
    p.setFont(Theme::monoFont(m_fitted, QFont::Bold));
    // The work time is dimmed during a break and keeps its place in the box.
    p.setPen(m_onBreak ? Theme::color(0xFFFFFFFF, 0.24) : QColor(Qt::white));
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace TimeTracking

TimerScreen::TimerScreen(AppControllers &controllers, QWidget *parent)
    : QWidget(parent),
      m_controllers(controllers),
      m_timer(controllers.get<TimerController>()),
      m_profile(controllers.get<ProfileController>())
{
    setProperty("tolvarPage", true);
    // A subclass of QWidget paints the background from a style sheet only when this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(QStringLiteral("Track Hours"));

    // The completeness banner.
    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("completenessBanner"));
    m_banner->setAttribute(Qt::WA_StyledBackground);
    m_banner->setStyleSheet(QStringLiteral("#completenessBanner { background: %1; }").arg(Theme::css(Theme::kRedAccent, 0.9)));
    auto *bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(16, 10, 16, 10);
    bannerLayout->setSpacing(10);
    bannerLayout->addStretch(1);
    bannerLayout->addWidget(Ui::symbol(QStringLiteral("warning"), Qt::white, 20, {}, m_banner), 0, Qt::AlignVCenter);
    auto *bannerText = Ui::label(kBannerText, Theme::font(11, QFont::Bold), Qt::white, m_banner);
    bannerText->setWordWrap(true);
    bannerText->setAlignment(Qt::AlignCenter);
    bannerText->setObjectName(QStringLiteral("completenessText"));
    // The stretch of 100 against 1 on either side gives the text nearly all the spare width before
    // it has to wrap.
    bannerLayout->addWidget(bannerText, 100);
    bannerLayout->addStretch(1);
    m_banner->setAccessibleName(kBannerText);

    // The centred column.
    m_area = new QWidget(this);
    // No layout of m_area manages this column; placeColumn sets its geometry by hand, so it can be
    // centred and scaled as a whole.
    m_column = new QWidget(m_area);
    m_column->setObjectName(QStringLiteral("timerColumn"));
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_title = Ui::label(QStringLiteral("TOLVAR HOURS"), Theme::font(28, QFont::Bold, 2), Theme::color(Theme::kAccent), m_column);
    m_subtitle = Ui::label(QStringLiteral("BUSINESS EDITION"), Theme::font(11, QFont::Normal, 4),
                           Theme::color(0xFFFFFFFF, 0.7), m_column);
    // Kept unscaled, since applyScale starts from this pixmap each time. Scaling an already scaled
    // logo would make it blurrier with every resize.
    m_logoPixmap = Theme::logo(80);
    m_logo = new QLabel(m_column);
    m_logo->setObjectName(QStringLiteral("timerLogo"));
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setVisible(!m_logoPixmap.isNull());
    m_status = Ui::label(QString(), Theme::font(14, QFont::Bold), Theme::color(Theme::kGreen), m_column);
    m_status->setObjectName(QStringLiteral("timerStatus"));
    auto *breakRow = new QWidget(m_column);
    auto *breakLayout = new QHBoxLayout(breakRow);
    breakLayout->setContentsMargins(0, 0, 0, 0);
    breakLayout->setSpacing(8);
    m_breakIcon = Ui::symbol(QStringLiteral("coffee"), Theme::color(Theme::kOrange), 20, {}, breakRow);
    m_breakText = Ui::label(QString(), Theme::monoFont(18), Theme::color(Theme::kOrange), breakRow);
    m_breakText->setObjectName(QStringLiteral("breakTotal"));
    breakLayout->addWidget(m_breakIcon, 0, Qt::AlignVCenter);
    breakLayout->addWidget(m_breakText, 0, Qt::AlignVCenter);
    m_timeBox = new TimeTracking::TimeBox(m_column);

    auto *controls = new QWidget(m_column);
    auto *controlsLayout = new QHBoxLayout(controls);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    controlsLayout->setSpacing(28);
    m_play = Ui::iconButton(QStringLiteral("play_arrow"), Theme::color(Theme::kGreen), kButton,
                            QStringLiteral("Start session"), controls);
    m_coffee = Ui::iconButton(QStringLiteral("coffee"), Theme::color(Theme::kOrange), kButton,
                              QStringLiteral("Coffee break"), controls);
    m_stop = Ui::iconButton(QStringLiteral("stop"), Theme::color(Theme::kRed), kButton,
                            QStringLiteral("Finish session"), controls);
    m_play->setObjectName(QStringLiteral("playButton"));
    m_coffee->setObjectName(QStringLiteral("coffeeButton"));
    m_stop->setObjectName(QStringLiteral("stopButton"));
    controlsLayout->addWidget(m_play);
    controlsLayout->addWidget(m_coffee);
    controlsLayout->addWidget(m_stop);

    m_manual = Ui::outlinedButton(QStringLiteral("MANUAL ENTRY (24h)"), m_column);
    m_manual->setAccessibleName(m_manual->text());
    m_manual->setObjectName(QStringLiteral("manualEntryButton"));

    // The seven spacings between here and the last widget are repeated in applyScale, in the same
    // order. Adding, removing or moving one means changing the list there too.
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    column->addWidget(m_subtitle, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(m_status, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(breakRow, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(m_timeBox, 0, Qt::AlignHCenter);
    column->addSpacing(28);
    column->addWidget(controls, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(m_manual, 0, Qt::AlignHCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_banner);
    layout->addWidget(m_area, 1);

    // Tab order follows the layout.
    setTabOrder(m_play, m_coffee);
    setTabOrder(m_coffee, m_stop);
    setTabOrder(m_stop, m_manual);

    // These two clicks change nothing on the screen directly; the display is updated when the
    // timer emits changed.
    connect(m_play, &QToolButton::clicked, &m_timer, &TimerController::toggle);
    connect(m_coffee, &QToolButton::clicked, &m_timer, &TimerController::pause);
    connect(m_stop, &QToolButton::clicked, this, &TimerScreen::_save);
    connect(m_manual, &QPushButton::clicked, this, [this]() { TolvarDialogs::showManual(this, m_controllers); });
    connect(&m_timer, &TimerController::changed, this, &TimerScreen::refresh);
    connect(&m_profile, &ProfileController::changed, this, &TimerScreen::refresh);

    // The area reports its resizes and the column its layout requests; eventFilter turns both into
    // a new placement.
    m_area->installEventFilter(this);
    m_column->installEventFilter(this);
    applyScale(1.0);
    // The break label was created empty, so it is filled here without waiting for the first
    // changed signal.
    refresh();
}

void TimerScreen::refresh()
{
    m_banner->setVisible(!m_profile.isComplete());
    m_timeBox->setText(m_timer.time());
    m_breakText->setText(QStringLiteral("Total Break: ") + m_timer.bTime());

    const bool onBreak = m_timer.isOnBreak();
    const int state = onBreak ? shownBreak : shownWorking;
    // refresh runs on each change of the timer or the profile. Style sheet, icon and status text
    // are touched only when the look switches between work and break.
    if (state != m_shownState) {
        m_shownState = state;
        m_status->setText(onBreak ? QStringLiteral("COFFEE BREAK ACTIVE") : QStringLiteral("SESSION ACTIVE"));
        m_status->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                    .arg(Theme::css(onBreak ? Theme::kOrange : Theme::kGreen)));
        m_timeBox->setOnBreak(onBreak);
        m_coffee->setIcon(Theme::icon(QStringLiteral("coffee"), onBreak ? QColor(Qt::white) : Theme::color(Theme::kOrange)));
        m_coffee->setAccessibleName(onBreak ? QStringLiteral("End coffee break") : QStringLiteral("Coffee break"));
    }
    // The order of the tests matters: a running timer can be held, then a break can be ended, then
    // work time above zero means a session to resume. Only when none of these holds is there a
    // session to start.
    const QString playAction = m_timer.isRunning() ? QStringLiteral("Hold session")
                               : onBreak            ? QStringLiteral("Resume work")
                               : m_timer.workMicros() > 0 ? QStringLiteral("Resume session")
                                                          : QStringLiteral("Start session");
    // Setting the name again would announce it to assistive tools even when it is the same, so it
    // is set only when the action differs.
    if (m_play->accessibleName() != playAction) {
        m_play->setAccessibleName(playAction);
        m_play->setToolTip(playAction);
    }
}

// Stores nothing itself; it hands the session to the finish dialog. Start and break minutes are
// read before the timer is stopped, so they describe the session while it was still open.
void TimerScreen::_save()
{
    FinishSessionDialog::Session session;
    // Without a recorded start the current time of the timer's clock is used, so the dialog gets a
    // start in either case.
    session.start = m_timer.sessionStart().value_or(m_timer.clock().now());
    session.breakMinutes = m_timer.bMins();
    m_timer.stopForFinishing();
    FinishSessionDialog::open(this, m_controllers, m_memory, session);
}

void TimerScreen::applyScale(qreal scale)
{
    // An unchanged scale costs nothing. A caller that needs the sizes worked out again at the same
    // scale must reset m_scale first, as fitColumn does.
    if (qFuzzyCompare(scale, m_scale))
        return;
    m_scale = scale;
    const auto px = [scale](qreal size) { return size * scale; };
    m_title->setFont(Theme::font(px(28), QFont::Bold, 2 * scale));
    m_subtitle->setFont(Theme::font(px(11), QFont::Normal, 4 * scale));
    if (!m_logoPixmap.isNull()) {
        const int h = qMax(1, qRound(px(40)));
        // Scaled in device pixels and then marked with the ratio, so it stays sharp: a height of
        // 40 on a display with ratio 2 gives a pixmap 80 high that is shown as 40.
        QPixmap pm = m_logoPixmap.scaledToHeight(h * devicePixelRatioF(), Qt::SmoothTransformation);
        pm.setDevicePixelRatio(devicePixelRatioF());
        m_logo->setPixmap(pm);
        m_logo->setFixedHeight(h);
    }
    m_status->setFont(Theme::font(px(14), QFont::Bold));
    m_breakText->setFont(Theme::monoFont(px(18)));
    const int icon = qMax(8, qRound(px(20)));
    m_breakIcon->setPixmap(Theme::iconPixmap(QStringLiteral("coffee"), Theme::color(Theme::kOrange), icon));
    m_breakIcon->setFixedSize(icon, icon);
    // The box takes 90% of the screen's width up to 500: a width of 400 gives 360, a width of 800
    // gives 720 and is cut to 500. The scale is applied to that afterwards.
    const int boxWidth = qMin(qRound(width() * 0.9), 500);
    m_timeBox->setMetrics(qMax(40, qRound(boxWidth * scale)), px(80));
    const int button = qMax(16, qRound(px(kButton)));
    // The button is a square of the icon plus a rim, and the style sheet rounds it by half its
    // size into a circle. Full scale gives 50 + 22 = 72 with a radius of 36, half scale 25 + 11 =
    // 36 with a radius of 18.
    const int disc = button + qRound(px(22));
    for (QToolButton *b : {m_play, m_coffee, m_stop}) {
        b->setIconSize(QSize(button, button));
        b->setFixedSize(disc, disc);
        b->setStyleSheet(QStringLiteral(
            "QToolButton { background: %1; border: 1px solid %2; border-radius: %3px; padding: 0; }"
            "QToolButton:hover { background: %4; }"
            "QToolButton:pressed { background: %5; }"
            "QToolButton:focus { border: 2px solid %6; }")
                             .arg(Theme::css(0xFFFFFFFF, 0.04), Theme::css(0xFFFFFFFF, 0.10))
                             .arg(disc / 2)
                             .arg(Theme::css(0xFFFFFFFF, 0.09), Theme::css(0xFFFFFFFF, 0.14), Theme::css(Theme::kAccent)));
    }
    m_manual->setFont(Theme::font(px(14), QFont::Bold));
    {
        // The symbol with a gap after it: the button's own gap is too tight.
        const int glyph = qMax(8, qRound(px(20)));
        const int gap = qRound(px(8));
        const qreal dpr = devicePixelRatioF();
        // Wider than the glyph by the gap, which stays transparent: 28 by 20 at full scale, or 56
        // by 40 device pixels at ratio 2.
        QPixmap pm(QSize(glyph + gap, glyph) * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        Theme::icon(QStringLiteral("edit_calendar"), Theme::color(Theme::kAccent)).paint(&painter, QRect(0, 0, glyph, glyph));
        // The painter has to let go of the pixmap before the icon takes a copy of it.
        painter.end();
        m_manual->setIcon(QIcon(pm));
        m_manual->setIconSize(QSize(glyph + gap, glyph));
    }
    auto *column = static_cast<QVBoxLayout *>(m_column->layout());
    // One entry per spacer of the column, in the order in which the constructor added them. The
    // loop doesn't check the array's end, so an additional spacer needs an entry here. At scale
    // 0.5 the gaps become 2, 8, 10, 4, 12, 14 and 12.
    const int gaps[] = {4, 16, 20, 8, 24, 28, 24};
    int gap = 0;
    for (int i = 0; i < column->count(); ++i) {
        if (QSpacerItem *spacer = column->itemAt(i)->spacerItem())
            spacer->changeSize(0, qRound(gaps[gap++] * scale), QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Changing a spacer doesn't tell the layout by itself; without this call the column's size
    // hint could still be the old one.
    column->invalidate();
}

void TimerScreen::fitColumn()
{
    // The column keeps its natural size when there is room and is scaled down as a whole
    // when the window is too small for it.
    m_scale = -1;
    // The reset of m_scale above keeps applyScale from returning early. The column has to be
    // measured at full size, and the time box depends on the window's width even if the scale
    // stays at 1.
    applyScale(1.0);
    const QSize natural = m_column->sizeHint();
    // The 24 taken off here and from the width leaves some air around a column that was shrunk to
    // fit.
    const int availableHeight = m_area->height() - Theme::kNavigationClearance - 24;
    const int availableWidth = m_area->width() - 24;
    // The tighter direction decides. A column of 400 by 700 with 380 by 560 available gives 560 /
    // 700 = 0.8 and 380 / 400 = 0.95, so 0.8 is used.
    qreal scale = 1.0;
    if (natural.height() > 0 && availableHeight < natural.height())
        scale = qMin(scale, qreal(availableHeight) / natural.height());
    if (natural.width() > 0 && availableWidth < natural.width())
        scale = qMin(scale, qreal(availableWidth) / natural.width());
    // Below this limit the column stops shrinking, even if the area is smaller still. It also
    // replaces the negative ratio that results when the clearance is larger than the area.
    scale = qMax<qreal>(0.3, scale);
    if (scale < 1.0)
        applyScale(scale);
    // Places the column at once, as the layout request caused by the new sizes arrives only later
    // through the event loop.
    placeColumn();
}

void TimerScreen::placeColumn()
{
    const QSize size = m_column->sizeHint();
    // Centres the column in the part above the navigation clearance. With an area 800 high, a
    // clearance of 100 and a column of 500, the top is at 100. A column that is too tall starts at
    // 0, so its upper end stays visible.
    const int top = qMax(0, (m_area->height() - Theme::kNavigationClearance - size.height()) / 2);
    const QRect target((m_area->width() - size.width()) / 2, top, size.width(), size.height());
    // A layout request that changes neither size nor position ends here and causes no further
    // work.
    if (m_column->geometry() != target)
        m_column->setGeometry(target);
}

bool TimerScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Only a resize of the area fits the column anew. A layout request, such as one after a longer
    // status text, just centres it again at the current scale.
    if (watched == m_area && event->type() == QEvent::Resize)
        fitColumn();
    else if (watched == m_column && event->type() == QEvent::LayoutRequest)
        placeColumn();
    // The events are only observed; the base class returns false, so the area and the column still
    // handle them themselves.
    return QWidget::eventFilter(watched, event);
}

} // namespace tolvar
