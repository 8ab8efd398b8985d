/*
 * Answers a lookup on the console and picks up the text that a lookup starts from. PrintRequested
 * scans the raw arguments. PrintLookup checks the word and the glossary directory, starts an
 * engine of its own, and gathers the word's records and then its stems' records into TPrintedEntry
 * values. It writes them as indented text or as JSON and returns an exit code. SelectedText reads
 * the selection or the clipboard through Qt and, under Wayland, falls back to wl-paste.
 */
#include "app/command_line_lookup.h"

#include "app/main_window.h"
#include "controls/text_codec.h"
#include "db/base/errors.h"
#include "db/storage/engine.h"
#include "lexicon/glossary_source.h"
#include "lexicon/stems.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace zendo {

namespace {

constexpr int kKeyWordSize = 175; // the characters of a key word
constexpr int kPasteTimeoutMs = 2000;

// One result row; stem decides the JSON "match" field and, in text output, the note that names the
// typed word.
struct TPrintedEntry {
    QString key_word;
    QString explanation;
    bool stem = false; // found as a stem of the word, not as the word itself
};

// Writes the text as UTF-8 and adds no line end of its own; callers append '\n' where they want
// one.
void Write(std::FILE* file, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
}

// An explanation as the memo shows it, with the line ends of this system.
QString PlainLines(const QString& text) {
    // Example: "a\r\nb\rc\n\n" becomes "a\nb\nc". Carriage-return/newline pairs go first so they
    // do not become two line ends, then lone carriage returns, then trailing line ends are
    // dropped.
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (lines.endsWith(QLatin1Char('\n')))
        lines.chop(1);
    return lines;
}

// The records of `key_word` (letter case ignored), with their explanations.
void AddRecords(lexicon::TGlossaryKeys& keys, const std::string& key_word, bool stem,
    std::vector<TPrintedEntry>& entries) {
    for (const lexicon::TGlossaryRecord& record : keys.Find(key_word, true))
        entries.push_back({ FromCp1254(record.key_word), FromCp1254(record.explanation), stem });
}

// What a program prints (wl-paste), or "" when it is missing, fails or takes too long.
QString ProgramOutput(const QString& program, const QStringList& arguments) {
    // Returns at once when the program is not on PATH, so QProcess never tries to start it.
    // Standard error is kept apart and ignored; only standard output is returned.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return {};
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    // After two seconds the process is killed and waited for so it does not linger, and the answer
    // is empty; a crash or a non-zero exit also gives empty.
    if (!process.waitForFinished(kPasteTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// argv[0] is skipped. Example: "zendo word --print" is true, while "zendo -- --print" is false
// because the scan stops at "--".
bool PrintRequested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], "--print") == 0)
            return true;
    }
    return false;
}

int PrintLookup(
    const TCommandLine& command, const QString& executable_path, std::FILE* out, std::FILE* err) {
    // simplified() turns runs of blanks into single spaces and trims the ends, and the word is
    // then cut to 175 characters. A word of blanks only ends up empty and gets the usage text with
    // kPrintUsage.
    const QString word = command.word.simplified().left(kKeyWordSize);
    if (word.isEmpty()) {
        Write(err, QStringLiteral("Kullanım: zendo --print [--json] [DİZİN] KELİME\n"));
        return kPrintUsage;
    }
    // An explicit directory is made absolute and given a trailing '/'; otherwise the directory
    // comes from GlossaryDirectoryFor. datalar.dat must exist there before any engine is started.
    const QString directory = command.directory.isEmpty()
        ? GlossaryDirectoryFor(executable_path)
        : QDir(command.directory).absolutePath() + QLatin1Char('/');
    if (!QFileInfo::exists(QDir(directory).filePath(QStringLiteral("datalar.dat")))) {
        Write(err,
            QStringLiteral("zendo: VERİ TABANLARINI BULAMADIM: %1\n")
                .arg(QDir::toNativeSeparators(directory)));
        return kPrintFailed;
    }
    std::vector<TPrintedEntry> entries;
    try {
        zolvek::TDataEngine engine;
        engine.StartEngine();
        {
            // The session and the keys live in this inner block, so they are destroyed before
            // StopEngine runs.
            lexicon::TWorkerSession session(engine, QFile::encodeName(directory).toStdString(), {});
            lexicon::TGlossaryKeys keys(session.Directory(), "datalar");
            // The word is converted to the glossary's code page in composed form. Its own records
            // are gathered first, then the records of each stem.
            const std::string typed = ToCp1254Composed(word);
            AddRecords(keys, typed, false, entries);
            // The stems, as the window offers them; without the Turkish dictionary there are
            // none, and the word alone is answered.
            try {
                const lexicon::TStemmer stemmer;
                for (const std::string& stem : lexicon::GlossaryStems(stemmer, keys, typed))
                    AddRecords(keys, stem, true, entries);
            } catch (const std::runtime_error& error) {
                Write(err,
                    QStringLiteral("zendo: kökler aranamadı: %1\n")
                        .arg(QString::fromLocal8Bit(error.what())));
            }
        }
        engine.StopEngine();
    } catch (const zolvek::EZOLVEKEngineError& error) {
        Write(err, QStringLiteral("zendo: %1\n").arg(FromCp1254(error.what())));
        return kPrintFailed;
    }

    // The output is an indented object {"word", "entries": [{"key_word", "explanation", "match":
    // "stem" or "word"}]}. An empty array is still printed, with exit code kPrintNothing.
    if (command.json) {
        QJsonArray array;
        for (const TPrintedEntry& entry : entries) {
            array.append(QJsonObject {
                { QStringLiteral("key_word"), entry.key_word },
                { QStringLiteral("explanation"), PlainLines(entry.explanation) },
                { QStringLiteral("match"),
                    entry.stem ? QStringLiteral("stem") : QStringLiteral("word") },
            });
        }
        const QJsonObject answer {
            { QStringLiteral("word"), word },
            { QStringLiteral("entries"), array },
        };
        std::fputs(QJsonDocument(answer).toJson(QJsonDocument::Indented).constData(), out);
    } else {
        // Entries are separated by a blank line, a stem entry carries a note naming the typed
        // word, and each explanation line is indented four spaces. When nothing is found, standard
        // output stays empty and the note goes to err.
        bool first = true;
        for (const TPrintedEntry& entry : entries) {
            if (!first)
                Write(out, QStringLiteral("\n"));
            first = false;
            Write(out,
                entry.stem
                    ? QStringLiteral("%1 (\"%2\" kelimesinin kökü)\n").arg(entry.key_word, word)
                    : entry.key_word + QLatin1Char('\n'));
            for (const QString& line : PlainLines(entry.explanation).split(QLatin1Char('\n')))
                Write(out, QStringLiteral("    ") + line + QLatin1Char('\n'));
        }
        if (entries.empty())
            Write(err, QStringLiteral("zendo: \"%1\" sözlükte yok.\n").arg(word));
    }
    std::fflush(out);
    return entries.empty() ? kPrintNothing : kPrintFound;
}

// Tries, in order, the primary selection where the platform has one, then the clipboard, then
// under Wayland wl-paste for the primary selection and then for the clipboard. It stops at the
// first text that is non-empty after simplified().
QString SelectedText() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    QString text;
    if (clipboard->supportsSelection())
        text = clipboard->text(QClipboard::Selection).simplified();
    if (text.isEmpty())
        text = clipboard->text(QClipboard::Clipboard).simplified();
    // Wayland hands the selections only to a program with a focused window; wl-paste knows the
    // compositors' ways around that.
    if (text.isEmpty() && QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        text = ProgramOutput(QStringLiteral("wl-paste"),
            { QStringLiteral("--primary"), QStringLiteral("--no-newline"), QStringLiteral("--type"),
                QStringLiteral("text") })
                   .simplified();
        if (text.isEmpty()) {
            text = ProgramOutput(QStringLiteral("wl-paste"),
                { QStringLiteral("--no-newline"), QStringLiteral("--type"),
                    QStringLiteral("text") })
                       .simplified();
        }
    }
    return text;
}

} // namespace zendo
