// The main window's word services on real glossary tables and the installed Turkish hunspell
// dictionary: the stems and "did you mean" words it offers when a typed word finds nothing in a
// search mode (and never while one finds something), choosing them by Enter, the arrows and a
// click; the search inside explanations with its ranking, its Turkish case folding, its way in
// by the menu and Ctrl+F and its way back to the other modes; lookups of a word as a second
// "zendo WORD" hands them over; the lexicon following the window's own changes and other
// programs' ones.
#include "app/form3.h"
#include "app/main_window.h"
#include "app/offer_list.h"
#include "app/search_texts.h"
#include "controls/mbtn.h"
#include "lexicon/lexicon.h"
#include "support/gui_support.h"
#include "window_fixture.h"

#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>

using namespace zendo;
using namespace zendo::testing;

namespace {

// In this physical order: "defter" comes before "kalem", whose key word holds "kalem".
const Terms kTerms = {
    { QStringLiteral("defter"), QStringLiteral("Kalem ile yazılan sayfalar.") },
    { QStringLiteral("kalem"), QStringLiteral("Yazı aracı; mürekkeple yazar.") },
    { QStringLiteral("kalemtıraş"), QStringLiteral("Kalem açacağı.") },
    { QStringLiteral("kitap"), QStringLiteral("Ciltli yapıt.") },
    { QStringLiteral("ev"), QStringLiteral("Oturulan yapı.") },
    { QStringLiteral("gözlük"), QStringLiteral("Camlar.") },
    { QStringLiteral("gözlükçü"), QStringLiteral("Gözlük satan.") },
    { QStringLiteral("şeker"), QStringLiteral("Tatlı.") },
    { QStringLiteral("Irmak"), QStringLiteral("AKARSU; İLE anılır.") },
};

struct Glossary : GlossaryDir {
    Glossary()
        : GlossaryDir(kTerms) { }
};

// A shown window whose lexicon is in.
struct ReadyWindow : Window {
    explicit ReadyWindow(const QString& directory)
        : Window(directory) {
        if (window.Lexicon() != nullptr)
            window.Lexicon()->WaitUntilReady();
    }
    TOfferList* Offers() { return window.Offers(); }
    bool Offered() { return !Offers()->isHidden(); }
};

void Key(QWidget* box, Qt::Key key) {
    QTest::keyClick(box, key);
}

} // namespace

class WordServicesTest : public QObject {
    Q_OBJECT

    // Every message box that a test does not expect ends up here instead of blocking it.
    UnexpectedBoxes unexpected_;

private slots:
    void init() { unexpected_.Begin(); }
    void cleanup() { QVERIFY(unexpected_.End()); }
    void offersWhenATypedWordFindsNothing_data();
    void offersWhenATypedWordFindsNothing();
    void arrowsAndAClickChoose();
    void offerArrivesWhenTheLexiconIsIn();
    void searchesInsideExplanations();
    void theBestRowIsCurrentAsALocateOfItsKeyWordMakesIt();
    void ctrlFAndTheWayBack();
    void lookUpSearchesInTheActiveMode();
    void followsTheWindowsChangesAndOthers();
    void advancedModeAnswersAsTheRecordScan();
    void advancedModeShowsEveryRecordUnread();
    void aFailedLexiconLeavesNothingWaiting();
};

void WordServicesTest::offersWhenATypedWordFindsNothing_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    // How many leading letters still find something: no offer may show while they do.
    QTest::addColumn<int>("finding");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("chosen"); // the box's text after Enter
    QTest::addColumn<QString>("screenshot");

    const QString stem = QStringLiteral("Kelimenin kökü:");
    const QString stems = QStringLiteral("Kelimenin kökleri:");
    const QString mean = QStringLiteral("Bunu mu demek istediniz?");
    QTest::newRow("go to, kitaplarımızdan")
        << "SS3"
        << "S3" << QStringLiteral("kitaplarımızdan") << 5 << stem
        << QStringList { QStringLiteral("kitap") } << QStringLiteral("kitap")
        << QStringLiteral("offer_stems");
    QTest::newRow("prefix, evlerde")
        << "SS2"
        << "S2" << QStringLiteral("evlerde") << 2 << stem << QStringList { QStringLiteral("ev") }
        << QStringLiteral("ev") << QString();
    QTest::newRow("advanced, gözlükçüler")
        << "SS1"
        << "S1X" << QStringLiteral("gözlükçüler") << 8 << stems
        << QStringList { QStringLiteral("gözlükçü"), QStringLiteral("gözlük") }
        << QStringLiteral("gözlükçü") << QStringLiteral("offer_stems_advanced");
    QTest::newRow("advanced inside, *evlerde")
        << "SS1"
        << "S1X" << QStringLiteral("*evlerde") << 3 << stem << QStringList { QStringLiteral("ev") }
        << QStringLiteral("*ev") << QString();
    QTest::newRow("go to, kalm") << "SS3"
                                 << "S3" << QStringLiteral("kalm") << 3 << mean
                                 << QStringList { QStringLiteral("kalem") }
                                 << QStringLiteral("kalem") << QString();
    QTest::newRow("prefix, seker")
        << "SS2"
        << "S2" << QStringLiteral("seker") << 0 << mean << QStringList { QStringLiteral("şeker") }
        << QStringLiteral("şeker") << QStringLiteral("offer_did_you_mean");
    QTest::newRow("explanations, kalm")
        << "SS4"
        << "S4" << QStringLiteral("kalm") << 3 << mean << QStringList { QStringLiteral("kalem") }
        << QStringLiteral("kalem") << QString();
}

void WordServicesTest::offersWhenATypedWordFindsNothing() {
    QFETCH(QString, mode);
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(int, finding);
    QFETCH(QString, caption);
    QFETCH(QStringList, offered);
    QFETCH(QString, chosen);
    QFETCH(QString, screenshot);
    Glossary glossary;
    ReadyWindow w(glossary.Path());
    QVERIFY(w.window.Lexicon() != nullptr);
    w.Mode(mode.toLatin1().constData());
    QLineEdit* edit = w.Box(box.toLatin1().constData());
    for (int n = 1; n <= typed.size(); ++n) {
        w.Type(edit, typed.mid(n - 1, 1));
        if (n <= finding) {
            QVERIFY2(!w.Offered(), qPrintable(typed.left(n)));
            // The mode works as it does without the offers.
            if (mode == QStringLiteral("SS2"))
                QCOMPARE(w.window.Table1().Filter(), PrefixFilterText(Cp(typed.left(n))));
        }
    }
    QVERIFY(w.Offered());
    QCOMPARE(w.Offers()->Caption(), caption);
    QCOMPARE(w.Offers()->Words(), offered);
    QCOMPARE(w.Offers()->Selected(), 0);
    // The offer lies over the grid without covering its title or its scroll bar.
    const QRect area = w.window.DBGrid1()->View()->geometry();
    QVERIFY(area.contains(w.Offers()->geometry()));
    QVERIFY(w.Offers()->geometry().top()
        >= area.top() + w.window.DBGrid1()->View()->horizontalHeader()->height());
    if (!screenshot.isEmpty())
        SaveScreenshot(&w.window, screenshot);

    // The search box keeps the focus; Enter takes the selected word and searches with it.
    QCOMPARE(w.window.focusWidget(), edit);
    Key(edit, Qt::Key_Return);
    QCOMPARE(edit->text(), chosen);
    QVERIFY(!w.Offered());
    const QString word = offered.first();
    if (mode == QStringLiteral("SS3")) {
        QCOMPARE(w.Current(), word);
    } else if (mode == QStringLiteral("SS2")) {
        QCOMPARE(w.window.Table1().Filter(), PrefixFilterText(Cp(word)));
        QVERIFY(w.View().contains(word));
    } else {
        QVERIFY(w.View().contains(word));
    }
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [%1]").arg(w.View().size()));
    // Esc empties the box as before; nothing is offered for an empty box.
    w.Esc(edit);
    QCOMPARE(edit->text(), QString());
    QVERIFY(!w.Offered());
}

void WordServicesTest::arrowsAndAClickChoose() {
    Glossary glossary;
    ReadyWindow w(glossary.Path());
    QLineEdit* s3 = w.Box("S3");
    w.Type(s3, QStringLiteral("gözlükçüler"));
    QCOMPARE(w.Offers()->Words(),
        (QStringList { QStringLiteral("gözlükçü"), QStringLiteral("gözlük") }));
    // The go-to mode keeps every record in view: the offer lies at the grid's foot.
    const QRect area = w.window.DBGrid1()->View()->geometry();
    QCOMPARE(w.Offers()->geometry().bottom(), area.bottom());
    Key(s3, Qt::Key_Down);
    QCOMPARE(w.Offers()->Selected(), 1);
    Key(s3, Qt::Key_Down);
    QCOMPARE(w.Offers()->Selected(), 1);
    Key(s3, Qt::Key_Up);
    QCOMPARE(w.Offers()->Selected(), 0);
    Key(s3, Qt::Key_Down);
    QCOMPARE(s3->text(), QStringLiteral("gözlükçüler"));
    Key(s3, Qt::Key_Enter);
    QCOMPARE(s3->text(), QStringLiteral("gözlük"));
    QCOMPARE(w.Current(), QStringLiteral("gözlük"));
    QCOMPARE(w.Memo(), QStringLiteral("Camlar."));

    w.Mode("SS1");
    QLineEdit* s1x = w.Box("S1X");
    w.Type(s1x, QStringLiteral("gözlükçüler"));
    // The arrows' releases search again in this mode: the offer and its selection stay.
    Key(s1x, Qt::Key_Down);
    QCOMPARE(w.Offers()->Selected(), 1);
    // A click on a word chooses it.
    QListWidget* list = w.Offers()->List();
    const QRect second = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(s1x->text(), QStringLiteral("gözlük"));
    QCOMPARE(w.View(), (QStringList { QStringLiteral("gözlük"), QStringLiteral("gözlükçü") }));
    QVERIFY(!w.Offered());
    // Without an offer, the arrows and Enter do in the box what they did before: nothing here.
    Key(s1x, Qt::Key_Return);
    QCOMPARE(s1x->text(), QStringLiteral("gözlük"));
}

void WordServicesTest::offerArrivesWhenTheLexiconIsIn() {
    Glossary glossary;
    // Typed at once: the lexicon may still be loading the dictionary; the offer follows.
    Window w(glossary.Path());
    w.Type(w.Box("S3"), QStringLiteral("kalm"));
    QTRY_COMPARE_WITH_TIMEOUT(
        w.window.Offers()->Words(), QStringList { QStringLiteral("kalem") }, 60000);
    w.Mode("SS4");
    w.Type(w.Box("S4"), QStringLiteral("mürekkep"));
    QTRY_COMPARE_WITH_TIMEOUT(w.Title(), QStringLiteral("ZENDO [1]"), 60000);
    QCOMPARE(w.Current(), QStringLiteral("kalem"));
    QVERIFY(w.window.Offers()->isHidden());
}

void WordServicesTest::searchesInsideExplanations() {
    Glossary glossary;
    ReadyWindow w(glossary.Path());
    w.Mode("SS4");
    QCOMPARE(
        w.Find<QStackedWidget>("Notebook1")->currentWidget()->objectName(), QStringLiteral("S4"));
    QLineEdit* s4 = w.Box("S4");
    QCOMPARE(w.window.focusWidget(), s4);
    QCOMPARE(s4->toolTip(), QStringLiteral("Esc : Yeni Sorgu"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [9]"));
    // A word only the explanations hold.
    w.Type(s4, QStringLiteral("mürekkep"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [1]"));
    QCOMPARE(w.Current(), QStringLiteral("kalem"));
    QCOMPARE(w.Memo(), QStringLiteral("Yazı aracı; mürekkeple yazar."));
    QCOMPARE(w.Rows(), QStringList { QStringLiteral("kalem") });
    w.Esc(s4);
    QCOMPARE(s4->text(), QString());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [9]"));
    QCOMPARE(w.Current(), QStringLiteral("defter"));

    // "kalem": a key-word match ranks first and becomes the current record, although the
    // view keeps the sort order ("defter" comes first in it); the count is the answer's.
    w.titles.clear();
    w.Type(s4, QStringLiteral("kalem"));
    QCOMPARE(w.Current(), QStringLiteral("kalem"));
    QCOMPARE(w.Memo(), QStringLiteral("Yazı aracı; mürekkeple yazar."));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [3]"));
    QCOMPARE(w.Rows(),
        (QStringList {
            QStringLiteral("defter"), QStringLiteral("kalem"), QStringLiteral("kalemtıraş") }));
    SaveScreenshot(&w.window, QStringLiteral("main_window_explanations"));
    QVERIFY(w.window.MNSPopup());
    QCOMPARE(w.Find<QAction>("KaytSays1")->text(), QStringLiteral("Kayıt Sayısı :[3]"));
    // Every typed word must be there, in the key word or the explanation.
    w.Type(s4, QStringLiteral(" sayfa"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [1]"));
    QCOMPARE(w.Current(), QStringLiteral("defter"));
    // The sort orders keep the answer.
    w.Esc(s4);
    w.Type(s4, QStringLiteral("kalem"));
    w.Find<QAction>("AdanZyeSralama1")->trigger();
    QCOMPARE(w.View(),
        (QStringList {
            QStringLiteral("defter"), QStringLiteral("kalem"), QStringLiteral("kalemtıraş") }));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [3]"));

    // Turkish case folding: İLE is "ile", AKARSU "akarsu"; I is ı, so "ile" does not find "ILE".
    w.Esc(s4);
    w.Type(s4, QStringLiteral("İLE"));
    QCOMPARE(Sorted(w.View()), Sorted({ QStringLiteral("defter"), QStringLiteral("Irmak") }));
    w.Esc(s4);
    w.Type(s4, QStringLiteral("akarsu"));
    QCOMPARE(w.View(), QStringList { QStringLiteral("Irmak") });
    w.Esc(s4);
    w.Type(s4, QStringLiteral("ırmak"));
    QCOMPARE(w.View(), QStringList { QStringLiteral("Irmak") });
    w.Esc(s4);
    w.Type(s4, QStringLiteral("irmak"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [0]"));
    QVERIFY(w.Rows().isEmpty());
    // Punctuation alone is no word: the whole table.
    w.Esc(s4);
    w.Type(s4, QStringLiteral(";"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [9]"));
}

// The current record of "Açıklamalarda Ara" is the first record of the view, in the sort order
// chosen, whose key word equals the best row's (a locate over the whole answer, as the window
// always did it); key words the collation holds equal (â and a), equal but for letter case, or
// repeated, in an order where the best-ranked record is not the first of them.
void WordServicesTest::theBestRowIsCurrentAsALocateOfItsKeyWordMakesIt() {
    const Terms terms = {
        { QStringLiteral("defter"), QStringLiteral("Kalem ile yazılır.") },
        { QStringLiteral("kâlem"), QStringLiteral("Eski yazım; kalem.") },
        { QStringLiteral("Kalem"), QStringLiteral("Büyük harfle kalem.") },
        { QStringLiteral("kalem"), QStringLiteral("Yazı aracı.") },
        { QStringLiteral("kalem"), QStringLiteral("İkinci kalem; yazı.") },
        { QStringLiteral("kalemtıraş"), QStringLiteral("Kalem açar.") },
        { QStringLiteral("yazı"), QStringLiteral("Kalemle yazılan.") },
    };
    GlossaryDir glossary(terms);
    ReadyWindow w(glossary.Path());
    w.Mode("SS4");
    QLineEdit* s4 = w.Box("S4");
    zolvek::TZOLVEKTable& table = w.window.Table1();
    for (const char* order : { "OrijinalSralama1", "AdanZyeSralama1", "HarfGrubunaGre1" }) {
        w.Find<QAction>(order)->trigger();
        for (const QString& typed : { QStringLiteral("kalem"), QStringLiteral("KALEM yazı"),
                 QStringLiteral("kâlem"), QStringLiteral("yazı"), QStringLiteral("k") }) {
            w.Esc(s4);
            w.Type(s4, typed);
            const lexicon::TExplanationResult result
                = w.window.Lexicon()->SearchExplanations(Cp(typed), 1);
            QVERIFY(!result.rows.empty());
            QCOMPARE(w.Title(), QStringLiteral("ZENDO [%1]").arg(result.count));
            const zolvek::TBookmark shown = table.GetBookmark();
            QVERIFY(table.Locate(
                "ANAHTAR", std::vector<zolvek::TVariant> { result.rows.front().key_word }, 0));
            QCOMPARE(table.CompareBookmarks(shown, table.GetBookmark()), 0);
        }
    }
}

void WordServicesTest::ctrlFAndTheWayBack() {
    Glossary glossary;
    ReadyWindow w(glossary.Path());
    // The three modes as before, then Ctrl+F from the grid.
    w.Mode("SS2");
    w.Type(w.Box("S2"), QStringLiteral("ka"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [2]"));
    QTableView* grid = w.window.DBGrid1()->View();
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(w.Find<QAction>("SS4")->isChecked());
    QVERIFY(!w.Find<QAction>("SS2")->isChecked());
    QLineEdit* s4 = w.Box("S4");
    QCOMPARE(w.window.focusWidget(), s4);
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [9]"));
    QVERIFY(!w.window.Table1().Filtered());
    QCOMPARE(w.window.Table1().Filter(), std::string());
    w.Type(s4, QStringLiteral("yapı"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [2]"));
    // Ctrl+F again, from the memo: the box, its text selected to be typed over.
    w.window.RzDBMemo1()->setFocus();
    QTest::keyClick(w.window.RzDBMemo1(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(w.window.focusWidget(), s4);
    QCOMPARE(s4->selectedText(), QStringLiteral("yapı"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [2]"));

    // Back to the modes of the program: their filters, texts and counts exactly as before.
    w.Mode("SS3");
    QVERIFY(!w.window.Table1().Filtered());
    QVERIFY(!w.window.Table1().HasRecordFilter());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [9]"));
    QCOMPARE(w.Current(), QStringLiteral("defter"));
    w.Type(w.Box("S3"), QStringLiteral("şe"));
    QCOMPARE(w.Current(), QStringLiteral("şeker"));
    w.Mode("SS2");
    QVERIFY(w.window.Table1().Filtered());
    QCOMPARE(w.Box("S2")->text(), QString());
    w.Type(w.Box("S2"), QStringLiteral("k"));
    QCOMPARE(w.View(),
        (QStringList {
            QStringLiteral("kalem"), QStringLiteral("kalemtıraş"), QStringLiteral("kitap") }));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [3]"));
    w.Mode("SS1");
    w.Type(w.Box("S1X"), QStringLiteral("*e"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [5]"));
    // The mode's menu item, with its key beside it; choosing it again empties its box.
    w.Mode("SS4");
    QCOMPARE(s4->text(), QString());
    QCOMPARE(w.Find<QAction>("SS4")->text(), QStringLiteral("Açıklamalarda Ara\tCtrl+F"));
    w.window.MNMENU()->popup(w.window.mapToGlobal(QPoint(3, 20)));
    QTRY_VERIFY(w.window.MNMENU()->isVisible());
    SaveScreenshot(w.window.MNMENU(), QStringLiteral("menu_modes_explanations"));
    w.window.MNMENU()->hide();
}

void WordServicesTest::lookUpSearchesInTheActiveMode() {
    Glossary glossary;
    ReadyWindow w(glossary.Path());
    // Blanks and line breaks of a selection collapse; the go-to mode locates.
    w.window.LookUp(QStringLiteral("  şeker\n"));
    QCOMPARE(w.Box("S3")->text(), QStringLiteral("şeker"));
    QCOMPARE(w.Current(), QStringLiteral("şeker"));
    QCOMPARE(w.window.focusWidget(), w.Box("S3"));
    // The advanced mode searches as if the word had been typed and the key let go.
    w.Mode("SS1");
    w.window.LookUp(QStringLiteral("kale"));
    QCOMPARE(w.window.HolderText(), std::string("kale"));
    QCOMPARE(w.View(), (QStringList { QStringLiteral("kalem"), QStringLiteral("kalemtıraş") }));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [2]"));
    // A word that finds nothing brings its offer.
    w.window.LookUp(QStringLiteral("kitaplarımızdan"));
    QCOMPARE(w.Offers()->Words(), QStringList { QStringLiteral("kitap") });
    // An empty one changes nothing.
    w.window.LookUp(QStringLiteral(" \n"));
    QCOMPARE(w.Box("S1X")->text(), QStringLiteral("kitaplarımızdan"));
    // The same word again searches again (the grid may have moved meanwhile).
    w.Mode("SS3");
    w.window.LookUp(QStringLiteral("kitap"));
    w.window.Table1().First();
    w.window.LookUp(QStringLiteral("kitap"));
    QCOMPARE(w.Current(), QStringLiteral("kitap"));
}

void WordServicesTest::followsTheWindowsChangesAndOthers() {
    Glossary glossary;
    ReadyWindow w(glossary.Path());
    // A term added through the dialog is found by its explanation at once.
    QVERIFY(WithDialog(
        w, [&] { w.Find<QAction>("YeniKaytEkle1")->trigger(); },
        [&](TForm3& dialog) {
            dialog.yeni_kelime()->setText(QStringLiteral("zımba"));
            dialog.yeni_tamini()->setPlainText(QStringLiteral("Kâğıt delgisi."));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
        }));
    w.Mode("SS4");
    QLineEdit* s4 = w.Box("S4");
    w.Type(s4, QStringLiteral("delgi"));
    QCOMPARE(w.View(), QStringList { QStringLiteral("zımba") });
    // A corrected explanation: the new words are found, the old ones no longer.
    QVERIFY(WithDialog(
        w, [&] { w.Find<QAction>("KaytDzelt1")->trigger(); },
        [&](TForm3& dialog) {
            dialog.yeni_tamini()->setPlainText(QStringLiteral("Zımbalamaya yarar."));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
        }));
    w.Esc(s4);
    w.Type(s4, QStringLiteral("zımbala"));
    QCOMPARE(w.View(), QStringList { QStringLiteral("zımba") });
    w.Esc(s4);
    w.Type(s4, QStringLiteral("delgi"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [0]"));
    // The stems offered include a key word just added.
    w.Mode("SS3");
    w.Type(w.Box("S3"), QStringLiteral("zımbalar"));
    QCOMPARE(w.window.Offers()->Words(), QStringList { QStringLiteral("zımba") });

    // Another program adds a term: the lexicon is built again, and the search inside
    // explanations answers with it once that is done.
    {
        zolvek::testing::GlossaryLoader other(glossary.dir.Path());
        other.Add(Cp(QStringLiteral("zebra")), Cp(QStringLiteral("Çizgili at.")));
    }
    w.Mode("SS4");
    w.Type(s4, QStringLiteral("çizgili"));
    QTRY_COMPARE_WITH_TIMEOUT(w.Current(), QStringLiteral("zebra"), 60000);
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [1]"));
}

// Esc and the "*" that starts a search inside the key words show every record: the index of the
// key words names them all, so that none is read beyond the rows on show.
void WordServicesTest::advancedModeShowsEveryRecordUnread() {
    Terms terms;
    for (int i = 0; i < 400; ++i)
        terms.push_back(
            { QStringLiteral("sözcük%1").arg(i, 3, 10, QChar(u'0')), QStringLiteral("Açıklama.") });
    GlossaryDir glossary(terms);
    ReadyWindow w(glossary.Path());
    w.Mode("SS1");
    QLineEdit* s1x = w.Box("S1X");
    const zolvek::TBufferedFile::Statistics& reads
        = w.window.Table1().Cursor()->Table().DataFile().Stats();
    w.Type(s1x, QStringLiteral("sözcük1"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [100]"));
    QCOMPARE(w.Current(), QStringLiteral("sözcük100"));
    for (const QString& key : { QStringLiteral("Esc"), QStringLiteral("*") }) {
        const uint64_t before = reads.requests;
        if (key == QStringLiteral("Esc"))
            w.Esc(s1x);
        else
            w.Type(s1x, key);
        QCOMPARE(w.Title(), QStringLiteral("ZENDO [400]"));
        QCOMPARE(w.Current(), QStringLiteral("sözcük000"));
        QVERIFY2(reads.requests - before < 100,
            qPrintable(
                QStringLiteral("%1: %2 record reads").arg(key).arg(reads.requests - before)));
        QCOMPARE(w.View().size(), 400);
    }
}

void WordServicesTest::advancedModeAnswersAsTheRecordScan() {
    // Key words that the fold of the advanced mode holds apart or together.
    const QStringList words = { QStringLiteral("Irmak"), QStringLiteral("ırmak"),
        QStringLiteral("İnci"), QStringLiteral("inci"), QStringLiteral("Işık"),
        QStringLiteral("ışık"), QStringLiteral("âlem"), QStringLiteral("Âdem"),
        QStringLiteral("*yıldız"), QStringLiteral("kâğıt"), QStringLiteral("Kağıt"),
        QStringLiteral("çiçek"), QStringLiteral("ÇİÇEK"), QStringLiteral("söz"),
        QStringLiteral("SÖZ"), QStringLiteral("uğur"), QStringLiteral("Uğur") };
    Terms terms;
    for (const QString& word : words)
        terms.push_back({ word, QStringLiteral("Açıklama.") });
    GlossaryDir glossary(terms);
    ReadyWindow w(glossary.Path());
    w.Mode("SS1");
    QLineEdit* s1x = w.Box("S1X");
    QStringList held = words;
    const QStringList typed_texts = { QStringLiteral("ı"), QStringLiteral("I"), QStringLiteral("i"),
        QStringLiteral("İ"), QStringLiteral("ır"), QStringLiteral("in"), QStringLiteral("*ı"),
        QStringLiteral("*ık"), QStringLiteral("*Iş"), QStringLiteral("â"), QStringLiteral("*â"),
        QStringLiteral("ka"), QStringLiteral("kâ"), QStringLiteral("*ğı"), QStringLiteral("*"),
        QStringLiteral("**y"), QStringLiteral("çi"), QStringLiteral("*İ"), QStringLiteral("sö"),
        QStringLiteral("*ur"), QStringLiteral("zz") };
    // After each key: the records the callback accepts for the text so far, their count in the
    // title, the first of them current.
    auto check = [&](bool index_answers) {
        for (const QString& typed : typed_texts) {
            w.Esc(s1x);
            for (int length = 1; length <= typed.size(); ++length) {
                w.Type(s1x, typed.mid(length - 1, 1));
                const std::string text = Cp(typed.left(length));
                if (index_answers)
                    QVERIFY(w.window.Lexicon()->KeyWordCandidates(text) != nullptr);
                QStringList expected;
                for (const QString& word : held) {
                    if (AdvancedSearchAccepts(text, Cp(word)))
                        expected << word;
                }
                const QString current = w.Current();
                const QStringList view = w.View();
                QCOMPARE(Sorted(view), Sorted(expected));
                QCOMPARE(w.Title(), QStringLiteral("ZENDO [%1]").arg(expected.size()));
                if (!view.isEmpty())
                    QCOMPARE(current, view.front());
            }
        }
    };
    check(true);
    // A term the window adds: answered from the index at once.
    QVERIFY(WithDialog(
        w, [&] { w.Find<QAction>("YeniKaytEkle1")->trigger(); },
        [&](TForm3& dialog) {
            dialog.yeni_kelime()->setText(QStringLiteral("Irgat"));
            dialog.yeni_tamini()->setPlainText(QStringLiteral("İşçi."));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
        }));
    held << QStringLiteral("Irgat");
    w.Mode("SS1");
    check(true);
    // One another program adds: found at once, the records read until the index has it.
    {
        zolvek::testing::GlossaryLoader other(glossary.dir.Path());
        other.Add(Cp(QStringLiteral("ıslak")), Cp(QStringLiteral("Su almış.")));
    }
    held << QStringLiteral("ıslak");
    check(false);
    // The window has started the rebuild (nothing matched "zz"); its poll takes it in.
    QTRY_VERIFY_WITH_TIMEOUT(!w.window.Lexicon()->TableChangedElsewhere(), 60000);
    check(true);
}

void WordServicesTest::aFailedLexiconLeavesNothingWaiting() {
    // An encrypted glossary: the password the table was made with stays in the window's session,
    // while the lexicon's workers, which the window gives none, cannot read the table. Both of
    // its parts fail.
    EncryptedGlossaryDir glossary(kTerms, QStringLiteral("gizli anahtar"), false);
    Window w(glossary.Path());
    QVERIFY(w.ready);
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [9]"));
    lexicon::TLexicon* lexicon = w.window.Lexicon();
    QVERIFY(lexicon != nullptr);
    // Each failure is raised once, to whoever takes the part in: here the test, so that the
    // window finds them taken in already, as after a message box about them.
    int raised = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            lexicon->WaitUntilReady();
        } catch (const zolvek::EZOLVEKEngineError&) {
            ++raised;
        }
    }
    QCOMPARE(raised, 2);
    QVERIFY(lexicon->Failed());
    QVERIFY(lexicon->ExplanationsFailed());
    auto* poll = w.window.findChild<QTimer*>(QStringLiteral("LexiconPoll"));
    QVERIFY(poll != nullptr);

    // A word that finds nothing offers nothing and waits for nothing.
    QLineEdit* s3 = w.Box("S3");
    w.Type(s3, QStringLiteral("kalm"));
    QVERIFY(!poll->isActive());
    QVERIFY(w.window.Offers()->isHidden());
    w.Type(s3, QStringLiteral("a"));
    QTest::qWait(3 * poll->interval());
    QVERIFY(!poll->isActive());
    QVERIFY(w.window.Offers()->isHidden());

    // Nor does the search inside explanations wait for its index.
    w.Mode("SS4");
    QLineEdit* s4 = w.Box("S4");
    w.Type(s4, QStringLiteral("yazı"));
    QVERIFY(!poll->isActive());
    QVERIFY(w.window.Offers()->isHidden());

    // The search modes of the window work on.
    w.Mode("SS3");
    w.Type(s3, QStringLiteral("kalemt"));
    QCOMPARE(w.Current(), QStringLiteral("kalemtıraş"));
    QVERIFY(!poll->isActive());
}

QTEST_MAIN(WordServicesTest)
#include "word_services_test.moc"
