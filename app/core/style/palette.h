#pragma once

#include <QColor>
#include <QRgb>

namespace tolvar {

// The application's colours: the screens' theme, the chart painters and the documents all
// draw with these.
namespace Style {

inline constexpr QRgb kWindow = 0xFF1E2225;     // window background
inline constexpr QRgb kAccent = 0xFFD48C5C;     // accent: titles, primary buttons, selection
inline constexpr QRgb kCard = 0xFF24282C;       // cards, dialogs, navigation bar
inline constexpr QRgb kField = 0xFF2B3035;      // text field background
inline constexpr QRgb kRed = 0xFFF44336;        // errors
inline constexpr QRgb kRedAccent = 0xFFFF5252;  // destructive actions, warnings
inline constexpr QRgb kGreen = 0xFF4CAF50;      // success, "running"
inline constexpr QRgb kGreenAccent = 0xFF69F0AE; // paid, money coming in; the tax vault's net profit
inline constexpr QRgb kOrange = 0xFFFF9800;     // coffee break
inline constexpr QRgb kOrangeAccent = 0xFFFFAB40; // waiting for payment; the tax vault's tax liability
inline constexpr QRgb kBlue = 0xFF2196F3;       // information
inline constexpr QRgb kSnack = 0xFF3A3F44;      // default message bar
inline constexpr QRgb kLightGrey = 0xFFBDBDBD;
inline constexpr QRgb kChartTrack = 0xFF333333; // the ring behind a donut chart's arc

// A colour with an opacity from 0 to 1 (white at 38 % is color(0xFFFFFFFF, 0.38)).
inline QColor color(QRgb rgb, qreal opacity = 1.0)
{
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

} // namespace Style

} // namespace tolvar
