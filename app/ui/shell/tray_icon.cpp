/*
 * Shows the timer in the desktop's tray and takes commands from its menu. A menu choice goes
 * through run() to the same verbs the command line uses; run() does not touch the icon or the menu
 * texts itself. Those follow from the signals of the timer and the account, which call refresh()
 * to read the state afresh. The icon is drawn in code, one drawing for each size.
 */
#include "ui/shell/tray_icon.h"

#include "core/app_controllers.h"
#include "core/timetracking/timer_controller.h"
#include "ui/shell/timer_commands.h"
#include "ui/shell/tolvar_suite_app.h"
#include "ui/widgets/theme.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace tolvar {

TrayIcon::TrayIcon(TolvarSuiteApp &app)
    : QObject(&app), m_app(app), m_icon(new QSystemTrayIcon(this)), m_menu(new QMenu())
{
    m_toggle = m_menu->addAction(QStringLiteral("Start"), this, [this]() { run(QStringLiteral("toggle")); });
    m_break = m_menu->addAction(QStringLiteral("Coffee break"), this, [this]() { run(QStringLiteral("break")); });
    m_finish = m_menu->addAction(QStringLiteral("Finish…"), this, [this]() { run(QStringLiteral("finish")); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Show window"), &m_app, &TolvarSuiteApp::bringToFront);
    m_menu->addAction(QStringLiteral("Quit"), &m_app, &TolvarSuiteApp::quitFromTray);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_app.bringToFront();
    });
    // The timer's signal alone is not enough: the enabled state of the actions also depends on the
    // sign-in, so the start and end of an account refresh too.
    connect(&m_app.controllers().get<TimerController>(), &TimerController::changed, this, &TrayIcon::refresh);
    connect(&m_app.controllers().account(), &AccountScope::started, this, &TrayIcon::refresh);
    connect(&m_app.controllers().account(), &AccountScope::ended, this, &TrayIcon::refresh);
    // Runs after the three actions exist, since it writes to them, and before show(), so the tray
    // icon has a picture when it appears.
    refresh();
    m_icon->show();
}

// The tray icon does not take ownership of its context menu, and the menu was made without a
// parent, so it is deleted by hand. The icon is a child object and goes with this one.
TrayIcon::~TrayIcon() { delete m_menu; }

// The app asks once, after its first frame. On false it makes no TrayIcon and leaves Qt's quitting
// with the last window as it was.
bool TrayIcon::isAvailable()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::isVisible() const { return m_icon->isVisible(); }

QIcon TrayIcon::iconFor(TimerState::Phase phase)
{
    // Held and idle share the grey colour and, below, the clock hands; only the tool tip and the
    // menu tell them apart.
    const QColor color = phase == TimerState::Phase::running ? Theme::color(Theme::kGreen)
        : phase == TimerState::Phase::onBreak               ? Theme::color(Theme::kOrange)
                                                            : Theme::color(0xFF9E9E9E);
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The stroke grows with the icon: 1.6 at size 16, 6.4 at size 64. The floor of 1.5 would
        // take effect only below size 15.
        const qreal pen = qMax(1.5, size / 10.0);
        painter.setPen(QPen(color, pen));
        painter.setBrush(Qt::NoBrush);
        // A stroke lies half outside the outline it follows, so the face is inset by a whole pen
        // to keep the ring from being cut off. At size 32 the pen is 3.2, the face runs from 3.2
        // to 28.8, and the ring's outer edge is at 1.6.
        const QRectF face = QRectF(0, 0, size, size).adjusted(pen, pen, -pen, -pen);
        painter.drawEllipse(face);
        const QPointF centre = face.center();
        if (phase == TimerState::Phase::running) {
            // a play mark: work counts
            const qreal r = face.width() * 0.28;
            // At size 32 the face is 25.6 wide and r about 7.2, which puts the corners near (11,
            // 8.8), (11, 23.2) and the tip near (23.2, 16).
            const QPointF points[] = {centre + QPointF(-r * 0.7, -r), centre + QPointF(-r * 0.7, r), centre + QPointF(r, 0)};
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawPolygon(points, 3);
        } else if (phase == TimerState::Phase::onBreak) {
            // a filled half: the break counts
            painter.setBrush(color);
            // Qt counts pie angles in sixteenths of a degree, anticlockwise from three o'clock:
            // from twelve o'clock through 180 degrees fills the left half.
            painter.drawPie(face, 90 * 16, 180 * 16);
        } else {
            // clock hands: nothing counts
            painter.drawLine(centre, centre + QPointF(0, -face.height() * 0.3));
            painter.drawLine(centre, centre + QPointF(face.width() * 0.22, 0));
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString TrayIcon::toolTipFor(TimerState::Phase phase, const QString &workTotal)
{
    switch (phase) {
    case TimerState::Phase::running: return QStringLiteral("Tolvar Hours: working, %1").arg(workTotal);
    case TimerState::Phase::onBreak: return QStringLiteral("Tolvar Hours: coffee break, work %1").arg(workTotal);
    case TimerState::Phase::held: return QStringLiteral("Tolvar Hours: held, work %1").arg(workTotal);
    case TimerState::Phase::idle: break;
    }
    return QStringLiteral("Tolvar Hours: no session running");
}

void TrayIcon::refresh()
{
    const TimerController &timer = m_app.controllers().get<TimerController>();
    const TimerState::Phase phase = timer.snapshot().phase;
    m_icon->setToolTip(toolTipFor(phase, timer.time()));
    // The tool tip is set on each call because the total moves, but the six pixmaps are drawn only
    // for a new phase. An empty m_shownPhase differs from every phase, so the first call always
    // sets an icon.
    if (m_shownPhase != phase) {
        m_shownPhase = phase;
        m_icon->setIcon(iconFor(phase));
    }
    const bool signedIn = m_app.controllers().account().isSignedIn();
    // Both a held session and a coffee break read "Resume" here, so during a break this action
    // stands beside "End coffee break".
    m_toggle->setText(phase == TimerState::Phase::running ? QStringLiteral("Hold")
                      : phase == TimerState::Phase::idle  ? QStringLiteral("Start")
                                                          : QStringLiteral("Resume"));
    m_break->setText(phase == TimerState::Phase::onBreak ? QStringLiteral("End coffee break") : QStringLiteral("Coffee break"));
    // Start must work without a session, so only the sign-in counts here; the other two also need
    // a phase other than idle. A recovered session greys out nothing: run() gets that refusal from
    // TimerCommands.
    m_toggle->setEnabled(signedIn);
    m_break->setEnabled(signedIn && phase != TimerState::Phase::idle);
    m_finish->setEnabled(signedIn && phase != TimerState::Phase::idle);
}

void TrayIcon::run(const QString &verb)
{
    QString reply;
    // The reply is shown only on failure; after a success its text is dropped.
    if (!TimerCommands::run(m_app, verb, reply))
        m_icon->showMessage(QStringLiteral("Tolvar Hours"), reply, QSystemTrayIcon::Warning);
}

} // namespace tolvar
