// The main window on a glossary that other programs use at the same time: a second program (this
// test program started again as a writer, through the table component) adds, corrects and
// deletes terms while the window runs, and the window must show the table as it is now (a new
// word found, the count in the title, a corrected explanation); a word handed over by
// "zendo WORD" while the correction dialog is open waits until it closes, and the correction
// goes to the record the dialog was opened on, or nowhere when that record is gone.
#include "app/main_window.h"
#include "app/single_instance.h"
#include "controls/mbtn.h"
#include "support/gui_support.h"
#include "window_fixture.h"

#include <QDir>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTextStream>
#include <QtEndian>

#include <string_view>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zendo;
using namespace zendo::testing;

namespace {

const Terms kTerms = {
    { QStringLiteral("kalem"), QStringLiteral("yazı aracı") },
    { QStringLiteral("kitap"), QStringLiteral("ciltli yapıt") },
    { QStringLiteral("sokak"), QStringLiteral("yol") },
    { QStringLiteral("şeker"), QStringLiteral("tatlı") },
};

// The writer: "--writer DIR add WORD TEXT", "--writer DIR correct WORD TEXT" or
// "--writer DIR delete WORD", through a table component of its own. Exit 0 when done, 3 when
// the word is not there.
int RunWriter(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string directory = argv[0];
    const std::string_view action = argv[1];
    const std::string word = zolvek::Utf8ToCp1254(argv[2]);
    const std::string text = argc > 3 ? zolvek::Utf8ToCp1254(argv[3]) : std::string();
    try {
        zolvek::testing::GlossaryTable table(directory);
        table.Open();
        if (action == "add") {
            table.Append();
            table.word->SetAsString(word);
            table.explanation->SetAsString(text);
            table.letter->SetAsString(word.substr(0, 1));
            table.Post();
        } else {
            if (!table.Locate("ANAHTAR", std::vector<zolvek::TVariant> { word }, 0))
                return 3;
            if (action == "delete") {
                table.Delete();
            } else {
                table.Edit();
                table.explanation->SetAsString(text);
                table.Post();
            }
        }
        table.Close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "writer: %s\n", error.what());
        return 1;
    }
    return 0;
}

// The holder: "--hold DIR" opens the glossary exclusively, says "ready" and keeps it until its
// standard input ends.
int RunHolder(const char* directory) {
    try {
        zolvek::testing::GlossaryTable table(directory);
        table.SetExclusive(true);
        table.Open();
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        char bytes[64];
        while (read(0, bytes, sizeof(bytes)) > 0) { }
        table.Close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "holder: %s\n", error.what());
        return 1;
    }
    return 0;
}

// A window of a user who may only read the glossary: "--reader DIR" (as nobody when run as
// root). It tells on standard output, a line each, its title, whether the table opened
// read-only, the boxes it showed at start, the title after a search, and the boxes that
// "Yeni Kayıt Ekle" and "Kayıt Düzelt" showed (and whether the dialog came).
int RunReader(int argc, char** argv, const char* directory) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        return 10;
    QApplication application(argc, argv);
    MessageBoxRecorder boxes;
    Window w(QString::fromLocal8Bit(directory));
    QTextStream out(stdout);
    out << w.Title() << '\n' << int(w.window.Table1().ReadOnly()) << '\n';
    for (const auto& box : boxes.boxes)
        out << "box:" << box.text.simplified() << '\n';
    boxes.boxes.clear();
    w.Mode("SS2");
    w.Type(w.Box("S2"), QStringLiteral("k"));
    out << w.Title() << '\n';
    for (const char* item : { "YeniKaytEkle1", "KaytDzelt1" }) {
        const bool shown = WithDialog(
            w, [&] { w.Find<QAction>(item)->trigger(); }, [](TForm3&) {});
        out << item << ':' << int(shown) << ':' << boxes.boxes.size() << '\n';
        boxes.boxes.clear();
    }
    out.flush();
    return 0;
}

// Runs the writer as a second program and waits for it.
int Write(const QString& directory, const QStringList& arguments) {
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QCoreApplication::applicationFilePath(),
        QStringList { QStringLiteral("--writer"), directory } + arguments);
    if (!writer.waitForFinished(60000) || writer.exitStatus() != QProcess::NormalExit)
        return -1;
    return writer.exitCode();
}

// The explanation of `word` as a fresh table component reads it ("" when the word is absent).
QString StoredExplanation(const QString& directory, const QString& word) {
    zolvek::testing::GlossaryTable table(directory.toStdString());
    table.Open();
    QString explanation;
    if (table.Locate("ANAHTAR", std::vector<zolvek::TVariant> { Cp(word) }, 0))
        explanation = FromCp1254(table.explanation->AsString());
    table.Close();
    return explanation;
}

// Every explanation of the table, as a fresh table component reads them.
QStringList StoredExplanations(const QString& directory) {
    zolvek::testing::GlossaryTable table(directory.toStdString());
    table.Open();
    QStringList explanations;
    for (table.First(); !table.Eof(); table.Next())
        explanations << FromCp1254(table.explanation->AsString());
    table.Close();
    return explanations;
}

// Connects to a lookup server and sends `word` as "zendo WORD" does, without waiting.
void SendLookup(QLocalSocket& socket, const QString& server_name, const QString& word) {
    socket.connectToServer(server_name);
    if (!socket.waitForConnected(5000))
        return;
    const QByteArray bytes = word.toUtf8();
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(quint32(bytes.size()), message.data());
    socket.write(message + bytes);
    socket.flush();
}

} // namespace

class SharedGlossaryTest : public QObject {
    Q_OBJECT

    UnexpectedBoxes unexpected_;

private slots:
    void init() { unexpected_.Begin(); }
    void cleanup() { QVERIFY(unexpected_.End()); }
    void otherProgramsChangesShow();
    void handOverWaitsForTheDialog();
    void correctionOfARecordThatWentIsRefused();
    void glossaryHeldByAnotherProgramIsExplained();
    void readOnlyGlossaryIsToldAtStart();
};

void SharedGlossaryTest::otherProgramsChangesShow() {
    GlossaryDir glossary(kTerms);
    Window w(glossary.Path());
    QVERIFY(w.ready);
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [4]"));

    // A word added by another program is found by the prefix search, and counted.
    QCOMPARE(Write(glossary.Path(),
                 { QStringLiteral("add"), QStringLiteral("kavun"), QStringLiteral("meyve") }),
        0);
    w.Mode("SS2");
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [5]"));
    w.Type(w.Box("S2"), QStringLiteral("kav"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [1]"));
    QCOMPARE(w.Current(), QStringLiteral("kavun"));
    QCOMPARE(w.Memo(), QStringLiteral("meyve"));

    // Esc shows the whole table as it is now.
    QCOMPARE(
        Write(glossary.Path(),
            { QStringLiteral("add"), QStringLiteral("karpuz"), QStringLiteral("yaz meyvesi") }),
        0);
    w.Esc(w.Box("S2"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [6]"));
    QCOMPARE(w.Rows().size(), 6);

    // A corrected explanation shows at the first key after it.
    w.Mode("SS3");
    w.Type(w.Box("S3"), QStringLiteral("ka"));
    QCOMPARE(w.Current(), QStringLiteral("kalem"));
    QCOMPARE(w.Memo(), QStringLiteral("yazı aracı"));
    QCOMPARE(
        Write(glossary.Path(),
            { QStringLiteral("correct"), QStringLiteral("kalem"), QStringLiteral("kurşun kalem") }),
        0);
    w.Type(w.Box("S3"), QStringLiteral("l"));
    QCOMPARE(w.Current(), QStringLiteral("kalem"));
    QCOMPARE(w.Memo(), QStringLiteral("kurşun kalem"));

    // The advanced mode finds a word added meanwhile at once when chosen, and at each key.
    QCOMPARE(Write(glossary.Path(),
                 { QStringLiteral("add"), QStringLiteral("kaymak"), QStringLiteral("süt yüzü") }),
        0);
    w.Mode("SS1");
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [7]"));
    w.Type(w.Box("S1X"), QStringLiteral("kay"));
    QCOMPARE(w.View(), QStringList { QStringLiteral("kaymak") });
    QCOMPARE(Write(glossary.Path(), { QStringLiteral("delete"), QStringLiteral("kaymak") }), 0);
    w.Esc(w.Box("S1X"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [6]"));
    w.Type(w.Box("S1X"), QStringLiteral("k"));
    QCOMPARE(Sorted(w.View()),
        Sorted({ QStringLiteral("kalem"), QStringLiteral("kitap"), QStringLiteral("kavun"),
            QStringLiteral("karpuz") }));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [4]"));
}

void SharedGlossaryTest::handOverWaitsForTheDialog() {
    GlossaryDir glossary(kTerms);
    Window w(glossary.Path());
    QVERIFY(w.ready);
    const QString name = LookupServerName(glossary.Path());
    QVERIFY(w.window.AcceptLookups(name));
    w.Type(w.Box("S3"), QStringLiteral("sok"));
    QCOMPARE(w.Current(), QStringLiteral("sokak"));

    QString current_in_dialog;
    bool answered = false;
    QVERIFY(WithDialog(
        w, [&] { w.Find<QAction>("KaytDzelt1")->trigger(); },
        [&](TForm3& dialog) {
            // "zendo kalem" while the dialog is open: it is answered, and waits.
            QLocalSocket socket;
            SendLookup(socket, name, QStringLiteral("kalem"));
            QDeadlineTimer deadline(10000);
            while (socket.bytesAvailable() < 1 && !deadline.hasExpired())
                QTest::qWait(20);
            answered = socket.bytesAvailable() >= 1;
            QTest::qWait(100);
            current_in_dialog = w.Current();
            dialog.yeni_tamini()->setPlainText(QStringLiteral("dar yol"));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
        }));
    QVERIFY(answered);
    QCOMPARE(current_in_dialog, QStringLiteral("sokak"));
    // The correction went to the record the dialog showed.
    QCOMPARE(
        StoredExplanation(glossary.Path(), QStringLiteral("sokak")), QStringLiteral("dar yol"));
    QCOMPARE(
        StoredExplanation(glossary.Path(), QStringLiteral("kalem")), QStringLiteral("yazı aracı"));
    // Then the word handed over is searched for.
    QTRY_COMPARE(w.Box("S3")->text(), QStringLiteral("kalem"));
    QCOMPARE(w.Current(), QStringLiteral("kalem"));
    QCOMPARE(w.Memo(), QStringLiteral("yazı aracı"));
}

void SharedGlossaryTest::correctionOfARecordThatWentIsRefused() {
    GlossaryDir glossary(kTerms);
    Window w(glossary.Path());
    QVERIFY(w.ready);
    w.Type(w.Box("S3"), QStringLiteral("sok"));
    QCOMPARE(w.Current(), QStringLiteral("sokak"));
    MessageBoxRecorder boxes;
    int deleted = -1;
    QVERIFY(WithDialog(
        w, [&] { w.Find<QAction>("KaytDzelt1")->trigger(); },
        [&](TForm3& dialog) {
            // Another program deletes the term while it is being corrected.
            deleted = Write(glossary.Path(), { QStringLiteral("delete"), QStringLiteral("sokak") });
            dialog.yeni_tamini()->setPlainText(QStringLiteral("dar yol"));
            QTest::mouseClick(dialog.MBtn1()->ClickSurface(), Qt::LeftButton);
        }));
    QCOMPARE(deleted, 0);
    QCOMPARE(boxes.boxes.size(), size_t(1));
    QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtWarning);
    QVERIFY2(
        boxes.boxes[0].text.contains(QStringLiteral("sokak")), qPrintable(boxes.boxes[0].text));
    // Nothing took the correction in its place.
    const QStringList explanations = StoredExplanations(glossary.Path());
    QCOMPARE(explanations.size(), 3);
    QVERIFY(!explanations.contains(QStringLiteral("dar yol")));
    QVERIFY(w.window.isVisible());
}

void SharedGlossaryTest::glossaryHeldByAnotherProgramIsExplained() {
    GlossaryDir glossary(kTerms);
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("--hold"), glossary.Path() });
    QVERIFY(holder.waitForReadyRead(60000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));
    MessageBoxRecorder boxes;
    {
        Window w(glossary.Path());
        QVERIFY(w.ready);
        QVERIFY(!w.window.Table1().Active());
        // The engine's message, then in plain words what holds the glossary.
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QCOMPARE(boxes.boxes[0].type, TMsgDlgType::mtError);
        const QString text = boxes.boxes[0].text;
        QVERIFY2(text.startsWith(QStringLiteral("ZOLVEK Engine Error # 11013 Access denied")),
            qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("başka bir program kullanıyor")), qPrintable(text));
    }
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(60000));
    QCOMPARE(holder.exitCode(), 0);
}

void SharedGlossaryTest::readOnlyGlossaryIsToldAtStart() {
    GlossaryDir glossary(kTerms);
    if (geteuid() == 0) {
        // Root may write anything: the reader runs as nobody, who may read the files only.
        QVERIFY(chmod(glossary.dir.Path().c_str(), 0755) == 0);
    } else {
        for (const QString& file : QDir(glossary.Path()).entryList(QDir::Files | QDir::Hidden))
            QVERIFY(QFile::setPermissions(glossary.Path() + QLatin1Char('/') + file,
                QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("--reader"), glossary.Path() });
    QVERIFY(reader.waitForFinished(120000));
    QCOMPARE(reader.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(reader.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 6, qPrintable(lines.join(QLatin1Char('|'))));
    // It opens, and says at once that it can only be read.
    QCOMPARE(lines[0], QStringLiteral("ZENDO [4]"));
    QCOMPARE(lines[1], QStringLiteral("1"));
    QVERIFY2(lines[2].startsWith(QStringLiteral("box:Sözlük salt okunur")), qPrintable(lines[2]));
    // Lookups work.
    QCOMPARE(lines[3], QStringLiteral("ZENDO [2]"));
    // Adding and correcting say so again instead of a dialog that cannot save.
    QCOMPARE(lines[4], QStringLiteral("YeniKaytEkle1:0:1"));
    QCOMPARE(lines[5], QStringLiteral("KaytDzelt1:0:1"));
}

int main(int argc, char** argv) {
    // The second programs of these tests.
    if (argc > 1 && std::string_view(argv[1]) == "--writer")
        return RunWriter(argc - 2, argv + 2);
    if (argc > 2 && std::string_view(argv[1]) == "--hold")
        return RunHolder(argv[2]);
    if (argc > 2 && std::string_view(argv[1]) == "--reader")
        return RunReader(argc, argv, argv[2]);
    QApplication application(argc, argv);
    SharedGlossaryTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "shared_glossary_test.moc"
