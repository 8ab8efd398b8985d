// The window on real display servers, not only on Qt's offscreen platform: under weston's
// headless backend with Qt's Wayland platform, and under Xvfb with Qt's X11 platform. The test
// starts each server and runs this program again on it for windowOnThisDisplay: start-up, a
// search, the frameless window, its menu, the entry dialog and a drag.
#include "app/form3.h"
#include "app/main_window.h"
#include "controls/window_conventions.h"
#include "display_servers.h"
#include "window_fixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace zendo;
using namespace zendo::testing;

namespace {

// Set for the run on a display server: the Qt platform it must be on.
constexpr const char* kPlatformVariable = "ZENDO_TEST_PLATFORM";

const Terms kTerms = {
    { QStringLiteral("kalem"), QStringLiteral("Yazı aracı.") },
    { QStringLiteral("kitap"), QStringLiteral("Ciltli yapıt.") },
    { QStringLiteral("şeker"), QStringLiteral("Tatlı.") },
};

// Sends a mouse event with the left button as `buttons` to `widget` at `local`.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(local), QPointF(widget->mapToGlobal(local)),
        type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class DisplayPlatformsTest : public QObject {
    Q_OBJECT

private slots:
    void onWayland();
    void onX11();
    void windowOnThisDisplay();

private:
    void RunOn(const zendo::testing::DisplayServer& server, const QString& platform);
};

void DisplayPlatformsTest::RunOn(
    const zendo::testing::DisplayServer& server, const QString& platform) {
    if (!server.Usable())
        QSKIP(qPrintable(server.Why()));
    QProcessEnvironment environment = server.Environment();
    environment.insert(QString::fromLatin1(kPlatformVariable), platform);
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), { QStringLiteral("windowOnThisDisplay") });
    const bool ended = run.waitForFinished(240000);
    if (!ended) {
        run.kill();
        run.waitForFinished();
    }
    const QByteArray output = run.readAll();
    QVERIFY2(ended && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
        output.constData());
    // It ran the window's test, not skipped it.
    QVERIFY2(output.contains("PASS   : DisplayPlatformsTest::windowOnThisDisplay()"),
        output.constData());

    // The program itself: "zendo DIR WORD" starts, opens the glossary and searches; it tells
    // what its window shows through ZENDO_LOOKUP_STATE.
    GlossaryDir glossary(kTerms);
    zolvek::testing::ScratchDir scratch;
    const QString state = QString::fromStdString(scratch.Path()) + QStringLiteral("/state");
    environment.insert(QStringLiteral("ZENDO_LOOKUP_STATE"), state);
    QProcess zendo;
    zendo.setProcessEnvironment(environment);
    zendo.setProcessChannelMode(QProcess::ForwardedChannels);
    zendo.start(QStringLiteral(ZENDO_PROGRAM), { glossary.Path(), QStringLiteral("kitap") });
    QVERIFY(zendo.waitForStarted());
    const auto shown = [&state] {
        QFile file(state);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringLiteral("ZENDO [3]\nkitap\n"), 120000);
    QCOMPARE(zendo.state(), QProcess::Running);
    zendo.kill();
    zendo.waitForFinished();
}

void DisplayPlatformsTest::onWayland() {
    const zendo::testing::Weston weston;
    RunOn(weston, QStringLiteral("wayland"));
}

void DisplayPlatformsTest::onX11() {
    const zendo::testing::Xvfb xvfb;
    RunOn(xvfb, QStringLiteral("xcb"));
}

void DisplayPlatformsTest::windowOnThisDisplay() {
    const QString platform = qEnvironmentVariable(kPlatformVariable);
    if (platform.isEmpty())
        QSKIP("runs on a display server that onWayland and onX11 start");
    QCOMPARE(QGuiApplication::platformName(), platform);

    // Start-up: the table opens, the title counts it; the window draws its own frame.
    GlossaryDir glossary(kTerms);
    Window w(glossary.Path());
    QVERIFY(w.ready);
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QVERIFY(w.window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [3]"));

    // A search.
    w.Type(w.Box("S3"), QStringLiteral("şek"));
    QCOMPARE(w.Current(), QStringLiteral("şeker"));

    // The menu of "Sorgulama Türü" opens at its button and closes.
    auto* button = w.Find("Button1");
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(w.window.MNMENU()->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(w.window.MNMENU()));
    w.window.MNMENU()->hide();

    // The entry dialog comes up as a window of its own on this display.
    bool exposed = false;
    QVERIFY(zendo::testing::WithDialog(
        w, [&] { w.Find<QAction>("YeniKaytEkle1")->trigger(); },
        [&](TForm3& dialog) { exposed = QTest::qWaitForWindowExposed(&dialog); }));
    QVERIFY(exposed);

    // A drag from the background: the window system moves the window (startSystemMove), or,
    // where none does (Xvfb has no window manager), the window follows the mouse itself.
    auto* drag = w.window.findChild<TWindowDrag*>();
    QVERIFY(drag != nullptr);
    QSignalSpy started(drag, &TWindowDrag::DragStarted);
    QWidget* panel = w.Find("Panel1");
    const QPoint before = w.window.pos();
    SendMouse(panel, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
    SendMouse(panel, QEvent::MouseMove, QPoint(42, 32), Qt::LeftButton);
    SendMouse(panel, QEvent::MouseButtonRelease, QPoint(42, 32), Qt::NoButton);
    QCOMPARE(started.count(), 1);
    if (platform == QStringLiteral("xcb"))
        QTRY_COMPARE(w.window.pos(), before + QPoint(40, 30));
    // The window works on after it: the next search.
    QVERIFY(w.window.isVisible());
    w.Box("S3")->clear();
    w.Type(w.Box("S3"), QStringLiteral("kit"));
    QCOMPARE(w.Current(), QStringLiteral("kitap"));
}

QTEST_MAIN(DisplayPlatformsTest)
#include "display_platforms_test.moc"
