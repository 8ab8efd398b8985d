#include "controls/fonts.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace zendo {

namespace {

QString BaseFamily(std::string_view face) {
    // Wine's Tahoma, the one face with Tahoma's metrics, draws the dotted capital İ a pixel off
    // its place ("KELİ ME"), and bold it does not read as bold: a Turkish program shows İ
    // everywhere, so Arial's stand-in, close to Tahoma in width, draws Tahoma and MS Sans Serif.
    if (face == "Arial" || face == "Tahoma" || face == "MS Sans Serif")
        return QStringLiteral("Liberation Sans");
    return QStringLiteral("DejaVu Sans");
}

} // namespace

QString MappedFontFamily(std::string_view face) {
    return BaseFamily(face);
}

QFont WinFont(std::string_view face, int height, unsigned styles) {
    QFont font;
    const QString family = BaseFamily(face);
    font.setFamilies({ family, QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans") });
    // A positive height counts the internal leading, about a fifth of the cell in these faces.
    const int pixels = height < 0 ? -height : std::max(1, int(std::lround(height * 0.82)));
    font.setPixelSize(pixels);
    font.setBold((styles & fsBold) != 0);
    font.setItalic((styles & fsItalic) != 0);
    font.setUnderline((styles & fsUnderline) != 0);
    font.setStrikeOut((styles & fsStrikeOut) != 0);
    return font;
}

} // namespace zendo
