#include "controls/colors.h"

#include <QPalette>
#include <QWidget>

#include <initializer_list>

namespace zendo {

namespace {

// The classic Windows scheme, indexed by the system colour number (COLOR_SCROLLBAR = 0 ...).
struct SystemColor {
    uint8_t index;
    QRgb rgb;
};
constexpr SystemColor kSystemColors[] = {
    { 5, qRgb(255, 255, 255) }, // window
    { 8, qRgb(0, 0, 0) }, // window text
    { 13, qRgb(10, 36, 106) }, // highlight
    { 14, qRgb(255, 255, 255) }, // highlight text
    { 15, qRgb(212, 208, 200) }, // button face
    { 16, qRgb(128, 128, 128) }, // button shadow
    { 17, qRgb(128, 128, 128) }, // grey text
    { 18, qRgb(0, 0, 0) }, // button text
    { 20, qRgb(255, 255, 255) }, // button highlight
    { 21, qRgb(64, 64, 64) }, // 3D dark shadow
    { 22, qRgb(212, 208, 200) }, // 3D light
};

// Sets `roles` of the widget's palette to `color`.
void SetPaletteColor(
    QWidget* widget, std::initializer_list<QPalette::ColorRole> roles, TColor color) {
    QPalette palette = widget->palette();
    const QColor qcolor = ColorFromTColor(color);
    for (const QPalette::ColorRole role : roles)
        palette.setColor(role, qcolor);
    widget->setPalette(palette);
}

} // namespace

QColor ColorFromTColor(TColor color) {
    if ((color & 0x80000000u) != 0) {
        const uint8_t index = color & 0xFF;
        for (const SystemColor& system : kSystemColors) {
            if (system.index == index)
                return QColor(system.rgb);
        }
        return QColor(0, 0, 0);
    }
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

void SetWidgetColor(QWidget* widget, TColor color) {
    SetPaletteColor(widget, { QPalette::Window, QPalette::Base, QPalette::Button }, color);
    widget->setAutoFillBackground(true);
}

void SetFontColor(QWidget* widget, TColor color) {
    SetPaletteColor(widget, { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }, color);
}

void SetFlatFrame(QWidget* edit, TColor color, TColor frame_color) {
    SetWidgetColor(edit, color);
    const QString selector = QString::fromLatin1(edit->metaObject()->className());
    edit->setStyleSheet(
        QStringLiteral("%1 { border: 1px solid %2; background: %3; }")
            .arg(selector, ColorFromTColor(frame_color).name(), ColorFromTColor(color).name()));
}

} // namespace zendo
