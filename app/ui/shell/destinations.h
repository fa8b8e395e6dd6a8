#pragma once

#include <QString>

class AppControllers;
class AuthController;
class QWidget;

// The four destinations of the signed-in container, left to right in the navigation bar.
namespace Destinations {

inline constexpr int kCount = 4;

QString label(int index);  // "Dashboard", "Track Hours", "Logs History", "Settings"
QString symbol(int index); // the symbol's ligature name in the icon font

} // namespace Destinations

// Builds the screen of destination `index` (0 to 3) as a child of `parent`. The container
// deletes it when the user switches away, so each call builds a fresh screen.
QWidget *createDestination(int index, AppControllers &controllers, AuthController &auth, QWidget *parent);
