/*
 * Converts between Windows-1254 engine text and QString through the zolvek UTF-16 converters.
 */
#include "controls/text_codec.h"

#include "db/base/locale.h"

#include <QList>

namespace zendo {

QString FromCp1254(std::string_view text) {
    const std::u16string utf16 = zolvek::Cp1254ToUtf16(text);
    return QString::fromUtf16(utf16.data(), qsizetype(utf16.size()));
}

std::string ToCp1254(const QString& text) {
    return zolvek::Utf16ToCp1254(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
}

std::string ToCp1254Composed(const QString& text) {
    return ToCp1254(text.normalized(QString::NormalizationForm_C));
}

QString LettersOutsideCp1254(const QString& text) {
    QString outside;
    const QList<uint> points = text.normalized(QString::NormalizationForm_C).toUcs4();
    for (uint point : points) {
        const QString letter = QString::fromUcs4(reinterpret_cast<const char32_t*>(&point), 1);
        // A letter is outside when converting it to Windows-1254 and back does not return it, as
        // with a Cyrillic ж. The contains check keeps each such letter only once.
        if (FromCp1254(ToCp1254(letter)) != letter && !outside.contains(letter))
            outside += letter;
    }
    return outside;
}

} // namespace zendo
