// The fonts of the window descriptions: a face, a height and styles mapped to an installed
// metric-compatible family and pixel size.
// Thread-safety: the UI thread (QFont).
#pragma once

#include <QFont>
#include <QString>

#include <string_view>

namespace zendo {

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// The installed family that stands in for a face of the window descriptions: "Arial" is
// Liberation Sans (same advance widths); "Tahoma" and "MS Sans Serif" (the bitmap face that
// Tahoma was drawn to replace) are Liberation Sans too, close to Tahoma in width, since the
// only face with Tahoma's metrics (Wine's) misplaces the dotted capital İ. DejaVu Sans is the
// fallback for anything missing.
QString MappedFontFamily(std::string_view face);
// `height` as the descriptions give it: negative is the character height in pixels, positive
// the cell height (character height plus internal leading). `styles` is a set of TFontStyle.
QFont WinFont(std::string_view face, int height, unsigned styles = 0);

} // namespace zendo
