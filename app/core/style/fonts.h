#pragma once

#include <QFont>
#include <QString>

namespace tolvar {

// The bundled fonts, for everything that draws text: screens, charts and documents.
namespace Style {

// Registers the bundled fonts once; needs no QApplication (documents are built without one).
void loadFonts();

QString uiFamily();   // DejaVu Sans
QString monoFamily(); // DejaVu Sans Mono
QString iconFamily(); // Material Icons: symbols by their ligature name ("play_arrow", "delete")

// Sizes are in device-independent pixels, like every other size on the screens.
QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal, qreal letterSpacing = 0);
QFont monoFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

} // namespace Style

} // namespace tolvar
