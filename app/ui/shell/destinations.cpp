#include "ui/shell/destinations.h"

#include "ui/profile/profile_screen.h"
#include "ui/timetracking/history_screen.h"
#include "ui/timetracking/timer_screen.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Destinations {

QString label(int index)
{
    switch (index) {
    case 0: return QStringLiteral("Dashboard");
    case 1: return QStringLiteral("Track Hours");
    case 2: return QStringLiteral("Logs History");
    case 3: return QStringLiteral("Settings");
    }
    return {};
}

QString symbol(int index)
{
    switch (index) {
    case 0: return QStringLiteral("grid_view");
    case 1: return QStringLiteral("play_circle_filled");
    case 2: return QStringLiteral("list");
    case 3: return QStringLiteral("tune");
    }
    return {};
}

} // namespace Destinations

namespace {

// Stands in for a destination whose screen is not there yet: its symbol and label, centred.
QWidget *placeholderPage(int index, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("placeholderPage"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto *icon = Ui::symbol(Destinations::symbol(index), Theme::color(Theme::kAccent, 0.6), 64, {}, page);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    auto *title = Ui::label(Destinations::label(index), Theme::font(22, QFont::Bold), Theme::color(0xFFFFFFFF, 0.87),
                            page);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    page->setAccessibleName(Destinations::label(index));
    return page;
}

} // namespace

QWidget *createDestination(int index, AppControllers &controllers, AuthController &auth, QWidget *parent)
{
    Q_UNUSED(controllers);
    Q_UNUSED(auth);
    switch (index) {
    case 0: return placeholderPage(0, parent); // dashboard
    case 1: return new TimerScreen(controllers, parent);
    case 2: return new HistoryScreen(controllers, parent);
    case 3: return new ProfileScreen(controllers, auth, parent);
    }
    return placeholderPage(0, parent);
}
