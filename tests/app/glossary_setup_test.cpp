// A first start without a glossary: no table beside the program and an empty $XDG_DATA_HOME.
// The window shows the missing-glossary warning as always, then offers a glossary in
// $XDG_DATA_HOME/zendo/ built from the Turkish dictd dictionaries it finds (in a hand-made
// folder named by ZENDO_DICTD_DIR), or an empty one; it builds the choice with a progress
// dialog and opens it. Cancel ends the program with nothing made; a damaged dictionary and a
// build cancelled from its progress dialog come back to the offer with nothing left behind.
#include "app/glossary_setup.h"
#include "app/main_window.h"
#include "support/dictd_files.h"
#include "support/gui_support.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using namespace zendo;
using zendo::testing::MessageBoxRecorder;
using zendo::testing::Window;

namespace {

const QString kWarning = QStringLiteral("VERİ TABANLARINI BULAMADIM.\n\nPROGRAMI TEKRAR KURUN.");

using Entries = zolvek::testing::DictdEntries;

// A dictd dictionary written by hand, its definitions dictzip'd or plain.
void WriteDictionary(
    const QString& folder, const char* name, const Entries& entries, bool compressed = true) {
    const std::string base = QFile::encodeName(folder).toStdString() + "/" + name;
    QVERIFY(zolvek::testing::WriteDictdDictionary(base, entries, compressed));
}

// The environment of a first start: an empty data home and a folder of dictionaries, both
// fresh; the variables come back as they were at the end.
struct FirstStart {
    FirstStart()
        : saved_data_home(qgetenv("XDG_DATA_HOME"))
        , had_data_home(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
        , saved_dictd(qgetenv("ZENDO_DICTD_DIR"))
        , had_dictd(qEnvironmentVariableIsSet("ZENDO_DICTD_DIR")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_home.path()));
        qputenv("ZENDO_DICTD_DIR", QFile::encodeName(dictd.path()));
    }
    ~FirstStart() {
        Restore("XDG_DATA_HOME", had_data_home, saved_data_home);
        Restore("ZENDO_DICTD_DIR", had_dictd, saved_dictd);
    }
    static void Restore(const char* name, bool had, const QByteArray& value) {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    QString Glossary() const { return data_home.path() + QStringLiteral("/zendo"); }
    // What the glossary's folder holds (hidden entries too).
    QStringList Files() const {
        return QDir(Glossary())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir data_home;
    QTemporaryDir dictd;
    QByteArray saved_data_home;
    bool had_data_home;
    QByteArray saved_dictd;
    bool had_dictd;
};

// Answers the offer with the given choices in turn ("import", "empty", "cancel"), keeping
// what each offer showed; sees each progress dialog as it is shown, and cancels it when told.
class OfferDriver : public QObject {
public:
    explicit OfferDriver(QStringList choices)
        : choices_(std::move(choices)) {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(20);
        qApp->installEventFilter(this);
    }
    ~OfferDriver() override { qApp->removeEventFilter(this); }

    struct Offer {
        QString text;
        QStringList dictionaries; // the listed items, "(ticked)" after each ticked one
        bool import_visible = false;
    };
    std::vector<Offer> offers;
    QStringList progress_labels; // the label of each progress dialog as it was shown
    bool cancel_progress = false;
    std::function<void()> before_choice; // runs before each answer
    QString screenshot; // the name of a picture of the first offer, when not empty

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show
            && watched->objectName() == QStringLiteral("GlossaryProgress")) {
            auto* progress = qobject_cast<QProgressDialog*>(watched);
            if (progress != nullptr) {
                progress_labels << progress->labelText();
                if (cancel_progress) {
                    cancel_progress = false;
                    QTimer::singleShot(0, progress, &QProgressDialog::cancel);
                }
            }
        }
        return false;
    }

private:
    void Poll() {
        auto* offer = qobject_cast<TGlossaryOffer*>(QApplication::activeModalWidget());
        if (offer == nullptr || offer->property("answered").toBool())
            return;
        offer->setProperty("answered", true);
        Offer seen;
        seen.text = offer->findChild<QLabel*>(QStringLiteral("OfferText"))->text();
        if (auto* list = offer->findChild<QListWidget*>(QStringLiteral("OfferDictionaries"))) {
            for (int row = 0; row < list->count(); ++row)
                seen.dictionaries << list->item(row)->text()
                        + (list->item(row)->checkState() == Qt::Checked
                                ? QStringLiteral(" (ticked)")
                                : QString());
        }
        auto* import_button = offer->findChild<QPushButton*>(QStringLiteral("OfferImport"));
        seen.import_visible = import_button->isVisible();
        offers.push_back(seen);
        if (offers.size() == 1 && !screenshot.isEmpty())
            zendo::testing::SaveScreenshot(offer, screenshot);
        if (before_choice)
            before_choice();
        const QString choice = choices_.isEmpty() ? QStringLiteral("cancel") : choices_.takeFirst();
        if (choice == QStringLiteral("import"))
            import_button->click();
        else if (choice == QStringLiteral("empty"))
            offer->findChild<QPushButton*>(QStringLiteral("OfferEmpty"))->click();
        else
            offer->findChild<QPushButton*>(QStringLiteral("OfferCancel"))->click();
    }

    QStringList choices_;
    QTimer timer_;
};

// The sample dictionaries: Turkish to English (compressed, with the dictionary's own
// description and a headword twice), English to Turkish (plain), and one without Turkish.
void WriteSampleDictionaries(const QString& folder) {
    WriteDictionary(folder, "freedict-tur-eng",
        { { "00-database-short", "Turkish-English FreeDict Dictionary\n" },
            { "ağaç", "ağaç /aːaʧ/\ntree\n" }, { "çiçek", "flower\n" }, { "şeker", "sugar\n" },
            { "ığdır", "a province\n" }, { "İstanbul", "Istanbul\n" }, { "ağaç", "timber\n" } });
    WriteDictionary(folder, "freedict-eng-tur", { { "house", "ev, konut\n" } }, false);
    WriteDictionary(folder, "freedict-eng-deu", { { "house", "Haus\n" } });
}

} // namespace

class GlossarySetupTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void buildsTheGlossaryFromTheDictionariesFound();
    void emptyGlossaryWhenNoDictionaryIsFound();
    void cancelEndsTheProgramWithNothingMade();
    void aDamagedDictionaryComesBackToTheOffer();
    void aCancelledBuildLeavesNothingBehind();
    void aGlossaryThatCameMeanwhileStays();
    void aDirectoryNamedOnTheCommandLineGetsNoOffer();
};

void GlossarySetupTest::initTestCase() {
    // The test program stands where the program would: nothing beside it may be a glossary.
    QVERIFY(!QFileInfo::exists(
        QCoreApplication::applicationDirPath() + QStringLiteral("/datalar.dat")));
}

void GlossarySetupTest::buildsTheGlossaryFromTheDictionariesFound() {
    FirstStart start;
    WriteSampleDictionaries(start.dictd.path());
    MessageBoxRecorder boxes;
    OfferDriver driver({ QStringLiteral("import") });
    driver.screenshot = QStringLiteral("glossary_offer");
    Window w { QString() };
    QVERIFY(w.ready);
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].text, kWarning);
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtWarning);

    QCOMPARE(driver.offers.size(), size_t(1));
    const OfferDriver::Offer& offer = driver.offers[0];
    QVERIFY2(
        offer.text.contains(QDir::toNativeSeparators(start.Glossary())), qPrintable(offer.text));
    QVERIFY(offer.import_visible);
    // The Turkish ones only, by name, each with its headwords (the description left out).
    QCOMPARE(offer.dictionaries,
        (QStringList { QStringLiteral("freedict-eng-tur (1 kelime) (ticked)"),
            QStringLiteral("freedict-tur-eng (6 kelime) (ticked)") }));
    QCOMPARE(driver.progress_labels.size(), 1);

    // The window opened the new glossary: one record a key word, the title with its count.
    QVERIFY(w.window.Table1().Active());
    QCOMPARE(w.window.DatabaseDirectory(), start.Glossary() + QLatin1Char('/'));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [6]"));
    QCOMPARE(boxes.boxes.size(), size_t(1));
    // Only the table's files are left there, the building folder is gone.
    const QStringList files = start.Files();
    for (const char* name : { "datalar.dat", "datalar.idx", "datalar.blb" })
        QVERIFY2(files.contains(QString::fromLatin1(name)), qPrintable(files.join(' ')));
    for (const QString& file : files)
        QVERIFY2(!file.startsWith(QLatin1Char('.')), qPrintable(file));

    // A word with Turkish letters is found, with its explanations joined.
    w.Type(w.Box("S3"), QStringLiteral("ağa"));
    QCOMPARE(w.Current(), QStringLiteral("ağaç"));
    QCOMPARE(w.Memo(), QStringLiteral("ağaç /a:aç/\ntree\n\ntimber"));
    w.Esc(w.Box("S3"));
    w.Type(w.Box("S3"), QStringLiteral("ş"));
    QCOMPARE(w.Current(), QStringLiteral("şeker"));
    QCOMPARE(w.Memo(), QStringLiteral("sugar"));
    w.Esc(w.Box("S3"));
    w.Type(w.Box("S3"), QStringLiteral("hou"));
    QCOMPARE(w.Current(), QStringLiteral("house"));
    QCOMPARE(w.Memo(), QStringLiteral("ev, konut"));
    QVERIFY(!w.View().contains(QStringLiteral("Haus")));
    w.window.close();
}

void GlossarySetupTest::emptyGlossaryWhenNoDictionaryIsFound() {
    FirstStart start;
    // Only a dictionary without Turkish.
    WriteDictionary(start.dictd.path(), "freedict-eng-deu", { { "house", "Haus\n" } });
    MessageBoxRecorder boxes;
    OfferDriver driver({ QStringLiteral("empty") });
    Window w { QString() };
    QVERIFY(w.ready);
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].text, kWarning);
    QCOMPARE(driver.offers.size(), size_t(1));
    QVERIFY(!driver.offers[0].import_visible);
    QVERIFY(driver.offers[0].dictionaries.isEmpty());
    QVERIFY2(driver.offers[0].text.contains(QStringLiteral("dictd sözlüğü bulunamadı")),
        qPrintable(driver.offers[0].text));
    QVERIFY(driver.progress_labels.isEmpty());
    QVERIFY(w.window.Table1().Active());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [0]"));
    QVERIFY(w.window.isVisible());
    w.window.close();
}

void GlossarySetupTest::cancelEndsTheProgramWithNothingMade() {
    FirstStart start;
    WriteSampleDictionaries(start.dictd.path());
    MessageBoxRecorder boxes;
    OfferDriver driver({ QStringLiteral("cancel") });
    Window w { QString() };
    QVERIFY(w.ready);
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].text, kWarning);
    QCOMPARE(driver.offers.size(), size_t(1));
    QTRY_VERIFY(!w.window.isVisible());
    QVERIFY(!w.window.Table1().Active());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO"));
    QVERIFY(!QFileInfo::exists(start.Glossary()));
}

void GlossarySetupTest::aDamagedDictionaryComesBackToTheOffer() {
    FirstStart start;
    WriteSampleDictionaries(start.dictd.path());
    // The English-Turkish index points past the end of its definitions.
    std::ofstream(QFile::encodeName(start.dictd.path() + QStringLiteral("/freedict-eng-tur.index"))
                      .toStdString(),
        std::ios::binary | std::ios::trunc)
        << "house\tA\tZZ\n";
    MessageBoxRecorder boxes;
    OfferDriver driver({ QStringLiteral("import"), QStringLiteral("cancel") });
    Window w { QString() };
    QVERIFY(w.ready);
    QCOMPARE(driver.offers.size(), size_t(2));
    QCOMPARE(boxes.boxes.size(), size_t(2));
    QCOMPARE(boxes.boxes[1].type, TMsgDlgType::mtError);
    QVERIFY2(
        boxes.boxes[1].text.contains(QStringLiteral("freedict-eng-tur.index dosyasının 1. satırı")),
        qPrintable(boxes.boxes[1].text));
    QVERIFY(boxes.boxes[1].text.endsWith(QStringLiteral("Sözlük kurulamadı.")));
    QTRY_VERIFY(!w.window.isVisible());
    QVERIFY(!w.window.Table1().Active());
    QVERIFY2(start.Files().isEmpty(), qPrintable(start.Files().join(' ')));
}

void GlossarySetupTest::aCancelledBuildLeavesNothingBehind() {
    FirstStart start;
    WriteSampleDictionaries(start.dictd.path());
    MessageBoxRecorder boxes;
    OfferDriver driver({ QStringLiteral("import"), QStringLiteral("empty") });
    driver.cancel_progress = true;
    Window w { QString() };
    QVERIFY(w.ready);
    QCOMPARE(driver.offers.size(), size_t(2));
    QCOMPARE(driver.progress_labels.size(), 1);
    QCOMPARE(boxes.boxes.size(), size_t(1));
    // The second answer, an empty glossary, is what opened; the cancelled build's folder is
    // gone.
    QVERIFY(w.window.Table1().Active());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [0]"));
    for (const QString& file : start.Files())
        QVERIFY2(!file.startsWith(QLatin1Char('.')), qPrintable(file));
    w.window.close();
}

void GlossarySetupTest::aGlossaryThatCameMeanwhileStays() {
    // Another ZENDO, started without a glossary too, put one in place while the offer was open:
    // the build does not replace it, and the window opens it.
    FirstStart start;
    WriteSampleDictionaries(start.dictd.path());
    MessageBoxRecorder boxes;
    OfferDriver driver({ QStringLiteral("import") });
    driver.before_choice = [&start] {
        QVERIFY(QDir().mkpath(start.Glossary()));
        zolvek::testing::CreateTableIn(QFile::encodeName(start.Glossary()).toStdString());
        zolvek::testing::GlossaryLoader loader(QFile::encodeName(start.Glossary()).toStdString());
        loader.Add(zendo::testing::Cp(QStringLiteral("kalem")),
            zendo::testing::Cp(QStringLiteral("yazı aracı")));
    };
    Window w { QString() };
    QVERIFY(w.ready);
    QCOMPARE(driver.offers.size(), size_t(1));
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QVERIFY(w.window.Table1().Active());
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [1]"));
    QCOMPARE(w.View(), QStringList { QStringLiteral("kalem") });
    QCOMPARE(w.Memo(), QStringLiteral("yazı aracı"));
    for (const QString& file : start.Files())
        QVERIFY2(!file.startsWith(QLatin1Char('.')), qPrintable(file));
    w.window.close();
}

void GlossarySetupTest::aDirectoryNamedOnTheCommandLineGetsNoOffer() {
    FirstStart start;
    WriteSampleDictionaries(start.dictd.path());
    MessageBoxRecorder boxes;
    OfferDriver driver({ QStringLiteral("import") });
    QTemporaryDir named;
    Window w(named.path());
    QVERIFY(w.ready);
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QVERIFY(driver.offers.empty());
    QTRY_VERIFY(!w.window.isVisible());
    QVERIFY(QDir(named.path()).isEmpty());
    QVERIFY(!QFileInfo::exists(start.Glossary()));
}

QTEST_MAIN(GlossarySetupTest)
#include "glossary_setup_test.moc"
