// The font faces of the window descriptions: the metric-compatible families, their sizes and
// their Turkish letters.
#include "controls/fonts.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>

using namespace zendo;

// Checks that each face name resolves to an installed font with the expected family, pixel size,
// weight and Turkish letter coverage.
class FontsTest : public QObject {
    Q_OBJECT

private slots:
    void fontsAreTheMetricCompatibleFaces_data();
    void fontsAreTheMetricCompatibleFaces();
};

void FontsTest::fontsAreTheMetricCompatibleFaces_data() {
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("bold_family");
    const QString liberation = QStringLiteral("Liberation Sans");
    QTest::newRow("Arial") << QStringLiteral("Arial") << liberation << liberation;
    QTest::newRow("Tahoma") << QStringLiteral("Tahoma") << liberation << liberation;
    QTest::newRow("MS Sans Serif") << QStringLiteral("MS Sans Serif") << liberation << liberation;
}

void FontsTest::fontsAreTheMetricCompatibleFaces() {
    QFETCH(QString, face);
    QFETCH(QString, family);
    QFETCH(QString, bold_family);
    // Each face is tried regular and bold; the bold case is compared against its own expected
    // family column.
    for (const unsigned styles : { 0u, unsigned(fsBold) }) {
        // A negative height asks for a pixel height, as the pixelSize check of 11 below confirms.
        const QFont font = WinFont(face.toStdString(), -11, styles);
        // QFontInfo reports the font Qt actually matched, not the one requested, so the family
        // check fails when the matching font is not installed.
        const QFontInfo info(font);
        QCOMPARE(info.family(), styles == fsBold ? bold_family : family);
        QCOMPARE(info.pixelSize(), 11);
        QCOMPARE(info.bold(), styles == fsBold);
        // Every Turkish letter has its own glyph in the face itself.
        const QFontMetrics metrics(font);
        for (const QChar letter : QStringLiteral("ğĞşŞıİçÇöÖüÜ"))
            QVERIFY2(metrics.inFont(letter), qPrintable(QString(letter)));
    }
}

QTEST_MAIN(FontsTest)
#include "fonts_test.moc"
