// Colours as the window descriptions give them: TColor numbers (0x00BBGGRR, or a system colour
// with the high bit set) and the toolkit's named colours, their Qt colours, and setting a
// widget's background, text colour and flat frame from them.
// Thread-safety: ColorFromTColor is pure and may run on any thread; the setters belong to the
// UI thread.
#pragma once

#include <QColor>

#include <cstdint>

class QWidget;

namespace zendo {

// A colour as the window descriptions give it: blue, green and red from the high byte down
// (0x00BBGGRR). With the high bit set, the low byte indexes a system colour instead.
using TColor = uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clWhite = 0xFFFFFF;

inline constexpr TColor clWindow = 0x80000005;
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clHighlight = 0x8000000D;
inline constexpr TColor clHighlightText = 0x8000000E;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clBtnShadow = 0x80000010;
inline constexpr TColor clGrayText = 0x80000011;
inline constexpr TColor clBtnText = 0x80000012;
inline constexpr TColor clBtnHighlight = 0x80000014;
inline constexpr TColor cl3DDkShadow = 0x80000015;
inline constexpr TColor cl3DLight = 0x80000016;

// System colours take the classic Windows scheme; an unknown system index gives black.
QColor ColorFromTColor(TColor color);
// Sets the widget's background (and, for editors, its base) to `color` and fills it.
void SetWidgetColor(QWidget* widget, TColor color);
// Sets the colour of the widget's text.
void SetFontColor(QWidget* widget, TColor color);

// The flat one-pixel frame of the edit boxes and memos (Raize's flat and status frames) in
// `frame_color`, around a field in `color`.
void SetFlatFrame(QWidget* edit, TColor color, TColor frame_color);

} // namespace zendo
