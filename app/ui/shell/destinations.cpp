#include "ui/shell/destinations.h"

#include "ui/profile/profile_screen.h"
#include "ui/timetracking/history_screen.h"
#include "ui/timetracking/timer_screen.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// Stands in for a destination whose screen is not there yet: its symbol and label, centred.
QWidget *placeholderPage(const QString &label, const QString &symbol, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("placeholderPage"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto *icon = Ui::symbol(symbol, Theme::color(Theme::kAccent, 0.6), 64, {}, page);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    auto *title = Ui::label(label, Theme::font(22, QFont::Bold), Theme::color(0xFFFFFFFF, 0.87), page);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    page->setAccessibleName(label);
    return page;
}

} // namespace

const PageTable<DestinationContext> &destinations()
{
    static const PageTable<DestinationContext> table = {
        {QStringLiteral("Dashboard"), QStringLiteral("grid_view"),
         [](DestinationContext &, QWidget *parent) {
             return placeholderPage(QStringLiteral("Dashboard"), QStringLiteral("grid_view"), parent);
         }},
        {QStringLiteral("Track Hours"), QStringLiteral("play_circle_filled"),
         [](DestinationContext &c, QWidget *parent) -> QWidget * { return new TimerScreen(c.controllers, parent); }},
        {QStringLiteral("Logs History"), QStringLiteral("list"),
         [](DestinationContext &c, QWidget *parent) -> QWidget * { return new HistoryScreen(c.controllers, parent); }},
        {QStringLiteral("Settings"), QStringLiteral("tune"),
         [](DestinationContext &c, QWidget *parent) -> QWidget * {
             return new ProfileScreen(c.controllers, c.auth, parent);
         }},
    };
    return table;
}
