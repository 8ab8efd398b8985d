// The about window against a real loopback HTTP server: the maker's pages online, the local
// copies offline or when a fetch fails, empty panes where neither; the trimmed pane edges,
// roll-up, links, and the three ways to close it.
#include "accessible_names.h"
#include "app/about_window.h"
#include "controls/mspedbtn.h"
#include "controls/panel.h"
#include "loopback_servers.h"
#include "support/gui_support.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

using namespace zendo;
using namespace zendo::testing;

using TPaneSource = Tprogramci::TPaneSource;
// Declares the pane-source enum as a Qt meta-type, so that it can be held in a QVariant.
Q_DECLARE_METATYPE(Tprogramci::TPaneSource)

namespace {

// Writes a small UTF-8 page holding `body` and a relative link to sonraki.htm, which the link test
// resolves against each page's own location. If the file cannot be opened, nothing is written and
// no error is raised.
void WritePage(const QString& directory, const char* file, const QString& body) {
    QFile page(QDir(directory).filePath(QString::fromLatin1(file)));
    if (page.open(QIODevice::WriteOnly)) {
        page.write(QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><p>%1</p>"
                                  "<a href=\"sonraki.htm\">sonraki</a></body></html>")
                       .arg(body)
                       .toUtf8());
    }
}

// The maker's site as a served folder, and the folder of the executable with its local copies.
struct Pages {
    // The two served pages carry Turkish letters in both cases, so the checks also confirm that
    // the window decodes them as UTF-8. server is declared after site, so site already exists when
    // its path is handed to the server.
    Pages()
        : server("http_server.py", { site.path() }) {
        WritePage(site.path(), "korvan.htm", QStringLiteral("Web: Programcı tanıtımı ğüşıöç İ"));
        WritePage(site.path(), "AllPrograms.htm", QStringLiteral("Web: Tüm programlar ĞÜŞİÖÇ"));
    }
    void AddLocal(const char* file, const QString& body) { WritePage(local.path(), file, body); }
    // Builds the sources for one case. Both web pages point at the loopback server on `port`,
    // which may be a port where nothing listens. The local copies come from the local folder, and
    // the connection check always answers `state`.
    TAboutSources Sources(TConnectionState state, quint16 port) const {
        TAboutSources sources;
        const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        sources.intro_page = QUrl(base + QStringLiteral("korvan.htm"));
        sources.programs_page = QUrl(base + QStringLiteral("AllPrograms.htm"));
        sources.local_directory = local.path();
        sources.connection_check = [state] { return state; };
        return sources;
    }

    QTemporaryDir site;
    QTemporaryDir local;
    LoopbackServer server;
};

// A shown about window whose panes have settled.
struct AboutWindow {
    // The spy is attached before show(), so a PagesLoaded emitted during showing is still counted.
    // settled is false if exposure fails or no load arrives within 20 seconds, and each test
    // checks it first.
    explicit AboutWindow(const TAboutSources& sources)
        : window(nullptr, sources) {
        QSignalSpy loaded(&window, &Tprogramci::PagesLoaded);
        window.show();
        settled
            = QTest::qWaitForWindowExposed(&window) && (loaded.count() == 1 || loaded.wait(20000));
    }
    // Looks a pane up by its object name. Text dereferences the result without a check, so callers
    // must pass one of the two pane names.
    QTextBrowser* Pane(const char* name) {
        return window.findChild<QTextBrowser*>(QString::fromLatin1(name));
    }
    QString Text(const char* name) { return Pane(name)->toPlainText(); }

    Tprogramci window;
    bool settled = false;
};

// Records the addresses handed to the desktop's browser.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot by its name, "Open", once the link test registers it, in
    // place of opening a real browser.
    void Open(const QUrl& url) { opened << url; }
};

// Offline, with a program directory that holds no local pages: both panes stay empty.
TAboutSources OfflineWithoutPages(const QTemporaryDir& empty) {
    TAboutSources sources;
    sources.local_directory = empty.path();
    sources.connection_check = [] { return TConnectionState::csOffline; };
    return sources;
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies the rows for the test of the same
// name, and QTest runs that test once per row.
class AboutWindowTest : public QObject {
    Q_OBJECT

private slots:
    void onlineShowsTheServedPages_data();
    void onlineShowsTheServedPages();
    void localPagesWhenOfflineOrUnreachable_data();
    void localPagesWhenOfflineOrUnreachable();
    void shippedPagesShowOffline();
    void localPagesOfAnInstalledProgram();
    void rollUpTwiceRestoresHeight();
    void linksOpenInTheDesktopBrowser();
    void closes_data();
    void closes();
    void accessibleNames();
};

// The csUnknown row checks that a state which cannot be determined still lets the window fetch
// from the web, as csOnline does.
void AboutWindowTest::onlineShowsTheServedPages_data() {
    QTest::addColumn<TConnectionState>("state");
    QTest::newRow("online") << TConnectionState::csOnline;
    QTest::newRow("no backend can tell") << TConnectionState::csUnknown;
}

void AboutWindowTest::onlineShowsTheServedPages() {
    QFETCH(TConnectionState, state);
    Pages pages;
    QVERIFY(pages.server.Port() != 0);
    // Local copies exist too, so the checks show that the web pages are preferred over them
    // whenever the state is not offline.
    pages.AddLocal("korvan.htm", QStringLiteral("Yerel tanıtım"));
    pages.AddLocal("AllPrograms.htm", QStringLiteral("Yerel programlar"));
    AboutWindow about(pages.Sources(state, pages.server.Port()));
    QVERIFY(about.settled);
    QVERIFY(about.Text("wwwdata").contains(QStringLiteral("Web: Programcı tanıtımı ğüşıöç İ")));
    QVERIFY(about.Text("wwwAllPrg").contains(QStringLiteral("Web: Tüm programlar ĞÜŞİÖÇ")));
    QCOMPARE(about.window.IntroSource(), TPaneSource::psWeb);
    QCOMPARE(about.window.ProgramsSource(), TPaneSource::psWeb);

    // The window's layout after the show.
    QCOMPARE(about.window.size(), QSize(772, 520));
    // The layout checks below run only in these two online rows, after both panes have shown web
    // pages.
    QCOMPARE(about.window.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
    QCOMPARE(about.window.findChild<TPanel*>(QStringLiteral("Panel2"))->Caption(),
        QStringLiteral("K O R V A N"));
    QVERIFY(about.window.findChild<QLabel*>(QStringLiteral("Image2"))->isVisible());
    for (const char* name : { "Label40", "Label41", "Label42", "lblsrm" })
        QCOMPARE(about.window.findChild<QLabel*>(QString::fromLatin1(name))->text(), QString());
    QCOMPARE(about.window.findChild<QLabel*>(QStringLiteral("Label81"))->text(),
        QStringLiteral("*İsteğe Bağlı Program Geliştirilir"));
    QCOMPARE(about.window.findChild<QLabel*>(QStringLiteral("Label4"))->text(),
        QStringLiteral("*Mevcut programlar geliştirilir"));
    QCOMPARE(about.window.findChild<TMSpedBtn*>(QStringLiteral("Kapt"))->toolTip(),
        QStringLiteral("PENCEREYİ\nKAPATIR"));
    // Each pane loses one pixel at the top and left and two at the right and bottom.
    QCOMPARE(about.Pane("wwwdata")->mask(), QRegion(1, 1, 237, 169));
    QCOMPARE(about.Pane("wwwAllPrg")->mask(), QRegion(1, 1, 513, 478));
    // The frame shows the window's colour.
    const QImage image = about.window.grab().toImage();
    // Samples the left edge at mid height and the last pixel of the 772 by 520 grab, and expects
    // both to be the same colour value.
    QCOMPARE(zendo::testing::PixelColor(image, 0, 300), TColor(14614528));
    QCOMPARE(zendo::testing::PixelColor(image, 771, 519), TColor(14614528));
}

// Six rows in total: each of three local-page layouts, once with the check answering offline and
// once online with the web pages unreachable.
void AboutWindowTest::localPagesWhenOfflineOrUnreachable_data() {
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("local_intro");
    QTest::addColumn<bool>("local_programs");
    for (const bool offline : { true, false }) {
        const char* why = offline ? "offline" : "server down";
        QTest::addRow("%s, both local pages", why) << offline << true << true;
        QTest::addRow("%s, only AllPrograms.htm", why) << offline << false << true;
        QTest::addRow("%s, no local page", why) << offline << false << false;
    }
}

void AboutWindowTest::localPagesWhenOfflineOrUnreachable() {
    QFETCH(bool, offline);
    QFETCH(bool, local_intro);
    QFETCH(bool, local_programs);
    Pages pages;
    QVERIFY(pages.server.Port() != 0);
    if (local_intro)
        pages.AddLocal("korvan.htm", QStringLiteral("Yerel tanıtım ığ"));
    if (local_programs)
        pages.AddLocal("AllPrograms.htm", QStringLiteral("Yerel programlar İŞ"));
    // Offline, the window must not fetch even from a live server; "server down" points at a
    // port where nothing listens.
    const quint16 port = offline ? pages.server.Port() : UnusedPort();
    const TConnectionState state
        = offline ? TConnectionState::csOffline : TConnectionState::csOnline;
    AboutWindow about(pages.Sources(state, port));
    QVERIFY(about.settled);

    QCOMPARE(about.window.IntroSource(), local_intro ? TPaneSource::psLocal : TPaneSource::psNone);
    QCOMPARE(
        about.window.ProgramsSource(), local_programs ? TPaneSource::psLocal : TPaneSource::psNone);
    QCOMPARE(about.Text("wwwdata").contains(QStringLiteral("Yerel tanıtım ığ")), local_intro);
    QCOMPARE(
        about.Text("wwwAllPrg").contains(QStringLiteral("Yerel programlar İŞ")), local_programs);
    // Without a local page, the pane must be empty rather than holding any fallback text.
    if (!local_intro)
        QCOMPARE(about.Text("wwwdata"), QString());
    if (!local_programs)
        QCOMPARE(about.Text("wwwAllPrg"), QString());
    // In no row may web content reach the intro pane, even offline while the server is live.
    QVERIFY(!about.Text("wwwdata").contains(QStringLiteral("Web:")));
}

void AboutWindowTest::shippedPagesShowOffline() {
    // The pages that the build copies beside the program.
    TAboutSources sources;
    // ZENDO_APP_DIR comes from the build, not from this file. The checks need the shipped
    // korvan.htm and AllPrograms.htm there.
    sources.local_directory = QStringLiteral(ZENDO_APP_DIR);
    sources.connection_check = [] { return TConnectionState::csOffline; };
    AboutWindow about(sources);
    QVERIFY(about.settled);
    QCOMPARE(about.window.IntroSource(), TPaneSource::psLocal);
    QCOMPARE(about.window.ProgramsSource(), TPaneSource::psLocal);
    QVERIFY(about.Text("wwwdata").contains(QStringLiteral("ZENDO")));
    QVERIFY(about.Text("wwwAllPrg").contains(QStringLiteral("Türkçe kelime sözlüğü")));
    // QVERIFY and QCOMPARE return on failure, so the screenshot is stored only when every check
    // above has passed.
    SaveScreenshot(&about.window, QStringLiteral("about_window"));
}

void AboutWindowTest::localPagesOfAnInstalledProgram() {
    // <prefix>/bin/zendo finds the pages in <prefix>/share/zendo; a copy beside the program (the
    // build tree, a portable copy) comes first; with neither the panes stay empty.
    QTemporaryDir prefix;
    const QDir root(prefix.path());
    QVERIFY(root.mkpath(QStringLiteral("bin")) && root.mkpath(QStringLiteral("share/zendo")));
    const QString bin = root.filePath(QStringLiteral("bin"));
    const QString data = root.filePath(QStringLiteral("share/zendo"));
    // The empty share/zendo folder exists, yet bin is still chosen. The lookup moves to
    // share/zendo only after the pages are written there.
    QCOMPARE(LocalPagesDirectory(bin), bin);
    WritePage(data, "korvan.htm", QStringLiteral("Kurulu: tanıtım"));
    WritePage(data, "AllPrograms.htm", QStringLiteral("Kurulu: programlar"));
    QCOMPARE(LocalPagesDirectory(bin), data);
    {
        TAboutSources sources;
        sources.local_directory = LocalPagesDirectory(bin);
        sources.connection_check = [] { return TConnectionState::csOffline; };
        AboutWindow about(sources);
        QVERIFY(about.settled);
        QCOMPARE(about.window.IntroSource(), TPaneSource::psLocal);
        QVERIFY(about.Text("wwwdata").contains(QStringLiteral("Kurulu: tanıtım")));
        QVERIFY(about.Text("wwwAllPrg").contains(QStringLiteral("Kurulu: programlar")));
    }
    // A single page written beside the program is enough to move the lookup back to bin.
    WritePage(bin, "korvan.htm", QStringLiteral("Yanında"));
    QCOMPARE(LocalPagesDirectory(bin), bin);
}

void AboutWindowTest::rollUpTwiceRestoresHeight() {
    QTemporaryDir empty;
    const TAboutSources sources = OfflineWithoutPages(empty);
    AboutWindow about(sources);
    QVERIFY(about.settled);
    auto* title = about.window.findChild<TPanel*>(QStringLiteral("Panel2"));
    QCOMPARE(about.window.height(), 520);
    // A double click on the title panel toggles roll-up. The second one restores the height of 520
    // and leaves the width at 772.
    QTest::mouseDClick(title, Qt::LeftButton, {}, QPoint(300, 10));
    QCOMPARE(about.window.height(), 25); // the title bar and the frame
    SaveScreenshot(&about.window, QStringLiteral("about_window_rolled_up"));
    QTest::mouseDClick(title, Qt::LeftButton, {}, QPoint(300, 10));
    QCOMPARE(about.window.height(), 520);
    QCOMPARE(about.window.width(), 772);
}

void AboutWindowTest::linksOpenInTheDesktopBrowser() {
    Pages pages;
    QVERIFY(pages.server.Port() != 0);
    pages.AddLocal("AllPrograms.htm", QStringLiteral("Yerel programlar"));
    BrowserStandIn browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "Open");
    {
        TAboutSources sources = pages.Sources(TConnectionState::csOnline, pages.server.Port());
        // The programs page points at an unused port. That pane therefore falls back to the local
        // AllPrograms.htm, and its relative link resolves to a file URL in the local folder.
        sources.programs_page
            = QUrl(QStringLiteral("http://127.0.0.1:%1/yok.htm").arg(UnusedPort()));
        AboutWindow about(sources);
        QVERIFY(about.settled);
        // Emitting anchorClicked directly stands in for a user click. Each relative href is
        // resolved against its pane's page, giving the http address for the web intro and the file
        // address for the local copy.
        emit about.Pane("wwwdata")->anchorClicked(QUrl(QStringLiteral("sonraki.htm")));
        emit about.Pane("wwwAllPrg")->anchorClicked(QUrl(QStringLiteral("sonraki.htm")));
        // The pane itself stays on its page.
        QVERIFY(about.Text("wwwdata").contains(QStringLiteral("Web: Programcı")));
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(browser.opened.size(), 2);
    QCOMPARE(browser.opened[0],
        QUrl(QStringLiteral("http://127.0.0.1:%1/sonraki.htm").arg(pages.server.Port())));
    QCOMPARE(browser.opened[1],
        QUrl::fromLocalFile(pages.local.filePath(QStringLiteral("sonraki.htm"))));
}

void AboutWindowTest::closes_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("F12") << QStringLiteral("F12");
    QTest::newRow("close button") << QStringLiteral("Kapt");
    QTest::newRow("logo") << QStringLiteral("Image2");
}

void AboutWindowTest::closes() {
    QFETCH(QString, how);
    QTemporaryDir empty;
    const TAboutSources sources = OfflineWithoutPages(empty);
    AboutWindow about(sources);
    QVERIFY(about.settled);
    // The window must be active and its activation waited for, so that the F12 key press reaches
    // it.
    about.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&about.window));
    QSignalSpy finished(&about.window, &QDialog::finished);
    if (how == QStringLiteral("F12")) {
        // The key goes to the focused widget when there is one, which is where a real key press
        // would land.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : &about.window, Qt::Key_F12);
    } else {
        QWidget* target = about.window.findChild<QWidget*>(how);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    }
    QVERIFY(!about.window.isVisible());
    // finished is emitted by QDialog's done(), so each of the three ways must close the dialog
    // through it rather than only hide it.
    QCOMPARE(finished.count(), 1);
}

void AboutWindowTest::accessibleNames() {
    QTemporaryDir empty;
    const TAboutSources sources = OfflineWithoutPages(empty);
    AboutWindow about(sources);
    QVERIFY(about.settled);
    // The glyph-only close button and the logo that closes say so; the title bar that rolls the
    // window up carries its caption without the blanks a screen reader would spell out.
    const std::pair<const char*, const char*> names[] = {
        { "Kapt", "Kapat" },
        { "Image2", "KORVAN logosu" },
        { "wwwdata", "Programcı tanıtımı" },
        { "wwwAllPrg", "Tüm programlar" },
        { "Panel2", "KORVAN" },
        { "bilgi", "Bilgi" },
    };
    QStringList listed;
    for (const auto& [name, text] : names) {
        listed << QString::fromLatin1(name);
        QCOMPARE(about.window.findChild<QWidget*>(QString::fromLatin1(name))->accessibleName(),
            QString::fromUtf8(text));
    }
    // UnnamedControls must find none, and each interactive widget must appear in the list above.
    // Panel2 and bilgi are named there but are not among the four interactive controls.
    QCOMPARE(UnnamedControls(&about.window), QStringList());
    const QList<QWidget*> controls = InteractiveWidgets(&about.window);
    QCOMPARE(controls.size(), 4); // the close button, the two panes and the logo
    for (QWidget* control : controls)
        QVERIFY2(listed.contains(control->objectName()), qPrintable(control->objectName()));
}

// QTEST_MAIN supplies main(), creating the application object that the windows need. The moc
// include follows because both Q_OBJECT classes are declared in this file.
QTEST_MAIN(AboutWindowTest)
#include "about_window_test.moc"
