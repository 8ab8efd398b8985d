// The Windows stand-ins: TColor numbers, the font faces and their Turkish letters, Windows-1254
// at the boundary, the real message box, window drag and the key preview.
#include "controls/vcl_compat.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace zendo;

// Gathers the colour, font, code-page and message-box checks together with window drag and the key
// preview in one test object.
class VclCompatTest : public QObject {
    Q_OBJECT

private slots:
    void colours_data();
    void colours();
    void fontsAreTheMetricCompatibleFaces_data();
    void fontsAreTheMetricCompatibleFaces();
    void cp1254RoundTrip();
    void realMessageBoxShowsTextAndClosesWithOk();
    void dragStartsOnHandlesOnly();
    void keyPreviewClosesOnF12AndMovesFocusOnEnter();
};

void VclCompatTest::colours_data() {
    QTest::addColumn<uint>("tcolor");
    QTest::addColumn<QColor>("expected");
    // TColor holds red in its low byte: 12111578 is 0xB8CEDA, giving red 218, green 206 and blue
    // 184, and 9868950 is 0x969696, grey 150.
    QTest::newRow("title label") << 12111578u << QColor(218, 206, 184);
    QTest::newRow("blue") << uint(clBlue) << QColor(0, 0, 255);
    QTest::newRow("grey 150") << 9868950u << QColor(150, 150, 150);
    // System colour constants map to fixed RGB values rather than being split byte by byte.
    QTest::newRow("button face") << uint(clBtnFace) << QColor(212, 208, 200);
    QTest::newRow("button shadow") << uint(clBtnShadow) << QColor(128, 128, 128);
    QTest::newRow("window text") << uint(clWindowText) << QColor(0, 0, 0);
}

void VclCompatTest::colours() {
    QFETCH(uint, tcolor);
    QFETCH(QColor, expected);
    QCOMPARE(ColorFromTColor(tcolor), expected);
}

void VclCompatTest::fontsAreTheMetricCompatibleFaces_data() {
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("bold_family");
    const QString liberation = QStringLiteral("Liberation Sans");
    QTest::newRow("Arial") << QStringLiteral("Arial") << liberation << liberation;
    QTest::newRow("Tahoma") << QStringLiteral("Tahoma") << liberation << liberation;
    QTest::newRow("MS Sans Serif") << QStringLiteral("MS Sans Serif") << liberation << liberation;
}

void VclCompatTest::fontsAreTheMetricCompatibleFaces() {
    QFETCH(QString, face);
    QFETCH(QString, family);
    QFETCH(QString, bold_family);
    for (const unsigned styles : { 0u, unsigned(fsBold) }) {
        // Height -11 asks for an 11-pixel font, tried regular and bold, and QFontInfo then reports
        // what Qt actually matched.
        const QFont font = WinFont(face.toStdString(), -11, styles);
        const QFontInfo info(font);
        QCOMPARE(info.family(), styles == fsBold ? bold_family : family);
        QCOMPARE(info.pixelSize(), 11);
        QCOMPARE(info.bold(), styles == fsBold);
        // Every Turkish letter has its own glyph in the face itself.
        const QFontMetrics metrics(font);
        // inFont looks only at this font, so a letter that is drawn only through fallback from
        // another family fails here.
        for (const QChar letter : QStringLiteral("ğĞşŞıİçÇöÖüÜ"))
            QVERIFY2(metrics.inFont(letter), qPrintable(QString(letter)));
    }
}

void VclCompatTest::cp1254RoundTrip() {
    const std::string bytes = "\xF0\xD0\xFE\xDE\xFD\xDD\xE7\xC7\xF6\xD6\xFC\xDC";
    const QString text = FromCp1254(bytes);
    QCOMPARE(text, QStringLiteral("ğĞşŞıİçÇöÖüÜ"));
    // Encoding the decoded text must reproduce the original bytes exactly.
    QCOMPARE(ToCp1254(text), bytes);
    // The euro sign and İ must each become a single byte.
    QCOMPARE(ToCp1254(QStringLiteral("€ KELİME")), std::string("\x80 KEL\xDDME"));
}

void VclCompatTest::realMessageBoxShowsTextAndClosesWithOk() {
    QString shown_text;
    QMessageBox::StandardButtons buttons;
    // Runs once MessageDlg's modal loop is spinning, captures the box's text and buttons, and
    // clicks Ok so that MessageDlg returns.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        shown_text = box->text();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    });
    MessageDlg(
        nullptr, QStringLiteral("\nE-POSTA BÖLÜMÜNÜ DOLDURMANIZ GEREKİR."), TMsgDlgType::mtError);
    QCOMPARE(shown_text, QStringLiteral("\nE-POSTA BÖLÜMÜNÜ DOLDURMANIZ GEREKİR."));
    // mtError must yield exactly one standard button, Ok.
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void VclCompatTest::dragStartsOnHandlesOnly() {
    QWidget window;
    window.resize(300, 200);
    // Children created with the window as parent are deleted together with the stack window at the
    // end of the test.
    auto* label = new QLabel(QStringLiteral("Başlık"), &window);
    label->setGeometry(10, 10, 100, 20);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(10, 50, 100, 22);
    // Only the window itself and the label are handles; the line edit is left out to check that a
    // press on another control starts no drag.
    auto* drag = new TWindowDrag(&window, { &window, label });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy started(drag, &TWindowDrag::DragStarted);

    // The edit takes this press itself, so no drag signal may be emitted.
    QTest::mousePress(edit, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(edit, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(started.count(), 0);

    // Without a window manager to move it, the window follows the mouse until the release.
    const QPoint before = window.pos();
    // A press on a handle emits DragStarted at once, before any movement.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(started.count(), 1);
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), label->mapToGlobal(QPointF(45, 25)),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(label, &move);
    // The press was at label point (5,5) and the move reached label point (45,25), a 40 by 20
    // pixel move, so the window shifts by exactly (40,20).
    QCOMPARE(window.pos(), before + QPoint(40, 20));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(45, 25));

    // The right button on the window's empty area also starts a drag, so handles react to more
    // than the left button.
    QTest::mousePress(&window, Qt::RightButton, {}, QPoint(200, 150));
    QCOMPARE(started.count(), 2);
    QTest::mouseRelease(&window, Qt::RightButton, {}, QPoint(200, 150));

    // A click or double click that trembles by a pixel moves nothing: the move (through the
    // window manager, which then owns the window's position) starts only once the mouse has
    // gone the drag distance with the button held. A move started at every press raced the
    // about window's roll-up, a resize on a double click, and the window jumped away.
    const QPoint settled = window.pos();
    // Two press, tremble and release rounds, then a double click, each shifting the mouse by one
    // pixel, which stays below the drag distance.
    for (int click = 0; click < 2; ++click) {
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
        QMouseEvent tremble(QEvent::MouseMove, QPointF(6, 5), label->mapToGlobal(QPointF(6, 5)),
            Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(label, &tremble);
        QCOMPARE(window.pos(), settled);
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(6, 5));
    }
    QTest::mouseDClick(label, Qt::LeftButton, {}, QPoint(6, 5));
    QCOMPARE(window.pos(), settled);
}

void VclCompatTest::keyPreviewClosesOnF12AndMovesFocusOnEnter() {
    QWidget window;
    auto* first = new QLineEdit(&window);
    auto* second = new QLineEdit(&window);
    auto* keeps_enter = new QLineEdit(&window);
    // A Tag property of 1 marks a control that keeps Return for itself instead of passing focus
    // on.
    keeps_enter->setProperty("Tag", 1);
    // Creation order makes the tab order first, second, keeps_enter; the moves only keep the edits
    // from overlapping.
    second->move(0, 30);
    keeps_enter->move(0, 60);
    new TKeyPreview(&window, true);
    window.show();
    window.activateWindow();
    // Key events reach the focus widget only in the active window, so the test waits until the
    // window is active.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy returned(keeps_enter, &QLineEdit::returnPressed);

    first->setFocus();
    QTest::keyClick(first, Qt::Key_Return);
    // Return on an ordinary edit moves focus on to the next control.
    QCOMPARE(QApplication::focusWidget(), second);
    keeps_enter->setFocus();
    QTest::keyClick(keeps_enter, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), keeps_enter);
    // The tagged edit keeps focus and sees Return exactly once, so the preview neither swallowed
    // nor repeated it.
    QCOMPARE(returned.count(), 1);

    QTest::keyClick(keeps_enter, Qt::Key_F12);
    // F12 pressed in the focused edit must close the window.
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(VclCompatTest)
#include "vcl_compat_test.moc"
