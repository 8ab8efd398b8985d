// "zendo [DIR] [WORD]": how the command line tells a directory from a word, the socket name of a
// glossary, and the hand-over of a word to the running ZENDO: from the program, started as a
// second process, to a window of this process; and between programs, with one of them killed
// and its left-over socket taken over by the next.
#include "app/lexicon/lexicon.h"
#include "app/main_window.h"
#include "app/offer_list.h"
#include "app/single_instance.h"
#include "support/gui_support.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>

#include <unistd.h>

using namespace zendo;
using zendo::testing::GlossaryDir;
using zendo::testing::Terms;
using zendo::testing::UnexpectedBoxes;
using zendo::testing::Window;

namespace {

const Terms kTerms = {
    { QStringLiteral("kalem"), QStringLiteral("Yazı aracı.") },
    { QStringLiteral("kitap"), QStringLiteral("Ciltli yapıt.") },
    { QStringLiteral("şeker"), QStringLiteral("Tatlı.") },
};

// Whether a program listens on `name`.
bool Listening(const QString& name) {
    QLocalSocket probe;
    probe.connectToServer(name);
    const bool connected = probe.waitForConnected(200);
    probe.abort();
    return connected;
}

// What a program started with ZENDO_LOOKUP_STATE=`path` last showed ("" before its first lookup).
QString ReadState(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The zendo program, run with `arguments`; killed if still running at the end.
struct Program {
    explicit Program(const QStringList& arguments, const QString& state_file = {}) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!state_file.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ZENDO_LOOKUP_STATE"), state_file);
            process.setProcessEnvironment(environment);
        }
        process.start(QStringLiteral(ZENDO_PROGRAM), arguments);
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool EndedWell() {
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QProcess process;
};

} // namespace

class LookupTest : public QObject {
    Q_OBJECT

    // Every message box that a test does not expect ends up here instead of blocking it.
    UnexpectedBoxes unexpected_;

private slots:
    void init() { unexpected_.Begin(); }
    void cleanup() { QVERIFY(unexpected_.End()); }
    void commandLine();
    void serverNamePerUserAndGlossary();
    void handsTheWordToTheRunningWindow();
    void aSecondProgramHandsOverAndEnds();
};

void LookupTest::commandLine() {
    zolvek::testing::ScratchDir scratch;
    const QString root = QString::fromStdString(scratch.Path());
    QVERIFY(QDir(root).mkpath(QStringLiteral("sozluk")));
    QVERIFY(QDir(root).mkpath(QStringLiteral("Belgeler")));
    QFile table(root + QStringLiteral("/sozluk/datalar.dat"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.close();
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root));
    const QString glossary = root + QStringLiteral("/sozluk");
    struct Case {
        QStringList arguments;
        QString directory;
        QString word;
    };
    const std::vector<Case> cases = {
        { {}, {}, {} },
        { { glossary }, glossary, {} },
        { { glossary, QStringLiteral("kitap") }, glossary, QStringLiteral("kitap") },
        { { glossary, QStringLiteral("kara"), QStringLiteral("kalem") }, glossary,
            QStringLiteral("kara kalem") },
        { { QStringLiteral("kitap") }, {}, QStringLiteral("kitap") },
        // A folder of the working directory without a glossary: a selected word.
        { { QStringLiteral("Belgeler") }, {}, QStringLiteral("Belgeler") },
        // Written as a path, it is the directory (which holds no glossary: the warning).
        { { QStringLiteral("./Belgeler") }, QStringLiteral("./Belgeler"), {} },
        // A folder that holds a glossary is one, written as a path or not.
        { { QStringLiteral("sozluk"), QStringLiteral("ev") }, QStringLiteral("sozluk"),
            QStringLiteral("ev") },
        // What names no directory is a word, slashes and all, unless it begins as a path does:
        // a directory that is not there gets the program's warning.
        { { QStringLiteral("km/s") }, {}, QStringLiteral("km/s") },
        { { root + QStringLiteral("/yok"), QStringLiteral("x") }, root + QStringLiteral("/yok"),
            QStringLiteral("x") },
        { { QStringLiteral("../yok") }, QStringLiteral("../yok"), {} },
    };
    for (const Case& each : cases) {
        const TCommandLine command = ParseCommandLine(each.arguments);
        QCOMPARE(command.directory, each.directory);
        QCOMPARE(command.word, each.word);
    }
    QVERIFY(QDir::setCurrent(saved));
}

void LookupTest::serverNamePerUserAndGlossary() {
    zolvek::testing::ScratchDir scratch;
    const QString root = QString::fromStdString(scratch.Path());
    QVERIFY(QDir(root).mkpath(QStringLiteral("a")));
    QVERIFY(QDir(root).mkpath(QStringLiteral("b")));
    const QString name = LookupServerName(root + QStringLiteral("/a"));
    // One glossary however it is written.
    QCOMPARE(LookupServerName(root + QStringLiteral("/a/")), name);
    QCOMPARE(LookupServerName(root + QStringLiteral("/b/../a")), name);
    QVERIFY(LookupServerName(root + QStringLiteral("/b")) != name);
    QVERIFY(name.contains(QStringLiteral("zendo-%1-").arg(getuid())));
}

void LookupTest::handsTheWordToTheRunningWindow() {
    GlossaryDir glossary(kTerms);
    Window w(glossary.Path());
    w.window.Lexicon()->WaitUntilReady();
    const QString name = LookupServerName(glossary.Path());
    QVERIFY(w.window.AcceptLookups(name));
    // One window per glossary: the name is taken.
    TLookupServer second;
    QVERIFY(!second.Listen(name));
    // Another window is in front.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QTRY_VERIFY(elsewhere.isActiveWindow());
    QVERIFY(!w.window.isActiveWindow());

    // "zendo DIR WORD" finds this window, hands the word over and ends.
    Program zendo({ glossary.Path(), QStringLiteral("şeker") });
    QTRY_COMPARE_WITH_TIMEOUT(zendo.process.state(), QProcess::NotRunning, 120000);
    QVERIFY(zendo.EndedWell());
    QCOMPARE(w.Box("S3")->text(), QStringLiteral("şeker"));
    QCOMPARE(w.Current(), QStringLiteral("şeker"));
    QTRY_VERIFY(w.window.isActiveWindow());

    // In the mode on show, with the word's offer when it finds nothing.
    w.Mode("SS2");
    Program again({ glossary.Path(), QStringLiteral("kitaplarımızdan") });
    QTRY_COMPARE_WITH_TIMEOUT(again.process.state(), QProcess::NotRunning, 120000);
    QVERIFY(again.EndedWell());
    QCOMPARE(w.Box("S2")->text(), QStringLiteral("kitaplarımızdan"));
    QCOMPARE(w.Title(), QStringLiteral("ZENDO [0]"));
    QCOMPARE(w.window.Offers()->Words(), QStringList { QStringLiteral("kitap") });
}

void LookupTest::aSecondProgramHandsOverAndEnds() {
    GlossaryDir glossary(kTerms);
    const QString name = LookupServerName(glossary.Path());
    // The first program tells what its window shows after each lookup.
    zolvek::testing::ScratchDir scratch;
    const QString state = QString::fromStdString(scratch.Path()) + QStringLiteral("/state");
    Program first({ glossary.Path(), QStringLiteral("kitap") }, state);
    QTRY_VERIFY_WITH_TIMEOUT(Listening(name), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(ReadState(state), QStringLiteral("ZENDO [3]\nkitap\n"), 120000);
    Program second({ glossary.Path(), QStringLiteral("şeker") });
    QVERIFY(second.process.waitForFinished(120000));
    QVERIFY(second.EndedWell());
    // The word was searched for before the second program was answered.
    QCOMPARE(ReadState(state), QStringLiteral("ZENDO [3]\nşeker\n"));
    QCOMPARE(first.process.state(), QProcess::Running);

    // Killed, the first leaves its socket behind; the next program takes the name over, shows
    // its own window and takes the hand-overs from then on.
    first.process.kill();
    QVERIFY(first.process.waitForFinished());
    QVERIFY(!Listening(name));
    Program third({ glossary.Path(), QStringLiteral("kalem") }, state);
    QTRY_VERIFY_WITH_TIMEOUT(Listening(name), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(ReadState(state), QStringLiteral("ZENDO [3]\nkalem\n"), 120000);
    Program fourth({ glossary.Path(), QStringLiteral("kitap") });
    QVERIFY(fourth.process.waitForFinished(120000));
    QVERIFY(fourth.EndedWell());
    QCOMPARE(ReadState(state), QStringLiteral("ZENDO [3]\nkitap\n"));
    QCOMPARE(third.process.state(), QProcess::Running);
}

QTEST_MAIN(LookupTest)
#include "lookup_test.moc"
