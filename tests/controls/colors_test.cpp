// TColor numbers and the system colours as Qt colours, and the palette roles the setters colour.
#include "controls/colors.h"

#include <QLineEdit>
#include <QPalette>
#include <QTest>

using namespace zendo;

// Qt test object; each private slot runs as one test, and colours_data feeds colours one row at a
// time through the named columns.
class ColorsTest : public QObject {
    Q_OBJECT

private slots:
    void colours_data();
    void colours();
    void widgetAndFontColoursSetTheirPaletteRoles();
};

void ColorsTest::colours_data() {
    QTest::addColumn<uint>("tcolor");
    QTest::addColumn<QColor>("expected");
    // TColor keeps red in its low byte: 12111578 is 0xB8CEDA, so red is 0xDA = 218, green 0xCE =
    // 206 and blue 0xB8 = 184.
    QTest::newRow("title label") << 12111578u << QColor(218, 206, 184);
    QTest::newRow("blue") << uint(clBlue) << QColor(0, 0, 255);
    QTest::newRow("grey 150") << 9868950u << QColor(150, 150, 150);
    // System colour constants such as clBtnFace must come out as these fixed RGB values rather
    // than being split byte by byte like plain numbers.
    QTest::newRow("button face") << uint(clBtnFace) << QColor(212, 208, 200);
    QTest::newRow("button shadow") << uint(clBtnShadow) << QColor(128, 128, 128);
    QTest::newRow("window text") << uint(clWindowText) << QColor(0, 0, 0);
}

void ColorsTest::colours() {
    QFETCH(uint, tcolor);
    QFETCH(QColor, expected);
    QCOMPARE(ColorFromTColor(tcolor), expected);
}

void ColorsTest::widgetAndFontColoursSetTheirPaletteRoles() {
    QLineEdit edit;
    const QColor background = ColorFromTColor(clBtnFace);
    const QColor text = ColorFromTColor(clNavy);
    // SetWidgetColor is expected to cover the three background roles and SetFontColor the three
    // text roles checked below.
    SetWidgetColor(&edit, clBtnFace);
    SetFontColor(&edit, clNavy);
    for (const QPalette::ColorRole role : { QPalette::Window, QPalette::Base, QPalette::Button })
        QCOMPARE(edit.palette().color(role), background);
    for (const QPalette::ColorRole role :
        { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        QCOMPARE(edit.palette().color(role), text);
    // Without autoFillBackground Qt does not paint the Window colour behind the widget, so one of
    // the two setters must switch it on.
    QVERIFY(edit.autoFillBackground());
}

QTEST_MAIN(ColorsTest)
#include "colors_test.moc"
