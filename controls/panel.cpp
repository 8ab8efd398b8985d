/*
 * Paints a panel as a rectangle filled in its colour, with an optional one-pixel raised or lowered
 * edge and a centred one-line caption. Each setter stores its value and repaints, and a double
 * click is reported as DblClick.
 */
#include "controls/panel.h"

#include "controls/drawing.h"

#include <QMouseEvent>
#include <QPainter>

namespace zendo {

TPanel::TPanel(QWidget* parent, TColor color, TBevel bevel)
    : QWidget(parent)
    , color_(color)
    , bevel_(bevel) {
    SetWidgetColor(this, color);
}

void TPanel::SetColor(TColor color) {
    color_ = color;
    SetWidgetColor(this, color);
    update();
}

void TPanel::SetBevel(TBevel bevel) {
    bevel_ = bevel;
    update();
}

void TPanel::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void TPanel::SetFontColor(TColor color) {
    font_color_ = color;
    update();
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ColorFromTColor(color_));
    if (bevel_ != bvNone)
        DrawEdge(painter, rect(), bevel_ == bvRaised);
    if (!caption_.isEmpty()) {
        painter.setFont(font());
        painter.setPen(ColorFromTColor(font_color_));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
    }
}

void TPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    // Accepted so the double click does not also go on to the parent widget.
    event->accept();
    emit DblClick();
}

} // namespace zendo
