// The conventions of the windows: drag by the handles only, and the key preview.
#include "controls/window_conventions.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

using namespace zendo;

class WindowConventionsTest : public QObject {
    Q_OBJECT

private slots:
    void dragStartsOnHandlesOnly();
    void keyPreviewClosesOnF12AndMovesFocusOnEnter();
};

void WindowConventionsTest::dragStartsOnHandlesOnly() {
    QWidget window;
    window.resize(300, 200);
    auto* label = new QLabel(QStringLiteral("Başlık"), &window);
    label->setGeometry(10, 10, 100, 20);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(10, 50, 100, 22);
    auto* drag = new TWindowDrag(&window, { &window, label });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy started(drag, &TWindowDrag::DragStarted);

    QTest::mousePress(edit, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(edit, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(started.count(), 0);

    // Without a window manager to move it, the window follows the mouse until the release.
    const QPoint before = window.pos();
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(started.count(), 1);
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), label->mapToGlobal(QPointF(45, 25)),
        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(label, &move);
    QCOMPARE(window.pos(), before + QPoint(40, 20));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(45, 25));

    QTest::mousePress(&window, Qt::RightButton, {}, QPoint(200, 150));
    QCOMPARE(started.count(), 2);
    QTest::mouseRelease(&window, Qt::RightButton, {}, QPoint(200, 150));

    // A click or double click that trembles by a pixel moves nothing: the move (through the
    // window manager, which then owns the window's position) starts only once the mouse has
    // gone the drag distance with the button held. A move started at every press raced the
    // about window's roll-up, a resize on a double click, and the window jumped away.
    const QPoint settled = window.pos();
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

void WindowConventionsTest::keyPreviewClosesOnF12AndMovesFocusOnEnter() {
    QWidget window;
    auto* first = new QLineEdit(&window);
    auto* second = new QLineEdit(&window);
    auto* keeps_enter = new QLineEdit(&window);
    keeps_enter->setProperty("Tag", 1);
    second->move(0, 30);
    keeps_enter->move(0, 60);
    new TKeyPreview(&window, true);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy returned(keeps_enter, &QLineEdit::returnPressed);

    first->setFocus();
    QTest::keyClick(first, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), second);
    keeps_enter->setFocus();
    QTest::keyClick(keeps_enter, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), keeps_enter);
    QCOMPARE(returned.count(), 1);

    QTest::keyClick(keeps_enter, Qt::Key_F12);
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(WindowConventionsTest)
#include "window_conventions_test.moc"
