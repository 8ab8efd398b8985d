/*
 * Paints the toolkit's one-pixel bevel and its captions in the button highlight and shadow
 * colours. Each function saves and restores the painter around its work, so the caller's pen is
 * kept.
 */
#include "controls/drawing.h"

#include "controls/colors.h"

#include <QPainter>
#include <QRect>

namespace zendo {

void DrawEdge(QPainter& painter, const QRect& rect, bool raised) {
    const QColor light = ColorFromTColor(clBtnHighlight);
    const QColor dark = ColorFromTColor(clBtnShadow);
    const QColor top_left = raised ? light : dark;
    const QColor bottom_right = raised ? dark : light;
    painter.save();
    painter.setPen(top_left);
    painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    painter.drawLine(rect.left(), rect.top(), rect.left(), rect.bottom());
    // The bottom and right lines are drawn last, so the top-right and bottom-left corner pixels
    // take the bottom-right colour.
    painter.setPen(bottom_right);
    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    painter.restore();
}

void DrawCaption(QPainter& painter, const QRect& rect, const QString& text, int qt_alignment,
    const QColor& color, bool enabled) {
    // TextShowMnemonic turns '&' into an underline on the next letter. TextSingleLine keeps the
    // caption to one line.
    const int flags = qt_alignment | Qt::TextShowMnemonic | Qt::TextSingleLine;
    painter.save();
    if (enabled) {
        painter.setPen(color);
        painter.drawText(rect, flags, text);
    } else {
        // The toolkit's disabled text: a highlight copy one pixel down and right under a
        // shadow-coloured copy.
        painter.setPen(ColorFromTColor(clBtnHighlight));
        painter.drawText(rect.translated(1, 1), flags, text);
        painter.setPen(ColorFromTColor(clBtnShadow));
        painter.drawText(rect, flags, text);
    }
    painter.restore();
}

} // namespace zendo
