#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QApplication;

// The one place for the application's colours, fonts and style sheet.
namespace Theme {

inline constexpr QRgb kWindow = 0xFF1E2225;     // window background
inline constexpr QRgb kAccent = 0xFFD48C5C;     // accent: titles, primary buttons, selection
inline constexpr QRgb kCard = 0xFF24282C;       // cards, dialogs, navigation bar
inline constexpr QRgb kField = 0xFF2B3035;      // text field background
inline constexpr QRgb kRed = 0xFFF44336;        // errors
inline constexpr QRgb kRedAccent = 0xFFFF5252;  // destructive actions, warnings
inline constexpr QRgb kGreen = 0xFF4CAF50;      // success, "running"
inline constexpr QRgb kOrange = 0xFFFF9800;     // coffee break
inline constexpr QRgb kBlue = 0xFF2196F3;       // information
inline constexpr QRgb kSnack = 0xFF3A3F44;      // default message bar
inline constexpr QRgb kLightGrey = 0xFFBDBDBD;

// A colour with an opacity from 0 to 1 (white at 38 % is color(0xFFFFFFFF, 0.38)).
QColor color(QRgb rgb, qreal opacity = 1.0);
// "rgba(r, g, b, a)" for style sheets.
QString css(QRgb rgb, qreal opacity = 1.0);

// Fusion with a dark palette, the bundled fonts and the style sheet.
void apply(QApplication &app);
// Registers the bundled fonts once (also used without a QApplication, e.g. by documents).
void loadFonts();

QString uiFamily();   // DejaVu Sans
QString monoFamily(); // DejaVu Sans Mono

// Sizes are in device-independent pixels, like every other size on the screens.
QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal, qreal letterSpacing = 0);
QFont monoFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// The application logo ("assets/logo.png"); a null pixmap when it cannot be loaded.
QString logoPath();
QPixmap logo(int height);

// A symbol from the bundled Material Icons font by its ligature name ("play_arrow",
// "delete", "history" …), drawn sharply at any size.
QIcon icon(const QString &name, const QColor &color);
QPixmap iconPixmap(const QString &name, const QColor &color, int size);

} // namespace Theme
