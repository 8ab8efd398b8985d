// The glossary window at full size: 371,000 terms (the Turkish hunspell words with their
// explanations, as glossary_bench makes them) opened as "zendo DIR" opens them, the window
// offscreen. Each measurement is one keystroke in the search box of a mode, from the key event
// until the title, the first visible rows of the grid and the memo are up to date and the
// window has painted them. Goal on the 2-core reference machine: a p99 under 16 ms (one frame)
// in every mode, the advanced mode's prefix and "*" searches included.
// The word services are measured the same way once the lexicon is in: the keystrokes after
// which the window offers a typed word's stems or the closest key words (the offer painted over
// the grid), Enter on an offered word (the grid on it), and the keystrokes of the search inside
// explanations (goal: p99 under 16 ms). At the end: the resident memory and where it goes.
// Usage: window_bench [records] [work folder]   (the table is kept there and reused)
// ZENDO_BENCH_ONLY=locate,prefix,advanced,offers,explanations measures only those parts (for a
// profiler); ZENDO_BENCH_SLOW=MS prints every keystroke slower than MS with the box's text;
// ZENDO_BENCH_CPU=1 measures the processor time of the window's thread instead of the time on
// the clock (steadier while other programs compete for the processor).
#include "dictionary.h"

#include "app/engine_settings.h"
#include "app/main_window.h"
#include "app/offer_list.h"
#include "controls/db_grid.h"
#include "controls/db_memo.h"
#include "controls/error_handler.h"
#include "controls/message_box.h"
#include "controls/text_codec.h"
#include "db/components/engine_component.h"
#include "db/components/session_component.h"
#include "db/cursor/cursor.h"
#include "db/storage/directory.h"
#include "db/storage/glossary_table.h"
#include "db/storage/records.h"
#include "db/storage/session.h"
#include "lexicon/explanation_file.h"
#include "lexicon/lexicon.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

// Makes the glossary in `path` unless a complete one of `count` records is there already.
void MakeGlossary(const std::string& path, size_t count) {
    const std::string marker = path + "/complete-" + std::to_string(count);
    if (std::filesystem::exists(marker))
        return;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    std::vector<std::string> words = zolvek::bench::GlossaryWords(count);
    if (words.empty()) {
        std::fprintf(
            stderr, "no dictionary at %s (install hunspell-tr)\n", zolvek::bench::kDictionaryPath);
        std::exit(1);
    }
    std::printf("making the glossary of %zu terms in %s ...\n", count, path.c_str());
    std::fflush(stdout);
    const auto started = Clock::now();
    {
        zolvek::TDataEngine engine;
        engine.StartEngine();
        zolvek::TDataDirectory* directory
            = engine.CreateSession()->OpenDirectory("bench", path, false);
        directory->ReleaseTable(
            directory->CreateTable(zolvek::kGlossaryTableName, zolvek::GlossaryDefinition()));
        zolvek::TDataCursor cursor(*directory, zolvek::kGlossaryTableName);
        cursor.Exclusive = true;
        cursor.OpenTable();
        std::vector<uint8_t> record(cursor.RecordSize());
        for (size_t i = 0; i < count; ++i) {
            const std::string& word = words[i];
            const std::string text = zolvek::bench::Explanation(i);
            cursor.InitNewRecord(record.data());
            cursor.WriteFieldValue(zolvek::kGlossaryWord, record.data(),
                reinterpret_cast<const uint8_t*>(word.data()), word.size());
            cursor.WriteFieldValue(zolvek::kGlossaryLetter, record.data(),
                reinterpret_cast<const uint8_t*>(word.data()), 1);
            cursor.OpenBlobField(
                zolvek::kGlossaryExplanation, record.data(), zolvek::TBlobBuffer::bmWrite);
            cursor.WriteBlobBytes(zolvek::kGlossaryExplanation, record.data(), 0,
                reinterpret_cast<const uint8_t*>(text.data()), text.size());
            cursor.InsertRecord(record.data(), false);
            cursor.CloseBlobField(zolvek::kGlossaryExplanation, record.data());
        }
        cursor.CloseTable();
    }
    std::ofstream(marker) << count << '\n';
    std::printf("made in %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
}

struct Stats {
    std::vector<double> ms;
    void Add(double value) { ms.push_back(value); }
    double Percentile(double p) {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))];
    }
};

class Bench {
public:
    Bench(zendo::Tformx& window)
        : window_(window) { }

    // One keystroke of `text` (one character) into `box`, until everything shows it.
    double Key(QLineEdit* box, const QString& text, Qt::Key key = Qt::Key_unknown) {
        const double ms = Measure(box, text, key);
        if (slow_ms_ > 0 && ms > slow_ms_)
            std::printf("slow key: %7.2f ms  %s '%s' %s\n", ms,
                box->objectName().toUtf8().constData(), box->text().toUtf8().constData(),
                window_.windowTitle().toUtf8().constData());
        return ms;
    }

    double Now() const {
        if (!cpu_)
            return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch())
                .count();
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    double Measure(QLineEdit* box, const QString& text, Qt::Key key) {
        const double started = Now();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(box, &release);
        // The grid and the memo repaint on the update requests the change posted.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // What a user sees: the title, the first rows, the memo.
        seen_ += window_.windowTitle().size();
        zendo::TDBGridModel* model = window_.DBGrid1()->GridModel();
        for (int row = 0; row < model->rowCount(); ++row)
            seen_ += model->index(row, 0).data().toString().size();
        seen_ += window_.RzDBMemo1()->toPlainText().size();
        return Now() - started;
    }

    void Esc(QLineEdit* box) { Key(box, QStringLiteral("\x1b"), Qt::Key_Escape); }

    size_t seen_ = 0;
    bool cpu_ = !qEnvironmentVariableIsEmpty("ZENDO_BENCH_CPU");
    double slow_ms_ = qEnvironmentVariableIsEmpty("ZENDO_BENCH_SLOW")
        ? 0
        : qEnvironmentVariable("ZENDO_BENCH_SLOW").toDouble();

private:
    zendo::Tformx& window_;
};

// A line of /proc/self/status in bytes ("VmRSS:", "RssAnon:", "RssFile:"), 0 when absent.
size_t StatusBytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0)
            return size_t(std::stoull(line.substr(name.size()))) * 1024;
    }
    return 0;
}

size_t ResidentBytes() {
    return StatusBytes("VmRSS:");
}

// Bytes the heap has handed out and not taken back, every arena counted.
size_t HeapInUse() {
#if defined(__GLIBC__)
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

void Report(const char* name, Stats& stats, double goal) {
    // Padded by characters, not bytes: the names hold Turkish letters.
    const QByteArray padded = QString::fromUtf8(name).leftJustified(46).toUtf8();
    std::printf("%s keys %4zu  median %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  max %6.2f ms  "
                "(goal < %.0f ms)\n",
        padded.constData(), stats.ms.size(), stats.Percentile(0.5), stats.Percentile(0.9),
        stats.Percentile(0.99), stats.Percentile(1.0), goal);
}

} // namespace

int main(int argc, char** argv) {
    const size_t count = zolvek::bench::WordCountArgument(argc, argv, "[COUNT] [DIR]");
    const std::string work = argc > 2
        ? argv[2]
        : (std::filesystem::temp_directory_path() / "zendo-window-bench").string();
    MakeGlossary(work, count);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    zendo::TZendoApplication application(argc, argv);
    zendo::ConfigureEngine(zolvek::TZOLVEKEngine::Engine());
    zendo::SetMessageBoxHook([](QWidget*, const QString& text, zendo::TMsgDlgType) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    });

    auto open_started = Clock::now();
    zendo::Tformx window(QString::fromStdString(work));
    window.show();
    QCoreApplication::processEvents();
    std::printf("window open with %s in %.1f ms, resident %.0f MB\n",
        window.windowTitle().toUtf8().constData(),
        std::chrono::duration<double, std::milli>(Clock::now() - open_started).count(),
        double(ResidentBytes()) / 1e6);

    // The lexicon builds on two workers as the table opens: wait, so that they do not compete
    // with the keystrokes measured.
    zendo::lexicon::TLexicon* lexicon = window.Lexicon();
    if (lexicon == nullptr) {
        std::fprintf(stderr, "the window has no lexicon\n");
        return 1;
    }
    // Each part's time is taken when it is in, whichever comes first (the explanations loaded
    // from their file come before the stems).
    double keys_ready_ms = 0;
    double text_ready_ms = 0;
    auto since_open = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - open_started).count();
    };
    while (keys_ready_ms == 0 || text_ready_ms == 0) {
        if (keys_ready_ms == 0 && lexicon->Ready())
            keys_ready_ms = since_open();
        if (text_ready_ms == 0 && lexicon->ExplanationsReady())
            text_ready_ms = since_open();
        if (keys_ready_ms == 0 || text_ready_ms == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lexicon->WaitUntilReady();
    std::printf("lexicon in after %.0f ms (stems, did you mean), %.0f ms (explanations)\n",
        keys_ready_ms, text_ready_ms);
    // The explanations' file beside the table: loaded (a start after the first), or written by
    // the worker after the build; what writing it again costs.
    {
        const std::string file = work + "/datalar" + zendo::lexicon::kExplanationFileExtension;
        const bool from_file = lexicon->ExplanationsFromFile();
        auto wait_started = Clock::now();
        const bool saved = lexicon->WaitUntilSaved();
        const double waited
            = std::chrono::duration<double, std::milli>(Clock::now() - wait_started).count();
        std::optional<std::vector<uint8_t>> image = zendo::lexicon::ReadExplanationFile(file);
        double rewrite = 0;
        if (image) {
            auto write_started = Clock::now();
            zendo::lexicon::WriteExplanationFile(file, *image, work + "/datalar.dat");
            rewrite
                = std::chrono::duration<double, std::milli>(Clock::now() - write_started).count();
        }
        std::printf("explanations %s %s (%.1f MB); writing it (with its sync): %.0f ms%s\n",
            from_file ? "loaded from"
                      : (saved ? "built, then written to" : "built, not written to"),
            file.c_str(), image ? double(image->size()) / 1e6 : 0.0, rewrite,
            from_file ? ""
                      : (" (" + std::to_string(int(waited)) + " ms waited after the part was in)")
                            .c_str());
    }

    // What people type: the first letters of words of the glossary, in their own spelling.
    std::vector<std::string> words = zolvek::bench::ReadDictionaryWords();
    std::mt19937 random(1055);
    std::vector<QString> typed;
    for (int i = 0; i < 60; ++i) {
        const std::string& word = words[random() % words.size()];
        typed.push_back(zendo::FromCp1254(word.substr(0, 4)));
    }
    auto box
        = [&](const char* name) { return window.findChild<QLineEdit*>(QString::fromLatin1(name)); };
    auto mode = [&](const char* name) {
        window.findChild<QAction*>(QString::fromLatin1(name))->trigger();
    };

    const QStringList only
        = qEnvironmentVariable("ZENDO_BENCH_ONLY").split(u',', Qt::SkipEmptyParts);
    auto wanted = [&](const char* part) {
        return only.isEmpty() || only.contains(QString::fromLatin1(part));
    };
    Bench bench(window);
    Stats locate;
    for (const QString& word : typed) {
        if (!wanted("locate"))
            break;
        for (QChar c : word)
            locate.Add(bench.Key(box("S3"), QString(c)));
        bench.Esc(box("S3"));
    }
    mode("SS2");
    Stats prefix;
    for (const QString& word : typed) {
        if (!wanted("prefix"))
            break;
        for (QChar c : word)
            prefix.Add(bench.Key(box("S2"), QString(c)));
        bench.Esc(box("S2"));
    }
    mode("SS1");
    Stats advanced_prefix;
    Stats advanced_star;
    for (int i = 0; i < 20 && wanted("advanced"); ++i) {
        const QString& word = typed[size_t(i)];
        for (QChar c : word.left(3))
            advanced_prefix.Add(bench.Key(box("S1X"), QString(c)));
        bench.Esc(box("S1X"));
        bench.Key(box("S1X"), QStringLiteral("*"));
        // Two or three letters from inside a word.
        const QString inside = word.mid(1, 2 + i % 2);
        for (QChar c : inside)
            advanced_star.Add(bench.Key(box("S1X"), QString(c)));
        bench.Esc(box("S1X"));
    }

    // Offered words, in "Aranan Kayda Git": inflected forms of key words (stems) and key words
    // with a letter dropped or a Turkish letter typed without its mark ("did you mean"). Every
    // keystroke after which an offer is painted counts for its kind.
    mode("SS3");
    auto inflected = [](const QString& word) {
        for (qsizetype i = word.size() - 1; i >= 0; --i) {
            if (QStringLiteral("aıou").contains(word[i]))
                return word + QStringLiteral("larımızdan");
            if (QStringLiteral("eiöü").contains(word[i]))
                return word + QStringLiteral("lerimizden");
        }
        return word + QStringLiteral("ler");
    };
    auto misspelt = [](const QString& word, int i) {
        QString typo = word;
        if (i % 2 == 0) {
            typo.remove(typo.size() / 2, 1);
        } else {
            const QString marked = QStringLiteral("şçğıöü");
            const QString plain = QStringLiteral("scgiou");
            bool changed = false;
            for (QChar& c : typo) {
                const qsizetype at = marked.indexOf(c);
                if (at >= 0) {
                    c = plain[at];
                    changed = true;
                }
            }
            if (!changed)
                typo.remove(typo.size() / 2, 1);
        }
        return typo;
    };
    std::vector<QString> long_words;
    while (long_words.size() < 80) {
        const QString word = zendo::FromCp1254(words[random() % words.size()]);
        if (word.size() >= 5 && word.size() <= 10 && word == word.toLower())
            long_words.push_back(word);
    }
    Stats stems;
    Stats did_you_mean;
    Stats choose;
    QLineEdit* s3 = box("S3");
    auto offer_keys = [&](const QString& typed) {
        for (QChar c : typed) {
            const double ms = bench.Key(s3, QString(c));
            const QString caption = window.Offers()->Caption();
            if (caption.startsWith(QStringLiteral("Kelimenin")))
                stems.Add(ms);
            else if (caption.startsWith(QStringLiteral("Bunu")))
                did_you_mean.Add(ms);
        }
        if (!window.Offers()->Words().isEmpty())
            choose.Add(bench.Key(s3, QStringLiteral("\r"), Qt::Key_Return));
        bench.Esc(s3);
    };
    for (int i = 0; i < 40 && wanted("offers"); ++i)
        offer_keys(inflected(long_words[size_t(i)]));
    for (int i = 40; i < 80 && wanted("offers"); ++i)
        offer_keys(misspelt(long_words[size_t(i)], i));

    // The search inside explanations: the start of key words (few records), and words that
    // every explanation of this glossary uses (the answer is most of the table).
    mode("SS4");
    Stats explanations_few;
    Stats explanations_many;
    QLineEdit* s4 = box("S4");
    for (int i = 0; i < 30 && wanted("explanations"); ++i) {
        for (QChar c : long_words[size_t(i)].left(5))
            explanations_few.Add(bench.Key(s4, QString(c)));
        bench.Esc(s4);
    }
    for (const QString& typed : { QStringLiteral("anlam"), QStringLiteral("eski örnek"),
             QStringLiteral("türkçe dil"), QStringLiteral("kullanım") }) {
        if (!wanted("explanations"))
            break;
        for (QChar c : typed)
            explanations_many.Add(bench.Key(s4, QString(c)));
        bench.Esc(s4);
    }

    std::printf("\n%zu terms, one keystroke until title, grid rows and memo are painted%s:\n",
        count, bench.cpu_ ? " (processor time of the window's thread)" : "");
    Report("Aranan Kayda Git", locate, 16);
    Report("Sadece Benzerleri Göster", prefix, 16);
    Report("Sadece Benzerleri Göster (Gelişmiş), prefix", advanced_prefix, 16);
    Report("Sadece Benzerleri Göster (Gelişmiş), * search", advanced_star, 16);
    Report("Stems offered", stems, 16);
    Report("\"Did you mean\" offered", did_you_mean, 16);
    Report("Enter on an offered word", choose, 16);
    Report("Açıklamalarda Ara, start of key words", explanations_few, 16);
    Report("Açıklamalarda Ara, words of most explanations", explanations_many, 16);
    std::printf("(%zu characters seen)\n", bench.seen_);
    // Where the resident memory goes, with every service ready (VmRSS of /proc/self/status; the
    // word services' structures by their own account).
    // The bench's own list of the dictionary's words (20 MB) is not the window's: it goes first,
    // and its pages back to the system as the window's own builds give theirs back.
    std::vector<std::string>().swap(words);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    const zendo::lexicon::TLexicon::TMemory services = lexicon->MemoryBytes();
    const zolvek::TZOLVEKEngine& engine = zolvek::TZOLVEKEngine::Engine();
    const double mb = 1e6;
    const double resident = double(ResidentBytes());
    const double caches = double(engine.MaxTableDataBufferSize())
        + double(engine.MaxTableIndexBufferSize()) + double(engine.MaxTableBlobBufferSize());
    const double structures = double(
        services.explanations + services.key_word_search + services.did_you_mean + services.stems);
    std::printf("resident memory with every service ready: %.0f MB = caches at most %.1f MB "
                "(records %.1f, index pages %.2f, BLOB blocks %.2f) + word services %.1f MB "
                "(explanations %.1f, advanced search %.1f, did you mean %.1f, the stems' "
                "dictionary %.1f) + the rest %.0f MB (Qt, code, free heap)\n",
        resident / mb, caches / mb, double(engine.MaxTableDataBufferSize()) / mb,
        double(engine.MaxTableIndexBufferSize()) / mb, double(engine.MaxTableBlobBufferSize()) / mb,
        structures / mb, double(services.explanations) / mb, double(services.key_word_search) / mb,
        double(services.did_you_mean) / mb, double(services.stems) / mb,
        (resident - caches - structures) / mb);
    // The same resident memory by kind: anonymous pages (the heaps, of which malloc holds some
    // free) and pages of files (code, fonts; the dictionary files are read into the heap).
    const double in_use = double(HeapInUse());
    std::printf("resident by kind: anonymous %.0f MB (heap in use %.0f MB), files %.0f MB, "
                "shared memory %.0f MB\n",
        double(StatusBytes("RssAnon:")) / mb, in_use / mb, double(StatusBytes("RssFile:")) / mb,
        double(StatusBytes("RssShmem:")) / mb);
    // ZENDO_BENCH_HOLD=SECONDS: wait before closing, so that a heap profiler can take the
    // process as it stands here (heaptrack: kill it meanwhile, and what is live counts as leaked).
    std::fflush(stdout);
    if (const char* hold = std::getenv("ZENDO_BENCH_HOLD"))
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
    window.close();
    return 0;
}
