// What the owner-drawn controls paint: the one-pixel bevel, and captions with an underlined
// mnemonic letter, drawn as the old toolkit did when disabled; the alignments of a caption.
// Thread-safety: the UI thread, with a painter of the caller's.
#pragma once

#include <QColor>
#include <QString>

class QPainter;
class QRect;

namespace zendo {

// Horizontal alignment and vertical layout of a caption.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };

// A one-pixel bevel around `rect`: raised has the highlight on the top and left edges and the
// shadow on the bottom and right; sunken the reverse.
void DrawEdge(QPainter& painter, const QRect& rect, bool raised);
// A caption with '&' marking the next letter as underlined ("&&" is one ampersand).
void DrawCaption(QPainter& painter, const QRect& rect, const QString& text, int qt_alignment,
    const QColor& color, bool enabled);

} // namespace zendo
