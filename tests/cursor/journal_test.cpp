// The rollback journal: a writer that dies inside its change (killed, or the power cut) leaves a
// table that the next process puts back as it was before the change, before it reads anything;
// a process that may not write refuses such a table; the read path pays one system call for the
// check; a transaction is one change on disk.
//
// The power-cut campaign cuts at every write and sync of a scripted run of changes with each
// policy of the crash layer when ZENDO_LONG_RUNS is set; the suite runs every point once, with
// the policies in turn.
#include "cursor_fixture.h"
#include "glossary_changes.h"

#include "db/cursor/table_repair.h"
#include "db/cursor/table_verifier.h"
#include "db/storage/journal.h"
#include "support/crash_os.h"
#include "support/faulty_os.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zolvek {
namespace {

using namespace zolvek::testing;
using TAction = TFaultyOSLayer::TAction;

bool LongRuns() {
    return std::getenv("ZENDO_LONG_RUNS") != nullptr;
}

// Whether the journal beside the table holds a valid header (its first bytes are the magic).
bool JournalHeaderValid(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path + "/datalar.jnl");
    return bytes.size() >= 8 && std::memcmp(bytes.data(), "ZOLVEKJR", 8) == 0;
}

// A table with words whose memos span several blocks, so that changes overwrite units.
Contents Seed(TDataDirectory& directory);

// The same, through an engine of its own, which lets go of the files.
Contents Seed(const std::string& path) {
    TDataEngine engine;
    engine.StartEngine();
    return Seed(*engine.CreateSession()->OpenDirectory("tohum", path, false));
}

// Puts the files of `from` over those of `to`.
void CopyFiles(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::directory_iterator(from))
        if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(), to + "/" + entry.path().filename().string(),
                std::filesystem::copy_options::overwrite_existing);
}

Contents Seed(TDataDirectory& directory) {
    Contents contents;
    GlossaryCursor g(directory);
    for (int i = 0; i < 40; ++i) {
        std::string word = "kelime" + std::to_string(100 + i);
        std::string memo = word + " " + std::string(size_t(i * 37 % 700), char('a' + i % 26));
        g.Insert(word, memo);
        contents[word] = memo;
    }
    return contents;
}

struct ChangeCase {
    const char* what;
    std::function<void(GlossaryCursor&, TDataDirectory&)> apply;
};

std::vector<ChangeCase> ChangeCases() {
    return {
        { "insert with a memo",
            [](GlossaryCursor& g, TDataDirectory&) { g.Insert("yeni", std::string(3000, 'y')); } },
        { "memo rewrite",
            [](GlossaryCursor& g, TDataDirectory&) {
                SetExplanation(g, "kelime110", std::string(4000, 'R'));
            } },
        { "delete with a memo",
            [](GlossaryCursor& g, TDataDirectory&) { Remove(g, "kelime120"); } },
        { "transaction",
            [](GlossaryCursor& g, TDataDirectory& directory) {
                directory.StartTransaction({ "datalar" });
                for (int i = 0; i < 30; ++i)
                    g.Insert("islem" + std::to_string(i), std::string(size_t(200 + i * 50), 'i'));
                SetExplanation(g, "kelime105", "");
                Remove(g, "kelime130");
                directory.CommitTransaction(false);
            } },
    };
}

// A child process that makes one change and is killed at the nth write of a table file.
// Returns whether it died there (false: the change made fewer writes).
bool KillInsideChange(
    const std::string& path, const ChangeCase& change, uint64_t nth, const std::string& suffix) {
    int result = RunInChild([&] {
        TFaultScope faults;
        TDataEngine engine;
        engine.StartEngine();
        TDataDirectory* directory = engine.CreateSession()->OpenDirectory("db", path, false);
        GlossaryCursor g(*directory);
        faults->Arm({ TOSCall::Write, nth, 0, TAction::Kill, suffix });
        change.apply(g, *directory);
        return 0;
    });
    return result == -1;
}

// Every write of a table file inside each kind of change: the writer dies there, and the next
// process finds the table exactly as it was before the change, verifying clean, with the
// journal played back and invalidated.
TEST_F(CursorTest, AWriterKilledInsideAChangeIsUndoneBeforeAnyoneReads) {
    Contents before = Seed(dir.Path());
    std::string path = dir.Path();
    ScratchDir copy;
    std::string snapshot = copy.Path();
    CopyFiles(path, snapshot);
    int kills = 0;
    for (const ChangeCase& change : ChangeCases()) {
        for (const char* suffix : { ".blb", ".idx", ".dat" }) {
            for (uint64_t nth = 1; nth <= 6; ++nth) {
                std::string where
                    = std::string(change.what) + ", write " + std::to_string(nth) + " of " + suffix;
                CopyFiles(snapshot, path);
                if (!KillInsideChange(path, change, nth, suffix))
                    break;
                ++kills;
                // The writer died after its journal and some of its writes reached the files.
                EXPECT_TRUE(JournalHeaderValid(path)) << where;
                EXPECT_TRUE(ReadContents(path, where) == before) << where;
                EXPECT_FALSE(JournalHeaderValid(path)) << where;
            }
        }
    }
    EXPECT_GT(kills, 20);
}

// Repair run out of habit after a crash, before any other program opened the table, first plays
// the journal back: it repairs the table as it was before the change, never the half-written
// one, and finds nothing to report.
TEST_F(CursorTest, RepairAfterACrashPlaysTheJournalBackFirst) {
    Contents before = Seed(dir.Path());
    std::string path = dir.Path();
    ScratchDir copy;
    std::string snapshot = copy.Path();
    CopyFiles(path, snapshot);
    int kills = 0;
    for (const ChangeCase& change : ChangeCases()) {
        for (const char* suffix : { ".blb", ".dat" }) {
            for (uint64_t nth = 1; nth <= 3; ++nth) {
                std::string where
                    = std::string(change.what) + ", write " + std::to_string(nth) + " of " + suffix;
                CopyFiles(snapshot, path);
                if (!KillInsideChange(path, change, nth, suffix))
                    break;
                ++kills;
                ASSERT_TRUE(JournalHeaderValid(path)) << where;
                TRepairResult repaired;
                {
                    TDataEngine engine;
                    engine.StartEngine();
                    repaired = RepairTable(
                        *engine.CreateSession()->OpenDirectory("onarim", path, false), "datalar");
                }
                EXPECT_EQ(repaired.not_kept, std::vector<std::string> {}) << where;
                EXPECT_EQ(repaired.changed, std::vector<std::string> {}) << where;
                EXPECT_FALSE(JournalHeaderValid(path)) << where;
                EXPECT_TRUE(ReadContents(path, where) == before) << where;
            }
        }
    }
    EXPECT_GT(kills, 8);
}

// A process that has the table open with its caches full reads no unit of a change that a
// writer left half-done: its next read lock finds the journal and plays it back first.
TEST_F(CursorTest, AReaderWithTheTableOpenPlaysBackTheJournalBeforeItReads) {
    Contents before = Seed(dir.Path());
    session->Settings().StrictChangeDetection = true;
    GlossaryCursor reader(*directory);
    EXPECT_EQ(reader.Words().size(), before.size());
    std::string path = dir.Path();
    ASSERT_TRUE(KillInsideChange(path, ChangeCases()[1], 2, ".blb"));
    ASSERT_TRUE(JournalHeaderValid(path));
    Contents seen;
    reader.cursor.MoveFirst();
    while (reader.cursor.ReadNext(reader.record.data()) == 0)
        seen[reader.Word(reader.record)] = reader.Explanation(reader.record);
    EXPECT_TRUE(seen == before);
    EXPECT_FALSE(JournalHeaderValid(path));
    EXPECT_EQ(VerifyTable(reader.cursor.Table()), std::vector<std::string> {});
    session->Settings().StrictChangeDetection = false;
}

// Refuses every open for writing of the files under a directory, as a read-only mount does.
class TReadOnlyOSLayer : public TOSLayer {
public:
    explicit TReadOnlyOSLayer(std::string directory)
        : directory_(std::move(directory)) { }
    int Open(const char* path, int flags, mode_t mode) override {
        if (std::string(path).rfind(directory_, 0) == 0 && (flags & O_ACCMODE) != O_RDONLY) {
            errno = EROFS;
            return -1;
        }
        return TOSLayer::Open(path, flags, mode);
    }

private:
    std::string directory_;
};

// A process that may not write cannot undo a hot journal: it refuses the table with an engine
// error that names the journal, and never reads through the damage. A writer later does.
TEST_F(CursorTest, AProcessThatCannotWriteRefusesATableWithAHotJournal) {
    Contents before = Seed(dir.Path());
    std::string path = dir.Path();
    ASSERT_TRUE(KillInsideChange(path, ChangeCases()[0], 2, ".idx"));
    {
        TReadOnlyOSLayer read_only(path);
        InstallOSLayer(&read_only);
        TDataEngine engine;
        engine.StartEngine();
        TDataDirectory* there = engine.CreateSession()->OpenDirectory("ro", path, false);
        std::string message;
        EngineCode code = CodeOf([&] {
            try {
                GlossaryCursor g(*there);
            } catch (const EZOLVEKEngineError& error) {
                message = error.what();
                throw;
            }
        });
        InstallOSLayer(nullptr);
        EXPECT_EQ(code, ZOLVEK_OSEACCES);
        EXPECT_NE(message.find("datalar.jnl"), std::string::npos) << message;
    }
    EXPECT_TRUE(JournalHeaderValid(path));
    EXPECT_TRUE(ReadContents(path) == before);
    EXPECT_FALSE(JournalHeaderValid(path));
}

// The check on the read path is one read of the journal's header per newly taken read lock,
// and nothing else of the journal.
TEST_F(CursorTest, TheReadPathPaysOneSystemCallForTheJournal) {
    Seed(dir.Path());
    TFaultScope faults;
    TDataEngine reader;
    reader.StartEngine();
    TDataSession* strict = reader.CreateSession();
    strict->Settings().StrictChangeDetection = true;
    GlossaryCursor g(*strict->OpenDirectory("r", dir.Path(), false));
    g.Words();
    uint64_t locks_before = faults->CallsOn(TOSCall::Lock, "zolvek.lck");
    uint64_t data_reads_before = faults->CallsOn(TOSCall::Read, ".dat");
    uint64_t journal_reads_before = faults->CallsOn(TOSCall::Read, ".jnl");
    uint64_t journal_before = 0;
    for (size_t k = 0; k < kOSCallKinds; ++k)
        journal_before += faults->CallsOn(TOSCall(k), ".jnl");
    for (int i = 0; i < 10; ++i)
        g.Words();
    uint64_t read_locks = faults->CallsOn(TOSCall::Lock, "zolvek.lck") - locks_before;
    uint64_t journal_calls = 0;
    for (size_t k = 0; k < kOSCallKinds; ++k)
        journal_calls += faults->CallsOn(TOSCall(k), ".jnl");
    journal_calls -= journal_before;
    uint64_t journal_reads = faults->CallsOn(TOSCall::Read, ".jnl") - journal_reads_before;
    uint64_t data_reads = faults->CallsOn(TOSCall::Read, ".dat") - data_reads_before;
    // Every newly taken read lock checks (and a refresh checks again under the lock it holds):
    // each check reads the data header and the journal's header, nothing more.
    EXPECT_GT(read_locks, 10u);
    EXPECT_GE(journal_reads, read_locks);
    EXPECT_LE(journal_reads, data_reads);
    EXPECT_EQ(journal_calls, journal_reads);
    std::printf("read locks %llu, change checks' data reads %llu, calls on the journal %llu\n",
        (unsigned long long)read_locks, (unsigned long long)data_reads,
        (unsigned long long)journal_calls);
}

// A commit that fails part way has written some of the transaction: a rollback puts the files
// back from the journal (another process reads the table as at StartTransaction), and a commit
// tried again instead writes all of it.
TEST_F(CursorTest, AFailedCommitIsUndoneByRollbackOrFinishedByCommittingAgain) {
    Contents before = Seed(dir.Path());
    for (bool commit_again : { false, true }) {
        for (int point = 0; point < 6; ++point) {
            // The commit writes the blocks, the pages, the records, each with its header.
            const char* suffix = point < 2 ? ".blb" : point < 4 ? ".idx" : ".dat";
            uint64_t nth = uint64_t(point % 2) + 1;
            std::string where = std::string(commit_again ? "commit again" : "rollback")
                + ", failed write " + std::to_string(nth) + " of " + suffix;
            TFaultScope faults;
            TDataEngine engine;
            engine.StartEngine();
            TDataDirectory* there = engine.CreateSession()->OpenDirectory("t", dir.Path(), false);
            GlossaryCursor g(*there);
            there->StartTransaction({ "datalar" });
            Contents after = before;
            for (int i = 0; i < 40; ++i) {
                std::string word = "islem" + std::to_string(100 + i) + "_" + std::to_string(point);
                g.Insert(word, std::string(size_t(300 + i), 'x'));
                after[word] = std::string(size_t(300 + i), 'x');
            }
            faults->Arm({ TOSCall::Write, nth, EIO, TAction::Fail, suffix });
            EXPECT_EQ(CodeOf([&] { there->CommitTransaction(false); }), ZOLVEK_WRITEERR) << where;
            ASSERT_TRUE(faults->Fired()) << where;
            faults->Disarm();
            if (commit_again) {
                EXPECT_EQ(CodeOf([&] { there->CommitTransaction(false); }), 0) << where;
                EXPECT_TRUE(ReadContents(dir.Path(), where) == after) << where;
                before = after;
            } else {
                EXPECT_EQ(CodeOf([&] { there->RollbackTransaction(); }), 0) << where;
                EXPECT_TRUE(ReadContents(dir.Path(), where) == before) << where;
            }
        }
    }
}

// The journal belongs to the table's files: a rename takes it along, a delete removes it, and a
// new table of an old name never finds an old journal beside it.
TEST_F(CursorTest, TheJournalTravelsWithTheTable) {
    {
        GlossaryCursor g(*directory);
        g.Insert("kalem", "yazar");
    }
    ASSERT_TRUE(std::filesystem::exists(dir.File("datalar.jnl")));
    directory->RenameTable("datalar", "sozluk");
    EXPECT_FALSE(std::filesystem::exists(dir.File("datalar.jnl")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("sozluk.jnl")));
    {
        GlossaryCursor g(*directory, "sozluk");
        EXPECT_EQ(g.Words(), std::vector<std::string> { "kalem" });
    }
    // A journal left beside the files (copied in from elsewhere, say) goes when a table of that
    // name is made anew, before anything could play it into the new files.
    std::filesystem::copy_file(dir.File("sozluk.jnl"), dir.File("datalar.jnl"));
    CreateTable("datalar", GlossaryDefinition());
    EXPECT_FALSE(std::filesystem::exists(dir.File("datalar.jnl")));
    directory->DeleteTable("sozluk");
    EXPECT_FALSE(std::filesystem::exists(dir.File("sozluk.jnl")));
}

// A flush with nothing to write (a commit of an empty transaction, the close of a table held
// alone that changed nothing) costs the journal nothing; one that writes costs it one change.
TEST_F(CursorTest, AFlushWithNothingToWriteMakesNoJournal) {
    GlossaryCursor g(*directory);
    g.Insert("kalem");
    TTableJournal& journal = g.cursor.Table().Journal();
    TTableJournal::Statistics before = journal.Stats();
    g.cursor.Table().FlushTable(false, false, false, false, false);
    directory->StartTransaction({ "datalar" });
    directory->CommitTransaction(false);
    EXPECT_EQ(journal.Stats().changes, before.changes);
    EXPECT_EQ(journal.Stats().writes, before.writes);
    g.Insert("silgi");
    EXPECT_EQ(journal.Stats().changes, before.changes + 1);
    // The images with the header in one write, the commit in another.
    EXPECT_EQ(journal.Stats().writes, before.writes + 2);
    EXPECT_EQ(journal.Stats().syncs, before.syncs);
}

// A bulk load into an empty table held alone overwrites nothing but the headers: the journal
// holds their bytes and the files' lengths, nothing of the units, which are all appended.
TEST_F(CursorTest, ABulkLoadIntoAnEmptyTableJournalsOnlyHeadersAndLengths) {
    {
        GlossaryCursor g(*directory, "datalar", true);
        for (int i = 0; i < 2000; ++i)
            g.Insert("toplu" + std::to_string(100000 + i), std::string(size_t(i % 600), 't'));
    }
    std::vector<uint8_t> journal = ReadFileBytes(dir.File("datalar.jnl"));
    // The header and at most one record for each file's header (16 + 512 + 4 bytes).
    EXPECT_LE(journal.size(), TTableJournal::kHeaderSize + 3 * (16 + 512 + 4));
    EXPECT_FALSE(JournalHeaderValid(dir.Path()));
    GlossaryCursor g(*directory);
    EXPECT_EQ(g.cursor.RecordCount(), 2000);
    EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {});
}

// A bulk load killed part way, at writes of each file: while the cache is being emptied in the
// middle of the load and in its final flush. An empty table is empty again, and its journal held
// no unit, only the headers and the lengths; a table with words is back to exactly those words,
// which needs every unit the load overwrote to have been in the journal.
TEST_F(CursorTest, ABulkLoadKilledPartWayLeavesTheTableAsBefore) {
    constexpr int kLoad = 3000;
    // How many inserts the child had made when it died (shared with it).
    auto* inserted = static_cast<int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(inserted, MAP_FAILED);
    ScratchDir work;
    std::string path = work.File("tablo");
    for (bool empty : { true, false }) {
        ScratchDir copy;
        {
            TDataEngine engine;
            engine.StartEngine();
            TDataDirectory* there = engine.CreateSession()->OpenDirectory("t", copy.Path(), false);
            there->ReleaseTable(there->CreateTable("datalar", GlossaryDefinition()));
        }
        Contents before = empty ? Contents {} : Seed(copy.Path());
        int kills = 0;
        int kills_mid_load = 0;
        for (const char* suffix : { ".blb", ".idx", ".dat" }) {
            for (uint64_t nth : { 1, 3, 20, 200 }) {
                std::string where = std::string(empty ? "empty" : "with words") + ", write "
                    + std::to_string(nth) + " of " + suffix;
                std::filesystem::remove_all(path);
                CopyFiles(copy.Path(), path);
                *inserted = 0;
                int result = RunInChild(
                    [&] {
                        TFaultScope faults;
                        TDataEngine engine;
                        engine.StartEngine();
                        TDataDirectory* there
                            = engine.CreateSession()->OpenDirectory("db", path, false);
                        GlossaryCursor g(*there, "datalar", true);
                        faults->Arm({ TOSCall::Write, nth, 0, TAction::Kill, suffix });
                        for (int i = 0; i < kLoad; ++i) {
                            g.Insert("toplu" + std::to_string(100000 + i),
                                std::string(size_t(i * 7 % 900), char('a' + i % 26)));
                            *inserted = i + 1;
                        }
                        return 0;
                    },
                    120);
                if (result != -1)
                    break;
                ++kills;
                if (*inserted < kLoad)
                    ++kills_mid_load;
                EXPECT_TRUE(JournalHeaderValid(path)) << where;
                if (empty) {
                    // Headers and lengths only: the header and one record per file header.
                    EXPECT_LE(std::filesystem::file_size(path + "/datalar.jnl"),
                        TTableJournal::kHeaderSize + 3 * (16 + 512 + 4))
                        << where;
                }
                EXPECT_TRUE(ReadContents(path, where) == before) << where;
                EXPECT_FALSE(JournalHeaderValid(path)) << where;
            }
        }
        EXPECT_GT(kills, 6);
        EXPECT_GT(kills_mid_load, 2) << "the cache never overflowed during the load";
    }
    munmap(inserted, sizeof(int));
}

// Another user's process, which may only read the table (it takes no locks), has it open when
// a writer dies inside a change: its next read refuses the table, naming the journal, rather
// than reading the unfinished change; once a writer has undone it, the reader reads the table as
// it was. (Without the check it read indexes naming records past the end of the data file, or a
// memo block used twice.)
TEST_F(CursorTest, AReaderThatMayOnlyReadRefusesAChangeLeftUnfinished) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run a reader as another user";
    Contents before = Seed(dir.Path());
    std::string path = dir.Path();
    ScratchDir copy;
    CopyFiles(path, copy.Path());
    struct KillPoint {
        size_t change;
        uint64_t nth;
        const char* suffix;
    };
    for (const KillPoint& point : std::vector<KillPoint> {
             { 0, 2, ".idx" }, { 1, 2, ".blb" }, { 2, 2, ".dat" }, { 3, 4, ".blb" } }) {
        std::string where = std::string(ChangeCases()[point.change].what) + ", write "
            + std::to_string(point.nth) + " of " + point.suffix;
        CopyFiles(copy.Path(), path);
        chmod(path.c_str(), 0755);
        for (const auto& entry : std::filesystem::directory_iterator(path))
            chmod(entry.path().c_str(), 0644);
        Signal ready, go, recovered;
        ChildProcess reader([&] {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                return 90;
            TDataEngine engine;
            engine.StartEngine();
            GlossaryCursor g(*engine.CreateSession()->OpenDirectory("ro", path, false));
            if (!g.cursor.Table().ReadOnlyByAttribute())
                return 91;
            auto read_all = [&] {
                Contents seen;
                g.cursor.MoveFirst();
                while (g.cursor.ReadNext(g.record.data()) == 0)
                    seen[g.Word(g.record)] = g.Explanation(g.record);
                return seen;
            };
            // One record read: the headers are in its caches, the rest is read later.
            g.cursor.MoveFirst();
            if (g.cursor.ReadNext(g.record.data()) != 0)
                return 92;
            ready.Send();
            go.Wait();
            try {
                if (read_all() != before)
                    return 93; // read through the unfinished change
                return 96; // read the table before the change: cannot be told from a refusal
            } catch (const EZOLVEKEngineError& error) {
                if (error.Code() != ZOLVEK_OSEACCES
                    || std::string(error.what()).find("datalar.jnl") == std::string::npos)
                    return 94;
            }
            recovered.Wait();
            return read_all() == before && VerifyTable(g.cursor.Table()).empty() ? 0 : 95;
        });
        ASSERT_TRUE(ready.WaitFor(30000)) << where;
        ASSERT_TRUE(KillInsideChange(path, ChangeCases()[point.change], point.nth, point.suffix))
            << where;
        ASSERT_TRUE(JournalHeaderValid(path)) << where;
        go.Send();
        // The reader refuses first; then a writer undoes the change.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(ReadContents(path, where) == before) << where;
        recovered.Send();
        EXPECT_EQ(reader.Join(), 0) << where;
    }
}

// A glossary that several users share: the files the engine makes beside the table (the
// journal at the first change, the lock file at the first open) get the table's permissions,
// and its owner when root makes them, so that every user who may change the table still may.
// (Made with the creator's umask, they refused every other user's change with 11013.)
TEST(SharedTable, FilesMadeBesideItServeEveryUserWhoMayChangeIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to change the table as another user";
    struct Sharing {
        const char* how;
        mode_t directory_mode;
        mode_t file_mode;
        uid_t owner;
    };
    const mode_t saved_umask = umask(022);
    for (const Sharing& c : std::vector<Sharing> {
             { "open to all, made by root", 0777, 0666, 0 },
             { "a user's own, first changed by root", 0755, 0644, 65534 },
         }) {
        ScratchDir shared;
        chmod(shared.Path().c_str(), c.directory_mode);
        chown(shared.Path().c_str(), c.owner, c.owner);
        {
            TDataEngine engine;
            engine.StartEngine();
            TDataDirectory* directory
                = engine.CreateSession()->OpenDirectory("paylasim", shared.Path(), false);
            directory->ReleaseTable(directory->CreateTable("datalar", GlossaryDefinition()));
        }
        for (const char* name : { "/datalar.dat", "/datalar.idx", "/datalar.blb", "/zolvek.lck" }) {
            chmod((shared.Path() + name).c_str(), c.file_mode);
            chown((shared.Path() + name).c_str(), c.owner, c.owner);
        }
        std::filesystem::remove(shared.Path() + "/zolvek.lck");
        {
            // Root opens it first (the lock file is made again) and makes the first change.
            TDataEngine engine;
            engine.StartEngine();
            GlossaryCursor g(
                *engine.CreateSession()->OpenDirectory("paylasim", shared.Path(), false));
            g.Insert("elma", "bir meyve");
        }
        for (const char* name : { "/datalar.jnl", "/zolvek.lck" }) {
            struct stat made;
            ASSERT_EQ(stat((shared.Path() + name).c_str(), &made), 0) << c.how << name;
            EXPECT_EQ(made.st_mode & 0777, c.file_mode) << c.how << name;
            EXPECT_EQ(made.st_uid, c.owner) << c.how << name;
        }
        ChildProcess user([&] {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                return 90;
            TDataEngine engine;
            engine.StartEngine();
            GlossaryCursor g(
                *engine.CreateSession()->OpenDirectory("paylasim", shared.Path(), false));
            g.Insert("armut", "ba\xFEka bir meyve");
            return 0;
        });
        EXPECT_EQ(user.Join(), 0) << c.how;
        Contents expected { { "elma", "bir meyve" }, { "armut", "ba\xFEka bir meyve" } };
        EXPECT_TRUE(ReadContents(shared.Path(), c.how) == expected) << c.how;
    }
    umask(saved_umask);
}

// Whoever may put a name in a shared directory must not get another file written through the
// engine's own files there: a journal or lock file that is a symbolic link (to a file that exists
// or not) or no regular file at all is refused, the other file untouched, and the table is as
// it was and is changed again once the name is gone. (Through a link, the first change wrote its
// journal over the other file, even as root.)
TEST(SharedTable, ALinkOrOddFileInPlaceOfItsOwnFilesIsRefused) {
    struct Odd {
        const char* what;
        const char* name;
        std::function<void(const std::string& at, const std::string& victim)> make;
    };
    auto link = [](const std::string& at, const std::string& victim) {
        ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
    };
    const std::vector<Odd> cases = {
        { "journal linked to a file", "/datalar.jnl", link },
        { "journal linked to a name not yet made", "/datalar.jnl",
            [&](const std::string& at, const std::string& victim) {
                std::filesystem::remove(victim);
                link(at, victim);
            } },
        { "journal that is a pipe", "/datalar.jnl",
            [](const std::string& at, const std::string&) {
                ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
            } },
        { "lock file linked to a file", "/zolvek.lck", link },
    };
    for (const Odd& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir shared;
        ScratchDir elsewhere;
        Contents before;
        {
            TDataEngine engine;
            engine.StartEngine();
            TDataDirectory* directory
                = engine.CreateSession()->OpenDirectory("paylasim", shared.Path(), false);
            directory->ReleaseTable(directory->CreateTable("datalar", GlossaryDefinition()));
            before = Seed(*directory);
        }
        const std::string victim = elsewhere.File("precious");
        std::ofstream(victim, std::ios::binary) << std::string(700, 'p');
        // The seeding made both files already; the odd one takes the place of its own.
        std::filesystem::remove(shared.Path() + c.name);
        c.make(shared.Path() + c.name, victim);
        const bool victim_existed = std::filesystem::exists(victim);
        {
            TDataEngine engine;
            engine.StartEngine();
            EngineCode code = CodeOf([&] {
                GlossaryCursor g(
                    *engine.CreateSession()->OpenDirectory("paylasim", shared.Path(), false));
                g.Insert("elma", "bir meyve");
            });
            EXPECT_NE(code, 0) << c.what;
        }
        if (victim_existed)
            EXPECT_EQ(ReadFileBytes(victim), std::vector<uint8_t>(700, 'p')) << c.what;
        else
            EXPECT_FALSE(std::filesystem::exists(victim)) << c.what;
        std::filesystem::remove(shared.Path() + c.name);
        EXPECT_TRUE(ReadContents(shared.Path(), c.what) == before) << c.what;
        {
            TDataEngine engine;
            engine.StartEngine();
            GlossaryCursor g(
                *engine.CreateSession()->OpenDirectory("paylasim", shared.Path(), false));
            g.Insert("elma", "bir meyve");
        }
        before["elma"] = "bir meyve";
        EXPECT_TRUE(ReadContents(shared.Path(), c.what) == before) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Power cuts

struct Step {
    const char* what;
    std::function<void(GlossaryCursor&, TDataDirectory&)> apply;
    std::function<void(Contents&)> model;
};

std::vector<Step> PowerCutScript() {
    return {
        { "insert with a memo",
            [](GlossaryCursor& g, TDataDirectory&) { g.Insert("elma", std::string(900, 'e')); },
            [](Contents& c) { c["elma"] = std::string(900, 'e'); } },
        { "memo rewrite",
            [](GlossaryCursor& g, TDataDirectory&) {
                SetExplanation(g, "kelime104", std::string(2500, 'M'));
            },
            [](Contents& c) { c["kelime104"] = std::string(2500, 'M'); } },
        { "delete", [](GlossaryCursor& g, TDataDirectory&) { Remove(g, "kelime111"); },
            [](Contents& c) { c.erase("kelime111"); } },
        { "transaction",
            [](GlossaryCursor& g, TDataDirectory& directory) {
                directory.StartTransaction({ "datalar" });
                g.Insert("armut", "a");
                g.Insert("kiraz", std::string(1500, 'k'));
                SetExplanation(g, "kelime120", "kisa");
                Remove(g, "kelime101");
                directory.CommitTransaction(false);
            },
            [](Contents& c) {
                c["armut"] = "a";
                c["kiraz"] = std::string(1500, 'k');
                c["kelime120"] = "kisa";
                c.erase("kelime101");
            } },
        { "memo shrinks",
            [](GlossaryCursor& g, TDataDirectory&) { SetExplanation(g, "elma", "k"); },
            [](Contents& c) { c["elma"] = "k"; } },
    };
}

class PowerCut : public ::testing::Test {
protected:
    ScratchDir base;
    std::string pristine;
    Contents seeded;

    void SetUp() override {
        pristine = base.File("pristine");
        std::filesystem::create_directories(pristine);
        TDataEngine engine;
        engine.StartEngine();
        TDataDirectory* directory = engine.CreateSession()->OpenDirectory("p", pristine, false);
        directory->ReleaseTable(directory->CreateTable("datalar", GlossaryDefinition()));
        seeded = Seed(*directory);
        // The first change of the run makes the journal: its directory entry is a failure
        // point too.
        std::filesystem::remove(pristine + "/datalar.jnl");
    }

    // Runs the script on a copy of the pristine table under `layer`; returns how many steps
    // returned before the power went.
    size_t RunScript(const std::string& path, TCrashOSLayer& layer) {
        std::filesystem::remove_all(path);
        std::filesystem::copy(pristine, path);
        InstallOSLayer(&layer);
        size_t done = 0;
        try {
            TDataEngine engine;
            engine.StartEngine();
            TDataSession* session = engine.CreateSession();
            session->Settings().ForceBufferFlush = true;
            TDataDirectory* directory = session->OpenDirectory("db", path, false);
            GlossaryCursor g(*directory);
            for (const Step& step : PowerCutScript()) {
                step.apply(g, *directory);
                ++done;
            }
        } catch (const std::exception&) {
            // The power went: everything after it failed.
        }
        InstallOSLayer(nullptr);
        return done;
    }
};

// The power goes at every write and every sync of a run of inserts, memo rewrites, deletes and
// a transaction with ForceBufferFlush on; the files are left as the disk would hold them (each
// unsynced write kept, dropped or torn at 512-byte sectors); a fresh engine opens them. The
// table verifies clean, holds exactly the state before or after the change in flight, and
// every change that returned is there.
TEST_F(PowerCut, EveryCutLeavesTheStateBeforeOrAfterTheChangeInFlight) {
    std::vector<Step> script = PowerCutScript();
    std::vector<Contents> states { seeded };
    for (const Step& step : script) {
        states.push_back(states.back());
        step.model(states.back());
    }
    uint64_t points = 0;
    {
        TCrashOSLayer dry(base.File("run"));
        ASSERT_EQ(RunScript(base.File("run"), dry), script.size());
        points = dry.Points();
        dry.ApplyPowerCut(TCrashOSLayer::TPolicy::Keep, 0);
        EXPECT_TRUE(ReadContents(base.File("run")) == states.back());
    }
    const TCrashOSLayer::TPolicy policies[]
        = { TCrashOSLayer::TPolicy::Keep, TCrashOSLayer::TPolicy::Drop,
              TCrashOSLayer::TPolicy::Tear, TCrashOSLayer::TPolicy::Random };
    const char* names[] = { "keep", "drop", "tear", "random" };
    int runs = 0;
    std::vector<int> ended(script.size() + 1, 0);
    for (uint64_t point = 1; point <= points; ++point) {
        for (size_t p = 0; p < 4; ++p) {
            if (!LongRuns() && p != point % 4)
                continue;
            for (uint32_t seed = 0; seed < (LongRuns() && p >= 2 ? 3u : 1u); ++seed) {
                std::string where = "cut at point " + std::to_string(point) + " of "
                    + std::to_string(points) + ", " + names[p] + " " + std::to_string(seed);
                std::string path = base.File("run");
                TCrashOSLayer layer(path);
                layer.CutAt(point);
                size_t done = RunScript(path, layer);
                ASSERT_TRUE(layer.PowerCut()) << where;
                ASSERT_LT(done, script.size()) << where;
                layer.ApplyPowerCut(policies[p], uint32_t(point * 7 + seed));
                Contents actual = ReadContents(path, where);
                bool before = actual == states[done];
                bool after = actual == states[done + 1];
                EXPECT_TRUE(before || after) << where << ": inside \"" << script[done].what << "\"";
                ++ended[after ? done + 1 : done];
                ++runs;
            }
        }
    }
    std::printf("power cuts %d over %llu points of %zu changes\n", runs, (unsigned long long)points,
        script.size());
}

} // namespace
} // namespace zolvek
