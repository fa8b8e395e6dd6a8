#pragma once

#include "core/timetracking/timer_state.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tolvar {
class TolvarSuiteApp;

// The timer in the desktop's tray: the icon shows whether work, a break or nothing counts, its
// tool tip the work total, and its menu starts or holds the session, takes a coffee break,
// finishes the session, shows the window or quits. Only where the desktop has a tray.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(TolvarSuiteApp &app);
    ~TrayIcon() override;

    // False on desktops without a tray and on the offscreen and minimal platforms.
    static bool isAvailable();
    // The icon of a timer state: grey when nothing counts, green while working, orange on a break.
    static QIcon iconFor(TimerState::Phase phase);
    static QString toolTipFor(TimerState::Phase phase, const QString &workTotal);

    bool isVisible() const;
    QMenu *menu() const { return m_menu; }

private:
    void refresh();
    void run(const QString &verb);

    TolvarSuiteApp &m_app;
    QSystemTrayIcon *m_icon;
    QMenu *m_menu;
    QAction *m_toggle;
    QAction *m_break;
    QAction *m_finish;
    std::optional<TimerState::Phase> m_shownPhase;
};

} // namespace tolvar
