// "zendo [DIR] [WORD]": how the command line tells a directory from a word, the socket name of a
// glossary, and the hand-over of a word to the running ZENDO: from the program, started as a
// second process, to a window of this process; and between programs, with one of them killed
// and its left-over socket taken over by the next.
#include "app/main_window.h"
#include "app/offer_list.h"
#include "app/single_instance.h"
#include "display_servers.h"
#include "lexicon/lexicon.h"
#include "support/gui_support.h"
#include "window_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zendo;
using namespace zendo::testing;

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
    explicit Program(const QStringList& arguments, const QString& state_file = {},
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!state_file.isEmpty())
            environment.insert(QStringLiteral("ZENDO_LOOKUP_STATE"), state_file);
        process.setProcessEnvironment(environment);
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

// Sets an environment variable (or unsets it: a null value) for the object's life.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const QByteArray& value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentOverride() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Becomes the unprivileged user "nobody" (only in a forked child of a test run as root).
bool BecomeNobody() {
    constexpr uid_t kNobody = 65534;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// A Unix socket listening at `path` (any user may connect), or -1.
int ListenAt(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(address.sun_path))
        return -1;
    std::copy(path.begin(), path.end(), address.sun_path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0)
        return -1;
    chmod(path.c_str(), 0777);
    return fd;
}

// Another user's program that took over the lookups: it listens at each of `paths`, keeps what
// it receives in `stolen` and answers every connection with "taken". Runs until killed; says
// when it listens through `ready`.
int FakeServer(const std::vector<std::string>& paths, const std::string& stolen,
    zolvek::testing::Signal& ready) {
    if (!BecomeNobody())
        return 10;
    std::vector<pollfd> listeners;
    for (const std::string& path : paths) {
        const int fd = ListenAt(path);
        if (fd < 0)
            return 11;
        listeners.push_back({ fd, POLLIN, 0 });
    }
    ready.Send();
    for (;;) {
        if (poll(listeners.data(), listeners.size(), -1) <= 0)
            continue;
        for (pollfd& listener : listeners) {
            if ((listener.revents & POLLIN) == 0)
                continue;
            const int client = accept(listener.fd, nullptr, nullptr);
            if (client < 0)
                continue;
            char bytes[256];
            const ssize_t got = read(client, bytes, sizeof(bytes));
            const int out = open(stolen.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            if (out >= 0 && got > 0) {
                [[maybe_unused]] auto written = write(out, bytes, size_t(got));
                close(out);
            }
            [[maybe_unused]] auto answered = write(client, "\x06", 1);
            close(client);
        }
    }
}

// The socket name of the glossary in `directory` as it was formed when it lay in the
// temporary folder itself.
QString OldServerPath(const QString& directory) {
    const QByteArray digest = QCryptographicHash::hash(
        QFile::encodeName(QFileInfo(directory).canonicalFilePath()), QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(24);
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("zendo-%1-%2").arg(getuid()).arg(QString::fromLatin1(digest)));
}

// What "zendo ARGUMENTS" printed and how it ended, run without any display: the program
// would fail to start a window there (QT_QPA_PLATFORM=xcb with no DISPLAY).
struct Printed {
    int exit_code = -1;
    QString out;
    QString err;
};

Printed RunWithoutDisplay(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ZENDO_PROGRAM), arguments);
    Printed printed;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return printed;
    }
    printed.exit_code = process.exitCode();
    printed.out = QString::fromUtf8(process.readAllStandardOutput());
    printed.err = QString::fromUtf8(process.readAllStandardError());
    return printed;
}

// xclip owning the X selection `selection` ("primary", "clipboard") with `text` while it runs.
struct SelectionOwner {
    SelectionOwner(
        const QProcessEnvironment& environment, const char* selection, const QString& text) {
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("xclip"),
            { QStringLiteral("-quiet"), QStringLiteral("-selection"),
                QString::fromLatin1(selection), QStringLiteral("-i") });
        if (!process.waitForStarted())
            return;
        process.write(text.toUtf8());
        process.waitForBytesWritten();
        process.closeWriteChannel();
        // It owns the selection once another client reads the text from it.
        QProcess reader;
        reader.setProcessEnvironment(environment);
        const QDeadlineTimer deadline(30000);
        while (!owns && !deadline.hasExpired()) {
            reader.start(QStringLiteral("xclip"),
                { QStringLiteral("-o"), QStringLiteral("-selection"),
                    QString::fromLatin1(selection) });
            reader.waitForFinished();
            // The writer's pipe is served meanwhile.
            process.waitForReadyRead(0);
            owns = QString::fromUtf8(reader.readAllStandardOutput()) == text;
            if (!owns)
                QThread::msleep(50);
        }
    }
    ~SelectionOwner() {
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
    bool owns = false;
};

const Terms kPrintTerms = {
    { QStringLiteral("şeker"), QStringLiteral("Tatlı.\r\nŞekerli \"çay\".") },
    { QStringLiteral("kitap"), QStringLiteral("Ciltli yapıt.") },
    { QStringLiteral("Işık"), QStringLiteral("Aydınlık.") },
    { QStringLiteral("kalem"), QStringLiteral("Yazı aracı.") },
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
    void anotherUserCannotTakeTheLookups();
    void anotherUserCannotHandOverAWord();
    void printsWithoutAWindow();
    void printsJson();
    void looksUpTheSelection();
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
        QVERIFY(!command.print && !command.json && !command.selection);
    }
    // The options, wherever they stand before "--"; after it they are words.
    const TCommandLine print = ParseCommandLine({ QStringLiteral("--json"), glossary,
        QStringLiteral("kara"), QStringLiteral("--print"), QStringLiteral("kalem") });
    QCOMPARE(print.directory, glossary);
    QCOMPARE(print.word, QStringLiteral("kara kalem"));
    QVERIFY(print.print && print.json && !print.selection);
    const TCommandLine selection = ParseCommandLine({ QStringLiteral("--selection"), glossary });
    QCOMPARE(selection.directory, glossary);
    QVERIFY(selection.word.isEmpty() && selection.selection && !selection.print);
    const TCommandLine literal = ParseCommandLine(
        { QStringLiteral("--"), QStringLiteral("--print"), QStringLiteral("--selection") });
    QVERIFY(literal.directory.isEmpty() && !literal.print && !literal.selection);
    QCOMPARE(literal.word, QStringLiteral("--print --selection"));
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

void LookupTest::anotherUserCannotTakeTheLookups() {
    if (geteuid() != 0)
        QSKIP("another user is needed: run as root, the other user's part runs as nobody");
    GlossaryDir glossary(kTerms);
    // No runtime directory; a temporary folder that every user may write in, as /tmp is.
    zolvek::testing::ScratchDir scratch;
    QVERIFY(chmod(scratch.Path().c_str(), 01777) == 0);
    EnvironmentOverride runtime("XDG_RUNTIME_DIR", QByteArray());
    EnvironmentOverride temp("TMPDIR", QByteArray::fromStdString(scratch.Path()));
    const QString old_path = OldServerPath(glossary.Path());
    const QString private_folder
        = QDir(QDir::tempPath()).filePath(QStringLiteral("zendo-%1").arg(getuid()));
    const QString stolen = QDir(QDir::tempPath()).filePath(QStringLiteral("stolen"));

    // The other user got there first: a socket at the name that was computable, one in the
    // folder the program would make, that folder itself (open to all), and a lock file.
    {
        QFile lock(old_path + QStringLiteral(".lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("1\nzendo\nhost\n");
    }
    QVERIFY(chown(QFile::encodeName(old_path + QStringLiteral(".lock")).constData(), 65534, 65534)
        == 0);
    QVERIFY(QDir().mkpath(private_folder));
    QVERIFY(chown(QFile::encodeName(private_folder).constData(), 65534, 65534) == 0);
    QVERIFY(chmod(QFile::encodeName(private_folder).constData(), 0777) == 0);
    const QString inside = QDir(private_folder).filePath(QFileInfo(old_path).fileName());
    zolvek::testing::Signal ready;
    zolvek::testing::ChildProcess attacker(
        [&] {
            return FakeServer(
                { old_path.toStdString(), inside.toStdString(),
                    QDir(QDir::tempPath()).filePath(QStringLiteral("open.sock")).toStdString() },
                stolen.toStdString(), ready);
        },
        120);
    QVERIFY(ready.WaitFor(10000));

    // "zendo WORD" hands nothing to the other user's sockets: not by the glossary's name, not
    // when given a socket of theirs outright.
    const QString name = LookupServerName(glossary.Path());
    QVERIFY2(
        !name.startsWith(private_folder + QLatin1Char('/')) && name != old_path, qPrintable(name));
    QVERIFY(!HandOver(name, QStringLiteral("gizli"), 2000));
    QVERIFY(!HandOver(old_path, QStringLiteral("gizli"), 2000));
    QVERIFY(!HandOver(inside, QStringLiteral("gizli"), 2000));
    QVERIFY(!HandOver(QDir(QDir::tempPath()).filePath(QStringLiteral("open.sock")),
        QStringLiteral("gizli"), 2000));
    QVERIFY(!QFile::exists(stolen));
    // The window does not listen there either (it works on its own).
    TLookupServer server;
    QVERIFY(!server.Listen(inside));

    // With the folder its own again, the program makes it private and listens there; the lock
    // file at the old name stops nothing.
    attacker.Kill();
    QVERIFY(QDir(private_folder).removeRecursively());
    const QString own = LookupServerName(glossary.Path());
    QVERIFY2(own.startsWith(private_folder + QLatin1Char('/')), qPrintable(own));
    struct stat folder { };
    QVERIFY(lstat(QFile::encodeName(private_folder).constData(), &folder) == 0);
    QVERIFY(S_ISDIR(folder.st_mode));
    QCOMPARE(folder.st_uid, getuid());
    QCOMPARE(int(folder.st_mode & 0777), 0700);
    TLookupServer own_server;
    QVERIFY(own_server.Listen(own));
    QSignalSpy words(&own_server, &TLookupServer::WordArrived);
    QLocalSocket socket;
    socket.connectToServer(own);
    QVERIFY(socket.waitForConnected(2000));
    socket.write(QByteArray("\0\0\0\5kalem", 9));
    QTRY_COMPARE(words.count(), 1);
    QCOMPARE(words.front().front().toString(), QStringLiteral("kalem"));
}

void LookupTest::anotherUserCannotHandOverAWord() {
    if (geteuid() != 0)
        QSKIP("another user is needed: run as root, the other user's part runs as nobody");
    // A socket that another user can reach (as one left with loose rights would be): the
    // window takes no word from them.
    zolvek::testing::ScratchDir scratch;
    QVERIFY(chmod(scratch.Path().c_str(), 0711) == 0);
    const QString name = QString::fromStdString(scratch.Path()) + QStringLiteral("/lookups");
    TLookupServer server;
    QVERIFY(server.Listen(name));
    QVERIFY(chmod(QFile::encodeName(name).constData(), 0777) == 0);
    QSignalSpy words(&server, &TLookupServer::WordArrived);
    const std::string path = name.toStdString();
    const pid_t intruder = fork();
    if (intruder == 0) {
        alarm(30);
        if (!BecomeNobody())
            _exit(10);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::copy(path.begin(), path.end(), address.sun_path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            _exit(11);
        [[maybe_unused]] auto sent = write(fd, "\0\0\0\5kalem", 9);
        char answer = 0;
        // 0: no "taken" came back.
        _exit(read(fd, &answer, 1) == 1 && answer == '\x06' ? 1 : 0);
    }
    QVERIFY(intruder > 0);
    int status = -1;
    // (The macro looks once more at the end: the child is reaped once.)
    bool ended = false;
    QTRY_VERIFY_WITH_TIMEOUT(
        ended || (ended = waitpid(intruder, &status, WNOHANG) == intruder), 30000);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(words.count(), 0);
}

void LookupTest::printsWithoutAWindow() {
    GlossaryDir glossary(kPrintTerms);
    const QString dir = glossary.Path();
    struct Case {
        QStringList arguments;
        int exit_code;
        QString out;
    };
    const std::vector<Case> cases = {
        // Turkish letters as typed on a UTF-8 command line; letter case ignored the Turkish way.
        { { QStringLiteral("--print"), dir, QStringLiteral("şeker") }, 0,
            QStringLiteral("şeker\n    Tatlı.\n    Şekerli \"çay\".\n") },
        { { dir, QStringLiteral("ışık"), QStringLiteral("--print") }, 0,
            QStringLiteral("Işık\n    Aydınlık.\n") },
        // Only a stem of the word is in the glossary.
        { { QStringLiteral("--print"), dir, QStringLiteral("kitaplarımızdan") }, 0,
            QStringLiteral("kitap (\"kitaplarımızdan\" kelimesinin kökü)\n    Ciltli yapıt.\n") },
        // Nothing matches; no word at all.
        { { QStringLiteral("--print"), dir, QStringLiteral("bilgisayar") }, 3, {} },
        { { QStringLiteral("--print"), dir }, 2, {} },
        // No glossary there.
        { { QStringLiteral("--print"), dir + QStringLiteral("/yok"), QStringLiteral("kitap") }, 1,
            {} },
        // After "--" an option is a word.
        { { dir, QStringLiteral("--print"), QStringLiteral("--"), QStringLiteral("--json") }, 3,
            {} },
    };
    for (const Case& each : cases) {
        const Printed printed = RunWithoutDisplay(each.arguments);
        QCOMPARE(printed.exit_code, each.exit_code);
        QCOMPARE(printed.out, each.out);
        QCOMPARE(printed.err.isEmpty(), each.exit_code == 0);
    }
}

void LookupTest::printsJson() {
    GlossaryDir glossary(kPrintTerms);
    const QString dir = glossary.Path();
    struct Case {
        QString word;
        int exit_code;
        QString key_word;
        QString explanation;
        QString match;
    };
    const std::vector<Case> cases = {
        { QStringLiteral("ŞEKER"), 0, QStringLiteral("şeker"),
            QStringLiteral("Tatlı.\nŞekerli \"çay\"."), QStringLiteral("word") },
        { QStringLiteral("kitaplarımızdan"), 0, QStringLiteral("kitap"),
            QStringLiteral("Ciltli yapıt."), QStringLiteral("stem") },
        { QStringLiteral("bilgisayar"), 3, {}, {}, {} },
    };
    for (const Case& each : cases) {
        const Printed printed = RunWithoutDisplay(
            { QStringLiteral("--print"), QStringLiteral("--json"), dir, each.word });
        QCOMPARE(printed.exit_code, each.exit_code);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(printed.out.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject answer = document.object();
        QCOMPARE(answer.value(QStringLiteral("word")).toString(), each.word);
        const QJsonArray entries = answer.value(QStringLiteral("entries")).toArray();
        if (each.key_word.isEmpty()) {
            QVERIFY(entries.isEmpty());
            continue;
        }
        QCOMPARE(entries.size(), 1);
        const QJsonObject entry = entries.first().toObject();
        QCOMPARE(entry.value(QStringLiteral("key_word")).toString(), each.key_word);
        QCOMPARE(entry.value(QStringLiteral("explanation")).toString(), each.explanation);
        QCOMPARE(entry.value(QStringLiteral("match")).toString(), each.match);
    }
}

void LookupTest::looksUpTheSelection() {
    Xvfb server;
    if (!server.Usable())
        QSKIP(qPrintable(server.Why()));
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        QSKIP("xclip is not installed (Debian xclip; tools/install-deps.sh)");
    GlossaryDir glossary(kTerms);
    const QString name = LookupServerName(glossary.Path());
    zolvek::testing::ScratchDir scratch;
    const QString state = QString::fromStdString(scratch.Path()) + QStringLiteral("/state");
    const QProcessEnvironment environment = server.Environment();

    // No window runs: one starts, with the selected word (its blanks and line end dropped).
    auto primary
        = std::make_unique<SelectionOwner>(environment, "primary", QStringLiteral(" şeker\n"));
    QVERIFY(primary->owns);
    Program first({ QStringLiteral("--selection"), glossary.Path() }, state, environment);
    QTRY_VERIFY_WITH_TIMEOUT(Listening(name), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(ReadState(state), QStringLiteral("ZENDO [3]\nşeker\n"), 120000);

    // The window runs: the selected word is handed to it, and the second program ends.
    primary = std::make_unique<SelectionOwner>(environment, "primary", QStringLiteral("kalem"));
    QVERIFY(primary->owns);
    Program second({ QStringLiteral("--selection"), glossary.Path() }, {}, environment);
    QVERIFY(second.process.waitForFinished(120000));
    QVERIFY(second.EndedWell());
    QCOMPARE(ReadState(state), QStringLiteral("ZENDO [3]\nkalem\n"));

    // Nothing selected: the clipboard's text.
    primary.reset();
    const SelectionOwner clipboard(environment, "clipboard", QStringLiteral("kitap"));
    QVERIFY(clipboard.owns);
    Program third({ QStringLiteral("--selection"), glossary.Path() }, {}, environment);
    QVERIFY(third.process.waitForFinished(120000));
    QVERIFY(third.EndedWell());
    QCOMPARE(ReadState(state), QStringLiteral("ZENDO [3]\nkitap\n"));
    QCOMPARE(first.process.state(), QProcess::Running);
}

QTEST_MAIN(LookupTest)
#include "lookup_test.moc"
