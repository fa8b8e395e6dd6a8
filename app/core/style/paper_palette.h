#pragma once

#include <QRgb>

namespace tolvar {

// The colours of the printed documents: dark ink on white paper, apart from the window's theme.
namespace Style::Paper {

inline constexpr QRgb kInk = 0xFF000000;
inline constexpr QRgb kDarkCyan = 0xFF006064;    // issuer names, section bars, totals
inline constexpr QRgb kCyan = 0xFF0097A7;        // "INVOICE" and the rule under the invoice header
inline constexpr QRgb kTeal = 0xFF00838F;        // "PROFIT & LOSS"
inline constexpr QRgb kRed = 0xFFC62828;         // due date, expenses total, a loss
inline constexpr QRgb kGreen = 0xFF2E7D32;       // a profit
inline constexpr QRgb kDeepOrange = 0xFFE65100;  // liabilities
inline constexpr QRgb kGrey = 0xFF616161;        // captions, notes
inline constexpr QRgb kRule = 0xFFBDBDBD;        // thin rules
inline constexpr QRgb kSignature = 0xFF9E9E9E;   // signature lines
inline constexpr QRgb kBoxFill = 0xFFF5F5F5;     // the billed-to box
inline constexpr QRgb kBoxBorder = 0xFFE0E0E0;   // its border; the work report's table header
inline constexpr QRgb kCyanFill = 0xFFE0F7FA;    // the net income box
inline constexpr QRgb kCyanBorder = 0xFF80DEEA;
inline constexpr QRgb kBlueGrey = 0xFF607D8B;    // the company in the work report's letterhead
inline constexpr QRgb kDarkBlueGrey = 0xFF37474F; // the letterhead's divider
inline constexpr QRgb kWhite = 0xFFFFFFFF;

} // namespace Style::Paper

} // namespace tolvar
