#pragma once

#include "core/style/fonts.h"
#include "core/style/palette.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QApplication;

namespace tolvar {

// The screens' look: the style sheet, the palette of the widgets and the icon engine. The
// colours and fonts themselves live in core (Style), where painters and documents use them
// too; Theme::kAccent, Theme::color() and Theme::font() are those same names.
namespace Theme {

using namespace Style;

// The signed-in container's floating navigation bar and the strip at the bottom of every
// destination that it covers: screens keep their last controls and cards above it.
inline constexpr int kNavigationBarHeight = 68;
inline constexpr int kNavigationBarMargin = 16;
inline constexpr int kNavigationClearance = kNavigationBarHeight + 2 * kNavigationBarMargin;

// "rgba(r, g, b, a)" for style sheets.
QString css(QRgb rgb, qreal opacity = 1.0);

// Fusion with a dark palette, the bundled fonts and the style sheet. With Fonts::later the
// caller registers the fonts itself (Style::loadFonts()) before any text is laid out: the
// window's first frame need not wait for the system's font configuration to be read.
enum class Fonts { now, later };
void apply(QApplication &app, Fonts fonts = Fonts::now);

// The application logo ("assets/logo.png"); a null pixmap when it cannot be loaded.
QString logoPath();
QPixmap logo(int height);

// A symbol from the bundled Material Icons font by its ligature name ("play_arrow",
// "delete", "history" …), drawn sharply at any size.
QIcon icon(const QString &name, const QColor &color);
QPixmap iconPixmap(const QString &name, const QColor &color, int size);

} // namespace Theme

} // namespace tolvar
