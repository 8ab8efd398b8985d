// The glossary's main window on real glossary tables: start-up with a table, without one (the
// Turkish warning, the end, no file made) and with an empty one; F12 from any control; drag
// surfaces against controls; the activation colours; the three search modes with typed Turkish
// letters, Esc and mode switches; the sort orders; adding and correcting through the dialog;
// the text-editor view; and pictures of the window in each mode.
#include "app/main_window.h"
#include "controls/window_conventions.h"

#include "app/editor_view.h"
#include "app/form2.h"
#include "app/form3.h"
#include "app/translations.h"
#include "controls/db_grid.h"
#include "controls/db_memo.h"
#include "controls/mbtn.h"
#include "controls/mspedbtn.h"
#include "controls/panel.h"
#include "support/gui_support.h"
#include "window_fixture.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace zendo;
using namespace zendo::testing;

namespace {

// The sample glossary: key words chosen for the search cases, in this physical order.
const Terms kTerms = {
    { QStringLiteral("kalem"), QStringLiteral("yazı aracı") },
    { QStringLiteral("Kamış"), QStringLiteral("bitki\r\nikinci satır") },
    { QStringLiteral("KARA"), QString() },
    { QStringLiteral("sokak"), QStringLiteral("yol") },
    { QStringLiteral("o'nun"), QStringLiteral("zamir") },
    { QStringLiteral("Irmak"), QStringLiteral("akarsu") },
    { QStringLiteral("İğne"), QStringLiteral("dikiş aracı") },
    { QStringLiteral("IĞDIR"), QStringLiteral("il") },
    { QStringLiteral("zeytin"), QStringLiteral("ağaç") },
    { QStringLiteral("ağaç"), QStringLiteral("bitki") },
};

// A directory with the sample glossary, or with other terms.
struct Glossary : GlossaryDir {
    // Defaults to kTerms, so most tests open the same ten records in the same physical order;
    // emptyTableCountsZero passes an empty list to get a table with no records.
    explicit Glossary(const Terms& terms = kTerms)
        : GlossaryDir(terms) { }
};

// Records the files handed to the desktop's text editor.
class EditorRecorder : public QObject {
    Q_OBJECT
public:
    // Registers this object for every file: URL, so a QDesktopServices::openUrl on a local path
    // calls Open here instead of starting a real editor. The destructor removes the handler, so
    // the recorder's lifetime bounds the capture.
    EditorRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~EditorRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    // Local paths in the order they were handed over; editorViewOfTheCurrentRecord expects exactly
    // one after a double-click.
    QStringList opened;
public slots:
    // Called by name through the "Open" string given to setUrlHandler, so it has to stay a slot
    // taking a const QUrl&.
    void Open(const QUrl& url) { opened << url.toLocalFile(); }
};

// Sends one key press per character, with Qt::Key_unknown and the character as text, straight to
// the widget, whatever has focus. No key releases are sent, so code that reacts only to a release
// does not run from this helper.
void TypeInto(QWidget* box, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box, &press);
    }
}

} // namespace

// Each test builds its own glossary directory and window, so no test depends on records that
// another one added or changed.
class MainWindowTest : public QObject {
    Q_OBJECT

    // Every message box that a test does not expect ends up here instead of blocking it.
    UnexpectedBoxes unexpected_;

private slots:
    // Starts catching message boxes before every test function, so a stray box is recorded instead
    // of waiting for a click.
    void init() { unexpected_.Begin(); }
    // A test passes only when End reports true, which turns any unexpected box that turned up
    // during the test into a failure.
    void cleanup() { QVERIFY(unexpected_.End()); }
    void databaseDirectoryOfTheExecutable();
    void glossaryBesideTheProgramElseInTheDataHome();
    void startsWithTheTable();
    void missingTableWarnsAndEndsWithoutAFile();
    void emptyTableCountsZero();
    void failedOpenKeepsTheWindowWithAClosedTable();
    void f12ClosesFromAnyControl_data();
    void f12ClosesFromAnyControl();
    void dragsOnlyFromBackgroundAndFrame();
    void activationColoursTheFrame();
    void gotoRecordMode();
    void prefixMode();
    void advancedMode();
    void modeSwitchesGoThroughTheUnfilteredView();
    void sortOrdersKeepModeAndFilter();
    void addsThroughTheDialog();
    void dialogCancelsChangeNothing_data();
    void dialogCancelsChangeNothing();
    void correctsTheExplanation();
    void editorViewOfTheCurrentRecord();
    void menusAndAccessibleNames();
    void closedTableKeepsTheHandlersQuiet();
    void missingIndexFileIsToldOnce();
    void damagedTableNamesTheRepairCommand_data();
    void damagedTableNamesTheRepairCommand();
    void lettersTheGlossaryCannotHoldAreRefused();
    void typingIntoTheGridSearches();
    void aboutPageNamesEveryMode();
    void qtTextsAreTurkish();
};

// The directory keeps its trailing slash: "/opt/zendo/zendo" gives "/opt/zendo/". A path at the
// root, or a bare name with no slash at all, both give "/".
void MainWindowTest::databaseDirectoryOfTheExecutable() {
    QCOMPARE(
        DatabaseDirectoryFor(QStringLiteral("/opt/zendo/zendo")), QStringLiteral("/opt/zendo/"));
    QCOMPARE(DatabaseDirectoryFor(QStringLiteral("/zendo")), QStringLiteral("/"));
    QCOMPARE(DatabaseDirectoryFor(QStringLiteral("zendo")), QStringLiteral("/"));
}

// Each case sets or unsets XDG_DATA_HOME and places or removes a table beside the program, then
// checks which directory GlossaryDirectoryFor picks.
void MainWindowTest::glossaryBesideTheProgramElseInTheDataHome() {
    // A table beside the program wins; otherwise $XDG_DATA_HOME/zendo/, and ~/.local/share/zendo/
    // when the variable is unset, empty or relative (as the XDG rules say), whether a table is
    // there or not (the window then warns as always).
    QTemporaryDir root;
    // Everything lives under one temporary directory: bin/ holds the program, data/ stands in for
    // XDG_DATA_HOME, and home/ for HOME.
    const QDir base(root.path());
    QVERIFY(base.mkpath(QStringLiteral("bin")) && base.mkpath(QStringLiteral("data/zendo"))
        && base.mkpath(QStringLiteral("home")));
    const QString program = base.filePath(QStringLiteral("bin/zendo"));
    const QString bin = base.filePath(QStringLiteral("bin/"));
    const QString data_home = base.filePath(QStringLiteral("data"));
    const QString data = base.filePath(QStringLiteral("data/zendo/"));
    const QString home_data = base.filePath(QStringLiteral("home/.local/share/zendo/"));
    // The old values are saved so the end of the test can put them back. had_data_home is kept
    // apart because qgetenv returns an empty array both for an unset variable and for an empty
    // one.
    const QByteArray saved_home = qgetenv("HOME");
    const QByteArray saved_data_home = qgetenv("XDG_DATA_HOME");
    const bool had_data_home = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // HOME points into the temporary tree, so the ~/.local/share/zendo/ fallback resolves to
    // home_data and not to the real home directory.
    qputenv("HOME", base.filePath(QStringLiteral("home")).toLocal8Bit());
    // Opening for writing creates an empty file; the QFile closes it when the lambda returns. The
    // result is whether the open succeeded.
    auto touch = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };
    // beside says whether datalar.dat is placed next to the program; an empty xdg optional means
    // the variable is unset; expected is the directory GlossaryDirectoryFor must return.
    struct Case {
        bool beside;
        std::optional<QString> xdg;
        QString expected;
    };
    // Worked cases: "data" and "data/" both give data/zendo/. Unset, empty, and "relative/data"
    // all fall back to home/.local/share/zendo/. A table in bin/ gives bin/ whatever the variable
    // holds.
    const std::vector<Case> cases = {
        { false, data_home, data },
        { false, data_home + QStringLiteral("/"), data },
        { false, std::nullopt, home_data },
        { false, QString(), home_data },
        { false, QStringLiteral("relative/data"), home_data },
        { true, data_home, bin },
        { true, std::nullopt, bin },
    };
    for (const Case& c : cases) {
        // Cleared before every case, so a table placed for an earlier beside case cannot decide a
        // later one.
        QFile::remove(bin + QStringLiteral("datalar.dat"));
        if (c.beside)
            QVERIFY(touch(bin + QStringLiteral("datalar.dat")));
        if (c.xdg)
            qputenv("XDG_DATA_HOME", c.xdg->toLocal8Bit());
        else
            qunsetenv("XDG_DATA_HOME");
        // The table's presence is checked only beside the program. Every non-beside case expects
        // the data directory even though no table exists there yet.
        QCOMPARE(GlossaryDirectoryFor(program), c.expected);
    }
    // A table in the data home does not move the choice away from one beside the program.
    QVERIFY(touch(data + QStringLiteral("datalar.dat")));
    qputenv("XDG_DATA_HOME", data_home.toLocal8Bit());
    QCOMPARE(GlossaryDirectoryFor(program), bin);
    QFile::remove(bin + QStringLiteral("datalar.dat"));
    QCOMPARE(GlossaryDirectoryFor(program), data);

    // Restores the environment. XDG_DATA_HOME is unset again if it was unset before, instead of
    // being left set to an empty value.
    qputenv("HOME", saved_home);
    if (had_data_home)
        qputenv("XDG_DATA_HOME", saved_data_home);
    else
        qunsetenv("XDG_DATA_HOME");
}

// With ten sample records, the title carries the count "[10]". The goto-record page S3 is shown
// and focused, and the original physical order is selected.
void MainWindowTest::startsWithTheTable() {
    Glossary glossary;
    Window w(glossary.Path());
    QVERIFY(w.ready);
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [10]"));
    // The directory the window reports ends in a slash, unlike glossary.Path().
    QCOMPARE(w.window.DatabaseDirectory(), glossary.Path() + QLatin1Char('/'));
    QVERIFY(w.window.Table1().Active());
    QCOMPARE(
        w.Find<QStackedWidget>("Notebook1")->currentWidget()->objectName(), QStringLiteral("S3"));
    QCOMPARE(w.window.focusWidget(), w.Box("S3"));
    QVERIFY(w.Find<QAction>("SS3")->isChecked());
    QVERIFY(w.Find<QAction>("OrijinalSralama1")->isChecked());
    // The first rows follow kTerms' physical order. For the remaining rows only a lower bound is
    // checked.
    QCOMPARE(w.Rows().mid(0, 3),
        (QStringList { QStringLiteral("kalem"), QStringLiteral("Kamış"), QStringLiteral("KARA") }));
    QVERIFY(w.Rows().size() >= 9);
    QCOMPARE(w.Memo(), QStringLiteral("yazı aracı"));

    // The layout of the window description.
    QCOMPARE(w.window.size(), QSize(332, 352));
    QVERIFY(w.window.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Geometries are relative to each widget's parent, so for example Panel7 and RzDBMemo1 are
    // placed inside Panel1.
    auto geometry = [&](const char* name) { return w.Find(name)->geometry(); };
    QCOMPARE(geometry("Panel1"), QRect(2, 27, 328, 323));
    QCOMPARE(geometry("Notebook1"), QRect(3, 3, 320, 25));
    QCOMPARE(geometry("Panel7"), QRect(5, 29, 318, 197));
    QCOMPARE(geometry("RzDBMemo1"), QRect(5, 232, 318, 87));
    QCOMPARE(geometry("Button1"), QRect(3, 3, 96, 17));
    QCOMPARE(geometry("MSpedBtn2"), QRect(103, 3, 56, 17));
    QCOMPARE(geometry("MSpedBtn4"), QRect(292, 3, 16, 17));
    QCOMPARE(geometry("MSpedBtn3"), QRect(309, 3, 16, 17));
    // The captions of the title bar fit their buttons.
    for (const char* name : { "Button1", "MSpedBtn2" }) {
        auto* button = w.Find<TMSpedBtn>(name);
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->Caption()) <= button->width() - 2,
            name);
    }
    // The pixel checks sample the outer border at the top-left corner (0,0), the right column (x
    // 331 of width 332) and the bottom row (y 351 of height 352), then two inner areas.
    const QImage image = SaveScreenshot(&w.window, QStringLiteral("main_window"));
    QCOMPARE(PixelColor(image, 0, 0), TColor(clBlue));
    QCOMPARE(PixelColor(image, 331, 200), TColor(clBlue));
    QCOMPARE(PixelColor(image, 200, 351), TColor(clBlue));
    QCOMPARE(PixelColor(image, 200, 13), TColor(12111578));
    QCOMPARE(PixelColor(image, 4, 300), TColor(12900057));
}

void MainWindowTest::missingTableWarnsAndEndsWithoutAFile() {
    // An empty scratch directory has no table in it.
    zolvek::testing::ScratchDir empty;
    MessageBoxRecorder boxes;
    Window w(QString::fromStdString(empty.Path()));
    QVERIFY(w.ready);
    // Exactly one warning is shown, of warning type, with the Turkish text.
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].text,
        QStringLiteral("VERİ TABANLARINI BULAMADIM.\n\nPROGRAMI TEKRAR KURUN."));
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtWarning);
    // QTRY_VERIFY keeps the event loop running until the window hides, so the close may take
    // effect after the constructor has returned.
    QTRY_VERIFY(!w.window.isVisible());
    QVERIFY(!w.window.Table1().Active());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO"));
    // Hidden entries are included too, so even a lock or index file left in the directory would
    // fail this.
    QVERIFY(QDir(QString::fromStdString(empty.Path()))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty());

    // A directory that does not exist at all is a missing table too.
    MessageBoxRecorder more;
    // A path below the empty directory that was never created gets the same single warning, and
    // the window is not allowed to create the directory.
    Window nowhere(QString::fromStdString(empty.Path()) + QStringLiteral("/yok"));
    QCOMPARE(more.boxes.size(), size_t(1));
    QTRY_VERIFY(!nowhere.window.isVisible());
    QVERIFY(!QDir(QString::fromStdString(empty.Path()) + QStringLiteral("/yok")).exists());
}

// An empty table still opens: the title and the count item in the grid menu both show zero.
void MainWindowTest::emptyTableCountsZero() {
    Glossary glossary(Terms {});
    Window w(glossary.Path());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [0]"));
    // MNSPopup reports whether the grid menu opened; failedOpenKeepsTheWindowWithAClosedTable
    // expects false there.
    QVERIFY(w.window.MNSPopup());
    QCOMPARE(w.Find<QAction>("KaytSays1")->text(), QStringLiteral("Kayıt Sayısı :[0]"));
    QVERIFY(w.Rows().isEmpty());
    QCOMPARE(w.Memo(), QString());
    // Correcting on an empty view does nothing; the editor view of no record is empty.
    const bool shown = WithDialog(
        w, [&] { w.Find<QAction>("KaytDzelt1")->trigger(); }, [](TForm3&) {});
    QVERIFY(!shown);
}

// Both files are filled with 4096 'x' bytes, so the open itself fails, unlike the missing-table
// case where no files exist.
void MainWindowTest::failedOpenKeepsTheWindowWithAClosedTable() {
    zolvek::testing::ScratchDir dir;
    for (const char* name : { "/datalar.dat", "/datalar.idx" }) {
        QFile damaged(QString::fromStdString(dir.Path()) + QLatin1String(name));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(4096, 'x'));
    }
    MessageBoxRecorder boxes;
    Window w(QString::fromStdString(dir.Path()));
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtError);
    // Only the engine's prefix is checked, because the error number that follows depends on how
    // the engine rejects the bytes.
    QVERIFY(boxes.boxes[0].text.startsWith(QStringLiteral("ZOLVEK Engine Error # ")));
    // Unlike the missing table, a failed open keeps the window on screen with the table closed.
    QVERIFY(w.window.isVisible());
    QVERIFY(!w.window.Table1().Active());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO"));
    // The grid's menu asks the closed table for its count: the error shows, the menu stays shut.
    QVERIFY(!w.window.MNSPopup());
    QCOMPARE(boxes.boxes.size(), size_t(2));
    QCOMPARE(
        boxes.boxes[1].text, QStringLiteral("Cannot perform this operation on a closed dataset"));
    // Typing goes on without a table: nothing to search, nothing to report again.
    w.Type(w.Box("S3"), QStringLiteral("k"));
    QVERIFY(w.window.isVisible());
    QCOMPARE(boxes.boxes.size(), size_t(2));
}

// "grid" and "formx" are resolved in the test itself; the other rows are object names looked up
// with Find.
void MainWindowTest::f12ClosesFromAnyControl_data() {
    QTest::addColumn<QString>("control");
    QTest::newRow("search box") << QStringLiteral("S3");
    QTest::newRow("grid") << QStringLiteral("grid");
    QTest::newRow("memo") << QStringLiteral("RzDBMemo1");
    QTest::newRow("window") << QStringLiteral("formx");
}

void MainWindowTest::f12ClosesFromAnyControl() {
    QFETCH(QString, control);
    Glossary glossary;
    Window w(glossary.Path());
    // "grid" selects the table view inside DBGrid1, because that view is what takes keyboard
    // focus; "formx" selects the window itself.
    QWidget* target = control == QStringLiteral("grid") ? w.window.DBGrid1()->View()
        : control == QStringLiteral("formx")            ? &w.window
                                                        : w.Find(control.toLatin1().constData());
    target->setFocus();
    // F12 from any of these hides the window and closes the table, as checked below.
    QTest::keyClick(target, Qt::Key_F12);
    QVERIFY(!w.window.isVisible());
    QVERIFY(!w.window.Table1().Active());
}

// Drags are detected through the TWindowDrag child's DragStarted signal rather than by moving the
// window.
void MainWindowTest::dragsOnlyFromBackgroundAndFrame() {
    Glossary glossary;
    Window w(glossary.Path());
    auto* drag = w.window.findChild<TWindowDrag*>();
    QVERIFY(drag != nullptr);
    QSignalSpy started(drag, &TWindowDrag::DragStarted);
    // Presses and releases at (1,1) inside the widget. The result is true only if DragStarted
    // fired during this press, counted against the spy's earlier total.
    auto press = [&](QWidget* widget) {
        const int before = started.count();
        QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(1, 1));
        return started.count() > before;
    };
    // Every background panel and Label1 must start a drag, and so must the window itself.
    for (const char* handle : { "Panel1", "Panel2", "Panel3", "Panel4", "Panel5", "Panel6",
             "Panel8", "Panel11", "Label1" })
        QVERIFY2(press(w.Find(handle)), handle);
    QVERIFY(press(&w.window));
    // For the grid and the memo, the mouse goes to their viewports, because that is where a scroll
    // area's mouse events arrive.
    const std::vector<std::pair<const char*, QWidget*>> controls = {
        { "grid", w.window.DBGrid1()->View()->viewport() },
        { "grid header", static_cast<QWidget*>(w.window.DBGrid1()->View()->horizontalHeader()) },
        { "grid scroll bar", static_cast<QWidget*>(w.window.DBGrid1()->RecordScrollBar()) },
        { "memo", w.window.RzDBMemo1()->viewport() },
        { "search box", static_cast<QWidget*>(w.Box("S3")) },
        { "notebook", w.Find("Notebook1") },
        { "grid frame", w.Find("Panel7") },
        { "title strip", w.Find("Panel9") },
        { "Sorgulama Türü", w.Find("Button1") },
        { "close", w.Find("MSpedBtn3") },
        { "minimise", w.Find("MSpedBtn4") },
    };
    // None of the interactive controls may start a drag, and neither may the grid's frame panel or
    // the title strip.
    for (const auto& [name, control] : controls)
        QVERIFY2(!press(control), name);
}

// The application state is changed by emitting the signal directly, so the test does not need a
// real window manager to take focus away.
void MainWindowTest::activationColoursTheFrame() {
    Glossary glossary;
    Window w(glossary.Path());
    // These strips, together with Label1, are the only panels expected to change colour.
    const std::vector<const char*> strips
        = { "Panel3", "Panel4", "Panel6", "Panel5", "Panel8", "Panel10", "Panel9" };
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    for (const char* strip : strips)
        QCOMPARE(w.Find<TPanel>(strip)->Color(), TColor(9868950));
    QCOMPARE(w.Find<TPanel>("Label1")->Color(), TColor(9868950));
    const QImage inactive = SaveScreenshot(&w.window, QStringLiteral("main_window_inactive"));
    QCOMPARE(PixelColor(inactive, 0, 0), TColor(9868950));
    QCOMPARE(PixelColor(inactive, 200, 13), TColor(9868950));
    // Nothing else changes colour.
    QCOMPARE(w.Find<TPanel>("Panel2")->Color(), TColor(12900057));
    QCOMPARE(w.Find<TPanel>("Panel11")->Color(), TColor(clWhite));
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    for (const char* strip : strips)
        QCOMPARE(w.Find<TPanel>(strip)->Color(), TColor(clBlue));
    // On activation the strips return to clBlue, and Label1 returns to the same colour that
    // startsWithTheTable samples at (200,13).
    QCOMPARE(w.Find<TPanel>("Label1")->Color(), TColor(12111578));
}

// Goto mode moves the current record to the first match but keeps every record in view.
void MainWindowTest::gotoRecordMode() {
    Glossary glossary;
    Window w(glossary.Path());
    QLineEdit* s3 = w.Box("S3");
    // Typing "so" makes "sokak" current. Typing "x" then gives "sox", which matches nothing, so
    // "sokak" stays.
    w.Type(s3, QStringLiteral("so"));
    QCOMPARE(w.Current(), QStringLiteral("sokak"));
    QCOMPARE(w.Memo(), QStringLiteral("yol"));
    // Every record stays in view, and the count with it.
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [10]"));
    // No match leaves the current record where it was.
    w.Type(s3, QStringLiteral("x"));
    QCOMPARE(w.Current(), QStringLiteral("sokak"));
    // Esc empties the box and returns to the first record in physical order, "kalem".
    w.Esc(s3);
    QCOMPARE(s3->text(), QString());
    QCOMPARE(w.Current(), QStringLiteral("kalem"));
    // Case is ignored, Turkish letters too.
    w.Type(s3, QStringLiteral("iĞ"));
    QCOMPARE(w.Current(), QStringLiteral("İğne"));
    w.Esc(s3);
    w.Type(s3, QStringLiteral("KAM"));
    QCOMPARE(w.Current(), QStringLiteral("Kamış"));
    // The stored CRLF line break reaches the memo as a single \n.
    QCOMPARE(w.Memo(), QStringLiteral("bitki\nikinci satır"));
}

void MainWindowTest::prefixMode() {
    Glossary glossary;
    Window w(glossary.Path());
    // The notice is on screen while the mode switches, and gone afterwards.
    bool notice_visible = false;
    // The slot records whether the notice dialog is visible at the moment NoticeShown fires; after
    // Mode returns, the dialog must be hidden again.
    QObject::connect(&w.window, &Tformx::NoticeShown, &w.window,
        [&] { notice_visible = w.window.Form2()->isVisible(); });
    w.Mode("SS2");
    QVERIFY(notice_visible);
    QVERIFY(!w.window.Form2()->isVisible());
    QCOMPARE(w.window.focusWidget(), w.Box("S2"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [10]"));
    QLineEdit* s2 = w.Box("S2");
    w.Type(s2, QStringLiteral("ka"));
    // The prefix is turned into a filter on ANAHTAR with a trailing *. The count is recorded after
    // each key: "k" and "ka" both leave kalem, Kamış and KARA, so 3 and 3.
    QCOMPARE(w.window.Table1().Filter(), Cp(QStringLiteral("[ANAHTAR]='ka*'")));
    // The count in the title after each key.
    QCOMPARE(w.titles, (QStringList { QStringLiteral("ZENDO [3]"), QStringLiteral("ZENDO [3]") }));
    QCOMPARE(w.View(),
        (QStringList { QStringLiteral("kalem"), QStringLiteral("Kamış"), QStringLiteral("KARA") }));
    // Rows, read from the grid, and View, read from the filtered table, must agree while a filter
    // is on.
    QCOMPARE(w.Rows(), w.View());
    SaveScreenshot(&w.window, QStringLiteral("main_window_prefix"));
    // "kam" narrows the view to Kamış alone, and the memo follows it to that record.
    w.Type(s2, QStringLiteral("m"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [1]"));
    QCOMPARE(w.Memo(), QStringLiteral("bitki\nikinci satır"));
    // Esc lifts the filter, restores all ten records, and puts "kalem" back as the current record.
    w.Esc(s2);
    QCOMPARE(s2->text(), QString());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [10]"));
    QCOMPARE(w.Current(), QStringLiteral("kalem"));
    // A quote inside the text is doubled in the filter.
    w.titles.clear();
    // The apostrophe in "o'n" appears twice in the filter text, so the quoted value is not cut
    // short.
    w.Type(s2, QStringLiteral("o'n"));
    QCOMPARE(w.window.Table1().Filter(), Cp(QStringLiteral("[ANAHTAR]='o''n*'")));
    QCOMPARE(w.View(), QStringList { QStringLiteral("o'nun") });
    QCOMPARE(w.titles.last(), QStringLiteral("ZENDO [1]"));
    // A text that nothing begins with empties the view.
    w.Esc(s2);
    // "qq" matches no key word, so the view, the grid and the memo are all empty and the count is
    // zero.
    w.Type(s2, QStringLiteral("qq"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [0]"));
    QVERIFY(w.Rows().isEmpty());
    QCOMPARE(w.Memo(), QString());
}

void MainWindowTest::advancedMode() {
    Glossary glossary;
    Window w(glossary.Path());
    // Advanced mode shows the S1 page, and its text box is S1X.
    w.Mode("SS1");
    QCOMPARE(
        w.Find<QStackedWidget>("Notebook1")->currentWidget()->objectName(), QStringLiteral("S1"));
    QLineEdit* s1x = w.Box("S1X");
    // ı and ğ fold to I and Ğ.
    w.Type(s1x, QStringLiteral("ığ"));
    QCOMPARE(w.View(), QStringList { QStringLiteral("IĞDIR") });
    // The count follows the view after each key.
    QCOMPARE(w.titles, (QStringList { QStringLiteral("ZENDO [2]"), QStringLiteral("ZENDO [1]") }));
    // Esc clears both the box and the window's HolderText, and the view goes back to all ten
    // records.
    w.Esc(s1x);
    QCOMPARE(s1x->text(), QString());
    QCOMPARE(w.window.HolderText(), std::string());
    QCOMPARE(w.View().size(), 10);
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [10]"));
    // i folds to İ, so it does not find the capital I.
    w.Type(s1x, QStringLiteral("i"));
    QCOMPARE(w.View(), QStringList { QStringLiteral("İğne") });
    w.Esc(s1x);
    // A leading * searches inside the key words, in any letter case.
    w.titles.clear();
    // Worked counts: "*" gives 10; "*k" gives 5 (kalem, Kamış, KARA, sokak and Irmak); "*ka" gives
    // 4, because Irmak has no "ka". Sorted is used since the order of the matches is not pinned.
    w.Type(s1x, QStringLiteral("*ka"));
    QCOMPARE(Sorted(w.View()),
        Sorted({ QStringLiteral("kalem"), QStringLiteral("Kamış"), QStringLiteral("KARA"),
            QStringLiteral("sokak") }));
    QCOMPARE(w.titles,
        (QStringList { QStringLiteral("ZENDO [10]"), QStringLiteral("ZENDO [5]"),
            QStringLiteral("ZENDO [4]") }));
    QCOMPARE(w.Rows(), w.View());
    SaveScreenshot(&w.window, QStringLiteral("main_window_advanced"));
    w.Esc(s1x);
    // A lone * shows everything.
    w.Type(s1x, QStringLiteral("*"));
    QCOMPARE(w.View().size(), 10);
    w.Esc(s1x);
    // Capitals typed with their own letters.
    w.Type(s1x, QStringLiteral("İĞN"));
    QCOMPARE(w.View(), QStringList { QStringLiteral("İğne") });
}

void MainWindowTest::modeSwitchesGoThroughTheUnfilteredView() {
    Glossary glossary;
    Window w(glossary.Path());
    w.Mode("SS1");
    // Advanced "ka" matches 3 records; the mode switch then has to start the prefix mode from the
    // full view, not from these 3.
    w.Type(w.Box("S1X"), QStringLiteral("ka"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [3]"));
    w.Mode("SS2");
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [10]"));
    // Right after the switch the table stays filtered, but with an empty filter text, so all ten
    // records show.
    QVERIFY(w.window.Table1().Filtered());
    QCOMPARE(w.window.Table1().Filter(), std::string());
    w.Type(w.Box("S2"), QStringLiteral("s"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [1]"));
    // Back in the advanced mode, the old text filters at once; the prefix box is emptied when
    // its mode comes back.
    w.Mode("SS1");
    QCOMPARE(w.Box("S1X")->text(), QStringLiteral("ka"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [3]"));
    QCOMPARE(w.View().size(), 3);
    // Goto mode turns the filter off completely, and only one mode action stays checked.
    w.Mode("SS3");
    QVERIFY(!w.window.Table1().Filtered());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [10]"));
    QVERIFY(w.Find<QAction>("SS3")->isChecked());
    QVERIFY(!w.Find<QAction>("SS1")->isChecked());
    w.Mode("SS2");
    QCOMPARE(w.Box("S2")->text(), QString());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [10]"));
}

void MainWindowTest::sortOrdersKeepModeAndFilter() {
    Glossary glossary;
    Window w(glossary.Path());
    // The A to Z order selects the INDEXX index, and moves to its first record, "ağaç", as the
    // current one.
    w.Find<QAction>("AdanZyeSralama1")->trigger();
    QCOMPARE(w.window.Table1().IndexName(), std::string("INDEXX"));
    QCOMPARE(w.Current(), QStringLiteral("ağaç"));
    QCOMPARE(w.Rows().first(), QStringLiteral("ağaç"));
    QVERIFY(w.Find<QAction>("SS3")->isChecked());
    w.Mode("SS2");
    w.Type(w.Box("S2"), QStringLiteral("k"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [3]"));
    // Switching to the letter-group order keeps the prefix mode and its filter. Only the index
    // changes, to ANAHTAR, and the order actions stay mutually exclusive.
    w.Find<QAction>("HarfGrubunaGre1")->trigger();
    QCOMPARE(w.window.Table1().IndexName(), std::string("ANAHTAR"));
    QVERIFY(w.Find<QAction>("SS2")->isChecked());
    QVERIFY(w.Find<QAction>("HarfGrubunaGre1")->isChecked());
    QVERIFY(!w.Find<QAction>("AdanZyeSralama1")->isChecked());
    QCOMPARE(w.window.Table1().Filter(), Cp(QStringLiteral("[ANAHTAR]='k*'")));
    QCOMPARE(Sorted(w.View()),
        Sorted({ QStringLiteral("kalem"), QStringLiteral("Kamış"), QStringLiteral("KARA") }));
    // After the index change, the current record is the first one the view shows.
    QCOMPARE(w.Current(), w.View().first());
    // Original order selects no index, which brings back kTerms' physical order inside the filter.
    w.Find<QAction>("OrijinalSralama1")->trigger();
    QCOMPARE(w.window.Table1().IndexName(), std::string());
    QCOMPARE(w.View(),
        (QStringList { QStringLiteral("kalem"), QStringLiteral("Kamış"), QStringLiteral("KARA") }));
}

void MainWindowTest::addsThroughTheDialog() {
    Glossary glossary;
    Window w(glossary.Path());
    QAction* add = w.Find<QAction>("YeniKaytEkle1");
    // A picture of the dialog with a term typed in; it is then left with "&VAZGEÇ".
    QVERIFY(WithDialog(
        w, [&] { add->trigger(); },
        [&](TForm3& dialog) {
            // The first dialog only types text, takes the screenshot, and leaves with MBtn2; the
            // unchanged count of 10 shows that nothing was stored.
            TypeInto(dialog.yeni_kelime(), QStringLiteral("şeftali"));
            dialog.yeni_tamini()->setFocus();
            TypeInto(dialog.yeni_tamini(), QStringLiteral("Şeftali ağacının tüylü, sulu meyvesi."));
            dialog.yeni_tamini()->appendPlainText(QStringLiteral("İlkbaharda pembe çiçek açar."));
            SaveScreenshot(&dialog, QStringLiteral("word_entry"));
            QTest::mouseClick(dialog.MBtn2()->ClickSurface(), Qt::LeftButton);
        }));
    QCOMPARE(w.View().size(), 10);
    // The variables are set inside the dialog callback and checked after WithDialog returns,
    // because the dialog is gone by then.
    bool read_only = true;
    QString caption;
    QVERIFY(WithDialog(
        w, [&] { add->trigger(); },
        [&](TForm3& dialog) {
            read_only = dialog.yeni_kelime()->isReadOnly();
            caption = dialog.Label2()->text();
            QVERIFY(dialog.yeni_kelime()->text().isEmpty());
            // Surrounding blanks, and the explanation's trailing newline, are trimmed before the
            // record is stored.
            TypeInto(dialog.yeni_kelime(), QStringLiteral("  şeftali "));
            dialog.yeni_tamini()->setFocus();
            TypeInto(dialog.yeni_tamini(), QStringLiteral(" meyve\n"));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
        }));
    QVERIFY(!read_only);
    QCOMPARE(caption, QStringLiteral(".: Yeni Kayıt Ekle :."));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [11]"));
    // The boxes hold the trimmed texts.
    QCOMPARE(w.window.Form3()->yeni_kelime()->text(), QStringLiteral("şeftali"));
    QCOMPARE(w.window.Form3()->yeni_tamini()->toPlainText(), QStringLiteral("meyve"));
    zolvek::TZOLVEKTable& table = w.window.Table1();
    // Locate makes the new record current, so the FieldByName reads that follow apply to
    // "şeftali". Its INDEX field holds the first letter, "ş".
    QVERIFY(table.Locate(
        "ANAHTAR", std::vector<zolvek::TVariant> { Cp(QStringLiteral("şeftali")) }, 0));
    QCOMPARE(FromCp1254(table.FieldByName("ACIKLAMA").AsString()), QStringLiteral("meyve"));
    QCOMPARE(FromCp1254(table.FieldByName("INDEX").AsString()), QStringLiteral("ş"));

    // The first letter keeps its case; an empty explanation is stored empty.
    QVERIFY(WithDialog(
        w, [&] { add->trigger(); },
        [&](TForm3& dialog) {
            // A leading tab is trimmed like a blank. "Kiraz" stores "K" in INDEX, keeping the
            // upper case, and an empty ACIKLAMA.
            TypeInto(dialog.yeni_kelime(), QStringLiteral("\tKiraz"));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
        }));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [12]"));
    QVERIFY(table.Locate("ANAHTAR", std::vector<zolvek::TVariant> { std::string("Kiraz") }, 0));
    QCOMPARE(table.FieldByName("INDEX").AsString(), std::string("K"));
    QCOMPARE(table.FieldByName("ACIKLAMA").AsString(), std::string());

    // A key word of blanks adds nothing, and still refreshes the title.
    w.window.setWindowTitle(QStringLiteral("eski"));
    QVERIFY(WithDialog(
        w, [&] { add->trigger(); },
        [&](TForm3& dialog) {
            TypeInto(dialog.yeni_kelime(), QStringLiteral("   "));
            TypeInto(dialog.yeni_tamini(), QStringLiteral("boş"));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
        }));
    // A key word made only of blanks adds no record, but the title is still rebuilt, from "eski"
    // back to "ZENDO [12]".
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [12]"));
    QCOMPARE(w.View().size(), 12);
}

// The three ways out of the dialog: the VAZGEÇ button, the title-bar close button, and F12 pressed
// in the explanation box.
void MainWindowTest::dialogCancelsChangeNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("VAZGEC") << QStringLiteral("MBtn2");
    QTest::newRow("close button") << QStringLiteral("MSpedBtn3");
    QTest::newRow("F12") << QStringLiteral("F12");
}

// Each way out is tried on both an add and a correction, and each must leave records, memo and
// title unchanged.
void MainWindowTest::dialogCancelsChangeNothing() {
    QFETCH(QString, how);
    Glossary glossary;
    Window w(glossary.Path());
    auto cancel = [&](TForm3& dialog) {
        if (how == QStringLiteral("MBtn2"))
            QTest::mouseClick(dialog.MBtn2()->ClickSurface(), Qt::LeftButton);
        else if (how == QStringLiteral("MSpedBtn3"))
            QTest::mouseClick(dialog.MSpedBtn3(), Qt::LeftButton);
        else
            QTest::keyClick(dialog.yeni_tamini(), Qt::Key_F12);
    };
    // Unlike an add with a blank key word, cancelling must not rewrite the title, so "eski" has to
    // survive.
    w.window.setWindowTitle(QStringLiteral("eski"));
    QVERIFY(WithDialog(
        w, [&] { w.Find<QAction>("YeniKaytEkle1")->trigger(); },
        [&](TForm3& dialog) {
            TypeInto(dialog.yeni_kelime(), QStringLiteral("armut"));
            cancel(dialog);
        }));
    QCOMPARE(w.Title(), QStringLiteral("eski"));
    QCOMPARE(w.View().size(), 10);
    QVERIFY(WithDialog(
        w, [&] { w.Find<QAction>("KaytDzelt1")->trigger(); },
        [&](TForm3& dialog) {
            dialog.yeni_tamini()->setPlainText(QStringLiteral("başka"));
            cancel(dialog);
        }));
    // The correction typed before cancelling is not stored. F12 in the dialog closes only the
    // dialog, as the main window stays visible.
    QCOMPARE(w.Memo(), QStringLiteral("yazı aracı"));
    QVERIFY(w.window.isVisible());
}

// Goto mode first makes "sokak" current; the correction dialog then edits that record.
void MainWindowTest::correctsTheExplanation() {
    Glossary glossary;
    Window w(glossary.Path());
    w.Type(w.Box("S3"), QStringLiteral("sok"));
    QCOMPARE(w.Current(), QStringLiteral("sokak"));
    QAction* correct = w.Find<QAction>("KaytDzelt1");
    QString shown_key, shown_explanation, caption;
    bool read_only = false;
    QVERIFY(WithDialog(
        w, [&] { correct->trigger(); },
        [&](TForm3& dialog) {
            shown_key = dialog.yeni_kelime()->text();
            shown_explanation = dialog.yeni_tamini()->toPlainText();
            caption = dialog.Label2()->text();
            read_only = dialog.yeni_kelime()->isReadOnly();
            // Blanks and line breaks are trimmed at both ends of the whole text, but not inside
            // it: "  dar yol, cadde\nikinci  \n" is stored as "dar yol, cadde\nikinci".
            dialog.yeni_tamini()->setPlainText(QStringLiteral("  dar yol, cadde\nikinci  \n"));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
        }));
    QCOMPARE(shown_key, QStringLiteral("sokak"));
    QCOMPARE(shown_explanation, QStringLiteral("yol"));
    QCOMPARE(caption, QStringLiteral(".: Bilgi Düzenleme :."));
    QVERIFY(read_only);
    QCOMPARE(w.Memo(), QStringLiteral("dar yol, cadde\nikinci"));
    QCOMPARE(w.Current(), QStringLiteral("sokak"));
    // An emptied explanation is not saved: the record keeps the one it had.
    QVERIFY(WithDialog(
        w, [&] { correct->trigger(); },
        [&](TForm3& dialog) {
            // An explanation of only blanks is not stored, and the earlier text stays on the
            // record.
            dialog.yeni_tamini()->setPlainText(QStringLiteral(" \n\t "));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
        }));
    QCOMPARE(w.Memo(), QStringLiteral("dar yol, cadde\nikinci"));
    // The key word stays read-only until the next "Yeni Kayıt Ekle".
    QVERIFY(w.window.Form3()->yeni_kelime()->isReadOnly());
    // Correcting on an empty view does nothing.
    w.Mode("SS2");
    // "qq" empties the prefix view, so "Kayıt Düzelt" finds no record and opens no dialog.
    w.Type(w.Box("S2"), QStringLiteral("qq"));
    QVERIFY(!WithDialog(
        w, [&] { correct->trigger(); }, [](TForm3&) {}));
}

void MainWindowTest::editorViewOfTheCurrentRecord() {
    Glossary glossary;
    // The recorder is created before the window, so it is still in place when the double-click
    // opens the file, and outlives the window's scope.
    EditorRecorder editor;
    QString path;
    {
        // The window lives in an inner scope so the test can check that its destruction removes
        // the temporary file.
        Window w(glossary.Path());
        w.Type(w.Box("S3"), QStringLiteral("kam"));
        QTableView* view = w.window.DBGrid1()->View();
        // "kam" makes Kamış current, which is row 1 in physical order. The double-click lands 3
        // pixels inside that row.
        QTest::mouseDClick(
            view->viewport(), Qt::LeftButton, {}, QPoint(20, view->rowViewportPosition(1) + 3));
        QCOMPARE(editor.opened.size(), 1);
        path = editor.opened.front();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file holds the key word, a blank line, then the explanation with CRLF turned into
        // \n, and a final newline, all in UTF-8.
        QCOMPARE(
            QString::fromUtf8(file.readAll()), QStringLiteral("Kamış\n\nbitki\nikinci satır\n"));
        // Neither the group nor others may read the file.
        QVERIFY(!(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther)));
        // The file stays while the window is open, for an editor that reads it late.
        QVERIFY(QFile::exists(path));
    }
    QVERIFY(!QFile::exists(path));
}

void MainWindowTest::menusAndAccessibleNames() {
    Glossary glossary;
    Window w(glossary.Path());
    // Lists a menu's item texts, writing each separator as "-" so the layout can be compared.
    auto captions = [](QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    };
    // The shortcut appears in the text after a tab, which is why aboutPageNamesEveryMode cuts the
    // text at the tab.
    QCOMPARE(captions(w.window.MNMENU()),
        (QStringList { QStringLiteral("Aranan Kayda Git"),
            QStringLiteral("Sadece Benzerleri Göster"),
            QStringLiteral("Sadece Benzerleri Göster (Gelişmiş)"),
            QStringLiteral("Açıklamalarda Ara\tCtrl+F"), QStringLiteral("-"),
            QStringLiteral("Sorgulama Çeşitleri Hakkında...") }));
    // The count item is filled in when the menu opens, so MNSPopup must run before the captions
    // are read.
    QVERIFY(w.window.MNSPopup());
    QCOMPARE(captions(w.window.MNS()),
        (QStringList { QStringLiteral("Kayıt Sayısı :[10]"), QStringLiteral("-"),
            QStringLiteral("Orijinal Sıralama"), QStringLiteral("A'dan Z'ye Sıralama"),
            QStringLiteral("Harf Grubuna Göre"), QStringLiteral("-"),
            QStringLiteral("Yeni Kayıt Ekle"), QStringLiteral("Kayıt Düzelt") }));
    QCOMPARE(captions(w.window.mnhak()),
        (QStringList { QStringLiteral("Hakkında..."), QStringLiteral("Mail Yaz...") }));

    // "Sorgulama Türü" opens its menu at the button's lower-left corner.
    auto* button = w.Find<TMSpedBtn>("Button1");
    // The popup opens through the event loop, so QTRY_VERIFY waits for it before its position is
    // compared.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(w.window.MNMENU()->isVisible());
    QCOMPARE(w.window.MNMENU()->pos(), button->mapToGlobal(QPoint(0, button->height())));
    SaveScreenshot(w.window.MNMENU(), QStringLiteral("menu_modes"));
    w.window.MNMENU()->hide();

    MessageBoxRecorder boxes;
    w.Find<QAction>("Sorgulamaeitlerihakknda1")->trigger();
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtInformation);
    const QStringList lines = boxes.boxes[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines[1],
        QStringLiteral("Bütün kayıtlar görünür durumdadır. Yazdığınız kayda uyan kayıt varsa o "));
    QCOMPARE(lines[3], QString());
    QCOMPARE(lines[11],
        QStringLiteral(
            "= Joker) karakteri getirilirse yazılan bilgiyi kelimelerin içindede arar."));

    // Every text box, the grid view, the memo and the title-bar buttons must have an accessible
    // name, and a failure names the control.
    for (QWidget* control : std::initializer_list<QWidget*> { w.Box("S1X"), w.Box("S2"),
             w.Box("S3"), w.Box("S4"), w.window.DBGrid1()->View(), w.window.RzDBMemo1(),
             w.Find("Button1"), w.Find("MSpedBtn2"), w.Find("MSpedBtn3"), w.Find("MSpedBtn4") })
        QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
}

void MainWindowTest::closedTableKeepsTheHandlersQuiet() {
    // After a failed open every mode, key and sort order leaves the closed table alone: the
    // failure was shown once, at the open. (The key released after Enter or Esc closed a box
    // came to the advanced box, which asked the closed table again: a box that came back at
    // once, for ever.)
    zolvek::testing::ScratchDir dir;
    // Same damaged files as in failedOpenKeepsTheWindowWithAClosedTable, so the open fails and
    // shows one error.
    for (const char* name : { "/datalar.dat", "/datalar.idx" }) {
        QFile damaged(QString::fromStdString(dir.Path()) + QLatin1String(name));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(4096, 'x'));
    }
    MessageBoxRecorder boxes;
    Window w(QString::fromStdString(dir.Path()));
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QVERIFY(!w.window.Table1().Active());
    // The list ends with SS1, so the advanced page is current for the key releases that follow.
    for (const char* mode : { "SS1", "SS2", "SS3", "SS4", "SS1" }) {
        w.Mode(mode);
        QVERIFY2(boxes.boxes.size() == 1, mode);
    }
    QLineEdit* s1x = w.Box("S1X");
    QVERIFY(w.Find<QStackedWidget>("Notebook1")->currentWidget() == s1x->parentWidget());
    // Only key releases are sent, to reproduce the Enter or Esc let go after a box was closed,
    // which reaches the advanced box.
    for (Qt::Key key : { Qt::Key_Return, Qt::Key_Escape }) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(s1x, &release);
        QCOMPARE(boxes.boxes.size(), size_t(1));
    }
    // Typing, Esc, both sort orders and both record actions must not raise a second box, and the
    // title keeps no count.
    w.Type(s1x, QStringLiteral("*ka"));
    w.Esc(s1x);
    w.Mode("SS2");
    w.Type(w.Box("S2"), QStringLiteral("ka"));
    w.Esc(w.Box("S2"));
    w.Mode("SS4");
    w.Type(w.Box("S4"), QStringLiteral("ka"));
    w.Esc(w.Box("S4"));
    for (const char* order : { "AdanZyeSralama1", "HarfGrubunaGre1", "OrijinalSralama1" })
        w.Find<QAction>(order)->trigger();
    w.Find<QAction>("YeniKaytEkle1")->trigger();
    w.Find<QAction>("KaytDzelt1")->trigger();
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO"));
    QVERIFY(w.window.isVisible());
}

void MainWindowTest::missingIndexFileIsToldOnce() {
    Glossary glossary;
    // Only the index file is removed; the data file stays.
    const QString index = glossary.Path() + QStringLiteral("/datalar.idx");
    QVERIFY(QFile::remove(index));
    MessageBoxRecorder boxes;
    Window w(glossary.Path());
    QVERIFY(w.ready);
    // One box in plain words that names the file; no index file written in its place.
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QVERIFY2(boxes.boxes[0].text.contains(QStringLiteral("datalar.idx"))
            && boxes.boxes[0].text.contains(QStringLiteral("dizin dosyası")),
        qPrintable(boxes.boxes[0].text));
    // The window must not create a new index file, either when it opens or during the later
    // actions.
    QVERIFY(!QFile::exists(index));
    QVERIFY(!w.window.Table1().Active());
    // The window stays, and nothing else asks the table.
    w.Mode("SS2");
    w.Type(w.Box("S2"), QStringLiteral("ka"));
    w.Find<QAction>("AdanZyeSralama1")->trigger();
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QVERIFY(!QFile::exists(index));
    QVERIFY(w.window.isVisible());
}

void MainWindowTest::damagedTableNamesTheRepairCommand_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("offset"); // -1: the file loses its last byte
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("code");
    // FieldCount above 1024.
    QTest::newRow("data header") << QStringLiteral("datalar.dat") << qint64(47)
                                 << QByteArray("\xff\xff", 2) << QStringLiteral("8961");
    // No longer whole records.
    QTest::newRow("data file cut")
        << QStringLiteral("datalar.dat") << qint64(-1) << QByteArray() << QStringLiteral("8961");
    // The signature's digest no longer matches.
    QTest::newRow("index header") << QStringLiteral("datalar.idx") << qint64(0)
                                  << QByteArray(64, '\xa5') << QStringLiteral("12036");
}

void MainWindowTest::damagedTableNamesTheRepairCommand() {
    QFETCH(QString, file);
    QFETCH(qint64, offset);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, code);
    Glossary glossary;
    // A directory with a space and Turkish letters: the command must still work in a shell.
    const QString directory = glossary.Path() + QStringLiteral("/eski sözlük");
    QVERIFY(QDir().mkpath(directory));
    // The .blb file is copied only when the glossary has one.
    for (const char* name : { "datalar.dat", "datalar.idx", "datalar.blb" }) {
        const QString from = glossary.Path() + QLatin1Char('/') + QLatin1String(name);
        if (QFile::exists(from))
            QVERIFY(QFile::copy(from, directory + QLatin1Char('/') + QLatin1String(name)));
    }
    QFile damaged(directory + QLatin1Char('/') + file);
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    // A negative offset cuts the last byte off the file; otherwise the bytes overwrite the file
    // starting at that offset.
    if (offset < 0) {
        QVERIFY(damaged.resize(damaged.size() - 1));
    } else {
        QVERIFY(damaged.seek(offset));
        QCOMPARE(damaged.write(bytes), qint64(bytes.size()));
    }
    damaged.close();

    MessageBoxRecorder boxes;
    Window w(directory);
    QVERIFY(w.ready);
    QCOMPARE(boxes.boxes.size(), size_t(1));
    const QString text = boxes.boxes[0].text;
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtError);
    // The engine's message first, then the plain words with the command for this glossary.
    QVERIFY2(text.startsWith(QStringLiteral("ZOLVEK Engine Error # ") + code), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("bozulmuş")), qPrintable(text));
    // The command is set off by blank lines and puts the whole directory in single quotes,
    // followed by the table name "datalar".
    QVERIFY2(text.contains(QStringLiteral("\n\nzolvek repair '") + directory
                 + QStringLiteral("' datalar\n\n")),
        qPrintable(text));
    // The repair command has to come after the error code in the text.
    QVERIFY(text.indexOf(QStringLiteral("zolvek repair")) > text.indexOf(code));
    QVERIFY(!w.window.Table1().Active());
}

void MainWindowTest::lettersTheGlossaryCannotHoldAreRefused() {
    Glossary glossary;
    Window w(glossary.Path());
    // The recorder starts after the window is open, so it catches only the warnings the dialog
    // raises.
    MessageBoxRecorder boxes;
    bool open_after_warning = false;
    QVERIFY(WithDialog(
        w, [&] { w.Find<QAction>("YeniKaytEkle1")->trigger(); },
        [&](TForm3& dialog) {
            // An Azerbaijani schwa and a Cyrillic letter have no place in Windows-1254.
            dialog.yeni_kelime()->setText(QStringLiteral("səhifə"));
            dialog.yeni_tamini()->setPlainText(QStringLiteral("sayfa, Дом"));
            // Saving with letters outside Windows-1254 shows a warning and keeps the dialog open
            // with the text, which the second, mended attempt then saves.
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
            open_after_warning = dialog.isVisible();
            // Mended, it is saved.
            dialog.yeni_kelime()->setText(QStringLiteral("sehife"));
            dialog.yeni_tamini()->setPlainText(QStringLiteral("sayfa"));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
        }));
    QVERIFY(open_after_warning);
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtWarning);
    // The warning names each letter that was refused.
    for (const QString& letter : { QStringLiteral("ə"), QStringLiteral("Д") })
        QVERIFY2(boxes.boxes[0].text.contains(letter), qPrintable(boxes.boxes[0].text));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [11]"));
    // No key word in the view contains '?', so no record was stored with a refused letter
    // replaced.
    for (const QString& word : w.View())
        QVERIFY2(!word.contains(QLatin1Char('?')), qPrintable(word));
    zolvek::TZOLVEKTable& table = w.window.Table1();
    QVERIFY(table.Locate("ANAHTAR", std::vector<zolvek::TVariant> { std::string("sehife") }, 0));
    QCOMPARE(table.FieldByName("ACIKLAMA").AsString(), std::string("sayfa"));

    // The same in a correction: the old explanation stays until the text can be stored.
    w.Type(w.Box("S3"), QStringLiteral("sok"));
    QVERIFY(WithDialog(
        w, [&] { w.Find<QAction>("KaytDzelt1")->trigger(); },
        [&](TForm3& dialog) {
            // A correction with a refused letter raises a second warning. The dialog is then
            // cancelled if it is still open, and the record keeps "yol".
            dialog.yeni_tamini()->setPlainText(QStringLiteral("küçə"));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
            if (dialog.isVisible())
                QTest::mouseClick(dialog.MBtn2()->ClickSurface(), Qt::LeftButton);
        }));
    QCOMPARE(boxes.boxes.size(), size_t(2));
    QCOMPARE(w.Memo(), QStringLiteral("yol"));
}

void MainWindowTest::typingIntoTheGridSearches() {
    Glossary glossary;
    Window w(glossary.Path());
    QTableView* view = w.window.DBGrid1()->View();
    view->setFocus();
    // Sends a press and a release for each character, each to the widget that has focus at that
    // moment, so the letters still land right if the first one moves focus to a search box.
    auto type_into_grid = [&](const QString& text) {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(QApplication::focusWidget(), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(QApplication::focusWidget(), &release);
        }
    };
    // The letters go to the search box, and the record the grid highlights is the current one:
    // the memo and "Kayıt Düzelt" follow it.
    type_into_grid(QStringLiteral("ır"));
    QCOMPARE(w.Box("S3")->text(), QStringLiteral("ır"));
    QCOMPARE(w.Current(), QStringLiteral("Irmak"));
    QCOMPARE(w.Memo(), QStringLiteral("akarsu"));
    QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("Irmak"));
    // In the advanced mode as well, where the search runs as the key is let go.
    w.Mode("SS1");
    view->setFocus();
    type_into_grid(QStringLiteral("ze"));
    QCOMPARE(w.Box("S1X")->text(), QStringLiteral("ze"));
    QCOMPARE(w.View(), QStringList { QStringLiteral("zeytin") });
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [1]"));
    // The grid's own keys still move the record.
    w.Esc(w.Box("S1X"));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(w.Current(), QStringLiteral("Kamış"));
}

void MainWindowTest::aboutPageNamesEveryMode() {
    // ZENDO_APP_DIR must be defined when this file is built. simplified() collapses the page's
    // line breaks and runs of spaces, so a caption that is wrapped in the HTML still matches.
    QFile page(QStringLiteral(ZENDO_APP_DIR "/AllPrograms.htm"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll()).simplified();
    Glossary glossary;
    Window w(glossary.Path());
    int modes = 0;
    // Only the checkable items are modes. Each caption is cut at the tab so the shortcut text is
    // ignored, and the loop must find exactly four.
    for (QAction* item : w.window.MNMENU()->actions()) {
        if (!item->isCheckable())
            continue;
        ++modes;
        const QString caption = item->text().section(QLatin1Char('\t'), 0, 0);
        QVERIFY2(text.contains(caption), qPrintable(caption));
    }
    QCOMPARE(modes, 4);
    QVERIFY(text.contains(QStringLiteral("dört arama türü")));
}

void MainWindowTest::qtTextsAreTurkish() {
    // Qt's own texts (the file dialog, the context menu of every line edit) speak Turkish.
    InstallQtTranslations();
    QLineEdit box;
    // The standard context menu is built in the current language, and unique_ptr deletes it, as
    // the caller owns the menu.
    std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
    }
    for (const QString& english : { QStringLiteral("Undo"), QStringLiteral("Copy"),
             QStringLiteral("Paste"), QStringLiteral("Select All") })
        QVERIFY2(!texts.contains(english), qPrintable(texts.join(QLatin1Char(','))));
    QCOMPARE(texts.size(), 7);
    // translate hands back the source text when no catalog has it, so a different result shows
    // that Qt's Turkish catalogs were loaded.
    QVERIFY(QCoreApplication::translate("QFileDialog", "Look in:") != QStringLiteral("Look in:"));
    QVERIFY(QCoreApplication::translate("QPlatformTheme", "Cancel") != QStringLiteral("Cancel"));
}

// QTEST_MAIN creates the QApplication that the widgets need. The .moc include is there because the
// Q_OBJECT classes are declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
