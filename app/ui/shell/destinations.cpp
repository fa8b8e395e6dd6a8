/*
 * Holds the fixed table that ties each destination's label and symbol to a function creating its
 * screen. MainContainer uses the position in this table as the destination's index for tile,
 * shortcut and screen alike, so reordering the entries changes all three together.
 */
#include "ui/shell/destinations.h"

#include "ui/business/stats_screen.h"
#include "ui/profile/profile_screen.h"
#include "ui/timetracking/history_screen.h"
#include "ui/timetracking/timer_screen.h"

namespace tolvar {

const PageTable<DestinationContext> &destinations()
{
    // Built on the first call and shared afterwards. It holds no controllers: these arrive in the
    // context with each creation, and the new screen gets the given parent.
    static const PageTable<DestinationContext> table = {
        {QStringLiteral("Dashboard"), QStringLiteral("grid_view"),
         [](DestinationContext &c, QWidget *parent) -> QWidget * {
             return new StatsScreen(c.controllers, c.auth, parent);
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

} // namespace tolvar
