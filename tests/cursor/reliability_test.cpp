// Reliability under faults, crashes and concurrent writers: every failing write of a change
// leaves the table as it was; processes and threads writing one table lose and tear nothing;
// locks of a process that died are free at once; a process killed at any moment (alone, or one
// of four writers) leaves a table that verifies clean without a repair, with the change in
// flight whole or absent; an encrypted table shows none of its text, in its journal neither.
//
// The long runs (every failure point with both errors, 10,000 concurrent changes, 1,000 kills)
// run when ZENDO_LONG_RUNS is set; the suite runs a short version of each.
#include "cursor_fixture.h"
#include "glossary_changes.h"

#include "db/base/locale.h"
#include "db/cursor/table_repair.h"
#include "db/cursor/table_verifier.h"
#include "db/storage/records.h"
#include "support/faulty_os.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace zolvek {
namespace {

using namespace zolvek::testing;
using TAction = TFaultyOSLayer::TAction;

bool LongRuns() {
    return std::getenv("ZENDO_LONG_RUNS") != nullptr;
}

void Rename(GlossaryCursor& g, const std::string& word, const std::string& new_word) {
    if (!Find(g, word))
        throw std::runtime_error("no " + word);
    g.Modify(new_word);
}

// ---------------------------------------------------------------------------------------------
// Every write can fail

struct Change {
    const char* what;
    std::function<void(GlossaryCursor&)> apply;
};

std::vector<Change> ScriptedChanges() {
    return {
        { "insert with a memo",
            [](GlossaryCursor& g) { g.Insert("elma", std::string(300, 'e')); } },
        { "insert with a long memo",
            [](GlossaryCursor& g) { g.Insert("armut", std::string(3000, 'a')); } },
        { "insert without a memo", [](GlossaryCursor& g) { g.Insert("kiraz"); } },
        { "memo grows",
            [](GlossaryCursor& g) { SetExplanation(g, "elma", std::string(5000, 'E')); } },
        { "key word changes", [](GlossaryCursor& g) { Rename(g, "armut", "ayva"); } },
        { "delete without a memo", [](GlossaryCursor& g) { Remove(g, "kiraz"); } },
        { "insert into a freed slot",
            [](GlossaryCursor& g) { g.Insert("nar", "k\xFDrm\xFDz\xFD"); } },
        { "memo emptied", [](GlossaryCursor& g) { SetExplanation(g, "ayva", ""); } },
        { "memo shrinks", [](GlossaryCursor& g) { SetExplanation(g, "elma", "k\xFDsa"); } },
        { "delete with a memo", [](GlossaryCursor& g) { Remove(g, "nar"); } },
    };
}

class EveryWriteCanFail : public ::testing::Test {
protected:
    ScratchDir base;

    // A glossary table in a directory of its own with the first `done` changes made; the
    // session flushes to disk at every change, so syncs are failure points too.
    struct Run {
        TDataEngine engine;
        TDataDirectory* directory = nullptr;
        std::unique_ptr<GlossaryCursor> g;
    };
    std::unique_ptr<Run> Start(const std::string& path, size_t done) {
        std::filesystem::create_directories(path);
        auto run = std::make_unique<Run>();
        run->engine.StartEngine();
        TDataSession* session = run->engine.CreateSession();
        session->Settings().ForceBufferFlush = true;
        run->directory = session->OpenDirectory("db", path, false);
        run->directory->ReleaseTable(run->directory->CreateTable("datalar", GlossaryDefinition()));
        run->g = std::make_unique<GlossaryCursor>(*run->directory);
        std::vector<Change> changes = ScriptedChanges();
        for (size_t i = 0; i < done; ++i)
            changes[i].apply(*run->g);
        return run;
    }

    // Change `i` of the script, on a table with the changes before it made, under the faults
    // `arm` sets: it must fail with a write error, leave the table as another process reads it
    // exactly as it was and verifying clean, and succeed when tried again. False when not every
    // armed fault fired (the change never reached that call).
    bool FailsAndLeavesTheTableAsItWas(
        size_t i, const std::string& where, const std::function<void(TFaultyOSLayer&)>& arm) {
        std::vector<Change> changes = ScriptedChanges();
        std::string path = base.File("p" + std::to_string(++runs_));
        TFaultScope faults;
        std::unique_ptr<Run> run = Start(path, i);
        Contents before = ReadContents(path);
        arm(*faults);
        EXPECT_EQ(CodeOf([&] { changes[i].apply(*run->g); }), ZOLVEK_WRITEERR) << where;
        bool fired = faults->Fired();
        faults->Disarm();
        EXPECT_EQ(CodeOf([&] { EXPECT_EQ(ReadContents(path), before) << where; }), 0) << where;
        EXPECT_EQ(VerifyTable(run->g->cursor.Table()), std::vector<std::string> {}) << where;
        EXPECT_EQ(CodeOf([&] { changes[i].apply(*run->g); }), 0) << where;
        run.reset();
        std::filesystem::remove_all(path);
        return fired;
    }

    static constexpr TOSCall kKinds[] = { TOSCall::Write, TOSCall::Truncate, TOSCall::Sync };

    // How many calls of each kind every change of the script makes when nothing fails.
    std::vector<std::array<uint64_t, 3>> CallsOfEachChange() {
        std::vector<Change> changes = ScriptedChanges();
        std::vector<std::array<uint64_t, 3>> calls(changes.size());
        TFaultScope faults;
        std::unique_ptr<Run> run = Start(base.File("olcum"), 0);
        for (size_t i = 0; i < changes.size(); ++i) {
            std::array<uint64_t, 3> before {};
            for (size_t k = 0; k < 3; ++k)
                before[k] = faults->Calls(kKinds[k]);
            changes[i].apply(*run->g);
            for (size_t k = 0; k < 3; ++k)
                calls[i][k] = faults->Calls(kKinds[k]) - before[k];
        }
        return calls;
    }

private:
    int runs_ = 0;
};

TEST_F(EveryWriteCanFail, EachFailingChangeLeavesTheTableAsItWas) {
    std::vector<Change> changes = ScriptedChanges();
    std::vector<std::array<uint64_t, 3>> calls = CallsOfEachChange();
    std::vector<int> errors = { ENOSPC, EIO };
    int points = 0;
    for (size_t i = 0; i < changes.size(); ++i) {
        for (size_t k = 0; k < 3; ++k) {
            for (uint64_t nth = 1; nth <= calls[i][k]; ++nth) {
                // The short run takes every failure point with one of the two errors in turn.
                for (size_t e = 0; e < errors.size(); ++e) {
                    if (!LongRuns() && (nth + e) % 2 != 0)
                        continue;
                    std::string where = std::string(changes[i].what) + ", "
                        + std::string(OSCallName(kKinds[k])) + " " + std::to_string(nth) + " "
                        + (errors[e] == EIO ? "EIO" : "ENOSPC");
                    EXPECT_TRUE(FailsAndLeavesTheTableAsItWas(i, where, [&](TFaultyOSLayer& f) {
                        f.Arm({ kKinds[k], nth, errors[e], TAction::Fail, "" });
                    })) << where;
                    ++points;
                }
            }
        }
    }
    EXPECT_GT(points, 40);
    std::array<uint64_t, 3> totals {};
    for (const auto& change : calls)
        for (size_t k = 0; k < 3; ++k)
            totals[k] += change[k];
    std::printf(
        "failure points tried: %d (%llu writes, %llu truncates, %llu syncs in the script)\n",
        points, (unsigned long long)totals[0], (unsigned long long)totals[1],
        (unsigned long long)totals[2]);
}

// A change that appended units and then failed is undone by cutting its files back; files are
// never cut otherwise. When that cut fails too (a second failure on the way out), the undo must
// still put every file back, and the next flush makes the cut: a file longer than its header
// says would be refused by every open.
TEST_F(EveryWriteCanFail, AnUndoWhoseCutFailsIsFinishedByTheNextFlush) {
    std::vector<Change> changes = ScriptedChanges();
    std::vector<std::array<uint64_t, 3>> calls = CallsOfEachChange();
    int points = 0;
    for (size_t i = 0; i < changes.size(); ++i) {
        for (uint64_t nth = 1; nth <= calls[i][0]; ++nth) {
            std::string where = std::string(changes[i].what) + ", write " + std::to_string(nth)
                + ", then the cut";
            bool fired = FailsAndLeavesTheTableAsItWas(i, where, [&](TFaultyOSLayer& f) {
                f.Arm({ TOSCall::Write, nth, ENOSPC, TAction::Fail, "" });
                f.ArmAlso({ TOSCall::Truncate, 1, EIO, TAction::Fail, "" });
            });
            points += fired ? 1 : 0;
        }
    }
    // Inserts append records, pages and blocks: their failed writes are undone by cuts.
    EXPECT_GT(points, 3);
    std::printf("failed cuts of an undo tried: %d\n", points);
}

// ---------------------------------------------------------------------------------------------
// Concurrent writers

// The explanation of a word at a version: it names its word, so a memo that strays to another
// record shows.
std::string Memo(const std::string& word, int version, size_t repeat) {
    std::string unit = word + ":" + std::to_string(version) + ";";
    std::string text;
    for (size_t i = 0; i < repeat; ++i)
        text += unit;
    return text;
}

struct WriterResult {
    Contents committed;
    int reads = 0;
    int torn = 0;
};

// One writer: random inserts, memo rewrites and deletes of its own words ("w<n>_<k>"), each
// followed by a read of a random record of anyone's through a second cursor, whose RecordHash
// and explanation must agree with its values.
WriterResult RunWriter(TDataDirectory& directory, int writer, int changes, uint32_t seed) {
    // Odd writers check the table at every operation, even ones (as the program does) only
    // when a unit is fetched from the file.
    directory.Session().Settings().StrictChangeDetection = writer % 2 == 1;
    WriterResult result;
    GlossaryCursor own(directory);
    GlossaryCursor reader(directory);
    std::mt19937 random(seed);
    std::vector<std::string> mine;
    int next = 0;
    for (int i = 0; i < changes; ++i) {
        int choice = int(random() % 10);
        if (mine.empty() || choice < 5) {
            std::string word = "w" + std::to_string(writer) + "_" + std::to_string(next++);
            std::string memo = Memo(word, 0, random() % 120);
            own.Insert(word, memo);
            mine.push_back(word);
            result.committed[word] = memo;
        } else if (choice < 8) {
            std::string word = mine[random() % mine.size()];
            std::string memo = Memo(word, i, random() % 200);
            SetExplanation(own, word, memo);
            result.committed[word] = memo;
        } else {
            size_t at = random() % mine.size();
            Remove(own, mine[at]);
            result.committed.erase(mine[at]);
            mine.erase(mine.begin() + ptrdiff_t(at));
        }
        int32_t count = reader.cursor.RecordCount();
        if (count > 0 && reader.cursor.MoveToSequence(int32_t(random() % uint32_t(count)) + 1)
            && reader.cursor.ReadCurrent(reader.record.data()) == 0) {
            ++result.reads;
            TDigest hash = ComputeRecordHash(
                reader.cursor.Fields(), reader.record.data(), reader.record.size());
            std::string word = reader.Word(reader.record);
            // Its owner may delete the record between the two reads: a change, never damage.
            std::string memo;
            EngineCode code = CodeOf([&] { memo = reader.Explanation(reader.record); });
            if (code == ZOLVEK_KEYORRECDELETED)
                continue;
            if (code != 0) {
                ++result.torn;
                continue;
            }
            if (std::memcmp(hash.data(), RecordHashOf(reader.record.data()), hash.size()) != 0
                || (!memo.empty() && memo.rfind(word + ":", 0) != 0))
                ++result.torn;
        }
    }
    return result;
}

void WriteContents(const std::string& path, const Contents& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [word, memo] : contents)
        out << word << '\t' << memo << '\n';
}

Contents ReadContentsFile(const std::string& path) {
    Contents contents;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        contents[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return contents;
}

int ChangesPerWriter() {
    return LongRuns() ? 2500 : 150;
}

TEST_F(CursorTest, FourProcessesWritingOneTableLoseAndTearNothing) {
    std::string path = dir.Path();
    int changes = ChangesPerWriter();
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int w = 0; w < 4; ++w) {
        writers.push_back(std::make_unique<ChildProcess>(
            [path, w, changes] {
                TDataEngine engine;
                engine.StartEngine();
                TDataDirectory* directory
                    = engine.CreateSession()->OpenDirectory("db", path, false);
                WriterResult result = RunWriter(*directory, w, changes, uint32_t(1000 + w));
                WriteContents(path + "/writer" + std::to_string(w) + ".txt", result.committed);
                return result.torn == 0 && result.reads > 0 ? 0 : 1;
            },
            600));
    }
    Contents expected;
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(writers[size_t(w)]->Join(), 0) << "writer " << w;
        Contents mine = ReadContentsFile(path + "/writer" + std::to_string(w) + ".txt");
        expected.insert(mine.begin(), mine.end());
    }
    EXPECT_TRUE(ReadContents(path) == expected);
    GlossaryCursor g(*directory);
    EXPECT_EQ(g.cursor.RecordCount(), int32_t(expected.size()));
}

// The same with four threads of one process, each with a session of its own. Built with
// ThreadSanitizer by tools/tsan.sh.
TEST_F(CursorTest, FourThreadsWithTheirOwnSessionsLoseAndTearNothing) {
    int changes = ChangesPerWriter();
    std::vector<TDataDirectory*> directories;
    for (int w = 0; w < 4; ++w)
        directories.push_back(engine.CreateSession()->OpenDirectory("db", dir.Path(), false));
    std::vector<WriterResult> results(4);
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            try {
                results[size_t(w)] = RunWriter(*directories[size_t(w)], w, changes, uint32_t(w));
            } catch (const std::exception& error) {
                failures[size_t(w)] = error.what();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    Contents expected;
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(failures[size_t(w)], "") << "thread " << w;
        EXPECT_EQ(results[size_t(w)].torn, 0) << "thread " << w;
        EXPECT_GT(results[size_t(w)].reads, 0) << "thread " << w;
        expected.insert(results[size_t(w)].committed.begin(), results[size_t(w)].committed.end());
    }
    EXPECT_TRUE(ReadContents(dir.Path()) == expected);
}

// ---------------------------------------------------------------------------------------------
// Stale state after a crash

TEST_F(CursorTest, LocksOfAKilledProcessAreFreeAtOnce) {
    {
        GlossaryCursor g(*directory);
        g.Insert("kalem", "yaz\xFD arac\xFD");
    }
    std::string path = dir.Path();
    Signal holding;
    ChildProcess holder([&] {
        TDataEngine engine;
        engine.StartEngine();
        TDataDirectory* directory = engine.CreateSession()->OpenDirectory("db", path, false);
        GlossaryCursor g(*directory);
        directory->StartTransaction({ "datalar" });
        g.cursor.MoveFirst();
        if (g.cursor.ReadNext(g.record.data()) != 0
            || g.cursor.ReadCurrent(g.record.data(), true) != 0
            || !g.cursor.Table().LockSemaphore(7))
            return 1;
        holding.Send();
        pause();
        return 0;
    });
    ASSERT_TRUE(holding.WaitFor(10000));
    holder.Kill();

    // With retries this short a lock still held would fail at once, not wait.
    session->Settings().LockRetryCount = 1;
    session->Settings().LockWaitTime = 5;
    engine.Settings().TableTransLockRetryCount = 3;
    engine.Settings().TableWriteLockRetryCount = 3;
    GlossaryCursor g(*directory);
    EXPECT_TRUE(g.cursor.Table().LockSemaphore(7));
    EXPECT_EQ(CodeOf([&] { SetExplanation(g, "kalem", "kur\xFEun kalem"); }), 0);
    EXPECT_EQ(CodeOf([&] {
        directory->StartTransaction({ "datalar" });
        g.Insert("silgi");
        directory->CommitTransaction(true);
    }),
        0);
    EXPECT_EQ(ReadContents(path).size(), 2u);
}

// A lock file left empty by a process killed while making it, or with a registry of zeros by a
// power cut, is taken over by the next opener.
TEST_F(CursorTest, ALockFileLeftEmptyByACrashIsTakenOver) {
    ScratchDir other;
    {
        TDataDirectory* there = session->OpenDirectory("o", other.Path(), false);
        there->ReleaseTable(there->CreateTable("datalar", GlossaryDefinition()));
    }
    std::filesystem::remove(other.File("zolvek.lck"));
    std::string path = other.Path();
    EXPECT_EQ(RunInChild([path] {
        TFaultScope faults;
        faults->Arm({ TOSCall::Write, 1, 0, TAction::Kill, "zolvek.lck" });
        TDataEngine engine;
        engine.StartEngine();
        engine.CreateSession()->OpenDirectory("db", path, false);
        return 0;
    }),
        -1);
    ASSERT_EQ(std::filesystem::file_size(other.File("zolvek.lck")), 0u);
    {
        TDataEngine fresh;
        fresh.StartEngine();
        GlossaryCursor g(*fresh.CreateSession()->OpenDirectory("db", path, false));
        g.Insert("kalem");
        EXPECT_EQ(g.Words(), std::vector<std::string> { "kalem" });
    }
    // A power cut can keep a file's length and lose its bytes: the registry reads as zeros.
    uintmax_t length = std::filesystem::file_size(other.File("zolvek.lck"));
    ASSERT_GT(length, 8u);
    std::ofstream(other.File("zolvek.lck"), std::ios::binary | std::ios::trunc)
        << std::string(length, '\0');
    TDataEngine after_power_cut;
    after_power_cut.StartEngine();
    GlossaryCursor g(*after_power_cut.CreateSession()->OpenDirectory("db", path, false));
    g.Insert("silgi");
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "kalem", "silgi" }));
    std::vector<uint8_t> registry = ReadFileBytes(other.File("zolvek.lck"));
    EXPECT_NE(std::string(registry.begin(), registry.end()).find("datalar"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// kill -9

// A writer that its parent kills: it tells the parent each change through a pipe, "B <op>
// <word> <version> <repeat>" before it and "D" once it returned; ops are I(nsert), M(emo
// rewrite) and X (delete).
void RunKilledWriter(const std::string& path, Contents words, int round, uint32_t seed, int out) {
    TDataEngine engine;
    engine.StartEngine();
    GlossaryCursor g(*engine.CreateSession()->OpenDirectory("db", path, false));
    std::mt19937 random(seed);
    std::vector<std::string> known;
    for (const auto& [word, memo] : words)
        known.push_back(word);
    auto say = [&](const std::string& line) {
        std::string text = line + "\n";
        if (write(out, text.data(), text.size()) != ssize_t(text.size()))
            _exit(3);
    };
    for (int n = 0;; ++n) {
        int choice = int(random() % 10);
        size_t repeat = random() % 150;
        if (known.empty() || choice < 4) {
            std::string word = "k" + std::to_string(round) + "_" + std::to_string(n);
            say("B I " + word + " 0 " + std::to_string(repeat));
            g.Insert(word, Memo(word, 0, repeat));
            known.push_back(word);
        } else if (choice < 8) {
            std::string word = known[random() % known.size()];
            say("B M " + word + " " + std::to_string(n) + " " + std::to_string(repeat));
            SetExplanation(g, word, Memo(word, n, repeat));
        } else {
            size_t at = random() % known.size();
            say("B X " + known[at] + " 0 0");
            Remove(g, known[at]);
            known.erase(known.begin() + ptrdiff_t(at));
        }
        say("D");
    }
}

struct LoggedChange {
    char op = 0;
    std::string word;
    std::string memo;
};

// Reads what a log of a killed writer says into the model; returns the change in flight.
std::optional<LoggedChange> ApplyLog(const std::string& log, Contents& model, int& changes) {
    std::optional<LoggedChange> in_flight;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line == "D") {
            if (in_flight->op == 'X')
                model.erase(in_flight->word);
            else
                model[in_flight->word] = in_flight->memo;
            in_flight.reset();
            ++changes;
            continue;
        }
        std::istringstream fields(line.substr(2));
        LoggedChange change { line[2], "", "" };
        char op = 0;
        int version = 0;
        size_t repeat = 0;
        fields >> op >> change.word >> version >> repeat;
        change.op = op;
        change.memo = Memo(change.word, version, repeat);
        in_flight = change;
    }
    return in_flight;
}

// Another process opens the table as the next user would, verifies it and reads every word
// into `out`: 0 when it verified clean, 1 when verify named damage, 2 when the open refused it.
int CheckInAnotherProcess(const std::string& path, const std::string& out) {
    return RunInChild(
        [path, out] {
            TDataEngine engine;
            engine.StartEngine();
            TDataDirectory* directory = engine.CreateSession()->OpenDirectory("db", path, false);
            try {
                GlossaryCursor g(*directory);
                // The walk sees one state of the table: a transaction holds the table's
                // transaction byte, so writers still running wait meanwhile.
                directory->StartTransaction({ "datalar" });
                if (!VerifyTable(g.cursor.Table()).empty())
                    return 1;
                Contents contents;
                g.cursor.MoveFirst();
                while (g.cursor.ReadNext(g.record.data()) == 0)
                    contents[g.Word(g.record)] = g.Explanation(g.record);
                directory->RollbackTransaction();
                WriteContents(out, contents);
                return 0;
            } catch (const EZOLVEKEngineError& error) {
                std::fprintf(stderr, "the check was refused: %s\n", error.what());
                return 2;
            }
        },
        20);
}

// The change in flight is fully there or fully absent; the model follows what the table holds.
void SettleInFlight(const std::optional<LoggedChange>& in_flight, const Contents& actual,
    Contents& model, const std::string& where) {
    if (!in_flight)
        return;
    const std::string& word = in_flight->word;
    auto found = actual.find(word);
    bool before = model.count(word) ? found != actual.end() && found->second == model[word]
                                    : found == actual.end();
    bool after = in_flight->op == 'X' ? found == actual.end()
                                      : found != actual.end() && found->second == in_flight->memo;
    EXPECT_TRUE(before || after) << where << ": " << in_flight->op << " " << word << " is "
                                 << (found == actual.end()
                                            ? "gone"
                                            : "\"" + found->second.substr(0, 40) + "\"");
    if (found != actual.end())
        model[word] = found->second;
    else
        model.erase(word);
}

// kill -9 of a writer at random moments, 1,000 times in the long run: after every kill another
// process opens the table, which verifies clean without a repair (the journal of the change in
// flight is played back), holds every change the writer reported done, and holds the change in
// flight either whole or not at all.
TEST_F(CursorTest, AWriterKilledAtAnyMomentLeavesNoDamage) {
    int rounds = LongRuns() ? 1000 : 10;
    std::string path = dir.Path();
    std::string seen = dir.File("okunan.txt");
    Contents model;
    std::mt19937 random(20261211);
    int damaged = 0;
    int changes = 0;
    double slowest_check_ms = 0;
    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        uint32_t seed = random();
        ChildProcess writer([&] {
            close(fds[0]);
            RunKilledWriter(path, model, round, seed, fds[1]);
            return 0;
        });
        close(fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 70));
        writer.Kill();
        std::string log;
        char chunk[4096];
        for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
            log.append(chunk, size_t(n));
        close(fds[0]);
        std::optional<LoggedChange> in_flight = ApplyLog(log, model, changes);

        auto start = std::chrono::steady_clock::now();
        int checked = CheckInAnotherProcess(path, seen);
        slowest_check_ms = std::max(slowest_check_ms,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        ASSERT_GE(checked, 0) << "the check crashed or hung after kill " << round;
        EXPECT_EQ(checked, 0) << "kill " << round << " left a damaged table";
        if (checked != 0) {
            ++damaged;
            break;
        }
        Contents actual = ReadContentsFile(seen);
        SettleInFlight(in_flight, actual, model, "kill " + std::to_string(round));
        ASSERT_TRUE(actual == model) << "kill " << round << ": a change that had returned is lost";
    }
    EXPECT_EQ(damaged, 0);
    std::printf("kills %d, changes %d, damaged after a kill %d, repairs 0, slowest check %.0f ms\n",
        rounds, changes, damaged, slowest_check_ms);
}

// Four writers at once, one of them killed at random again and again (and started anew): the
// others go on, and after every kill the table verifies clean in another process. At the end
// every writer's reported changes are there and each change in flight is whole or absent.
TEST_F(CursorTest, OneOfFourWritersKilledAtRandomLeavesNoDamage) {
    int kills = LongRuns() ? 200 : 6;
    std::string path = dir.Path();
    std::string seen = dir.File("okunan.txt");
    std::mt19937 random(424242);
    struct Writer {
        std::unique_ptr<ChildProcess> process;
        int fd = -1;
        Contents model;
        int round = 0;
    };
    std::vector<Writer> writers(4);
    int changes = 0;
    auto start_writer = [&](int w) {
        Writer& writer = writers[size_t(w)];
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        uint32_t seed = random();
        // Each writer's words are its own: "k<round>_" with rounds 1000 * w + its restarts.
        int round = 1000 * (w + 1) + writer.round++;
        Contents words = writer.model;
        writer.process = std::make_unique<ChildProcess>([&, fds, seed, round, words] {
            close(fds[0]);
            RunKilledWriter(path, words, round, seed, fds[1]);
            return 0;
        });
        close(fds[1]);
        writer.fd = fds[0];
    };
    auto stop_writer = [&](int w) {
        Writer& writer = writers[size_t(w)];
        writer.process->Kill();
        std::string log;
        char chunk[4096];
        for (ssize_t n; (n = read(writer.fd, chunk, sizeof chunk)) > 0;)
            log.append(chunk, size_t(n));
        close(writer.fd);
        return ApplyLog(log, writer.model, changes);
    };
    for (int w = 0; w < 4; ++w)
        start_writer(w);
    std::vector<std::optional<LoggedChange>> in_flight(4);
    for (int kill = 0; kill < kills; ++kill) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
        int w = int(random() % 4);
        std::optional<LoggedChange> change = stop_writer(w);
        int checked = CheckInAnotherProcess(path, seen);
        ASSERT_EQ(checked, 0) << "kill " << kill << " of writer " << w;
        // Its own words are settled now: no other writer touches them.
        Contents actual = ReadContentsFile(seen);
        SettleInFlight(change, actual, writers[size_t(w)].model, "kill " + std::to_string(kill));
        for (const auto& [word, memo] : writers[size_t(w)].model)
            EXPECT_EQ(actual.count(word) ? actual[word] : "<gone>", memo) << word;
        start_writer(w);
    }
    Contents expected;
    for (int w = 0; w < 4; ++w) {
        in_flight[size_t(w)] = stop_writer(w);
    }
    ASSERT_EQ(CheckInAnotherProcess(path, seen), 0);
    Contents actual = ReadContentsFile(seen);
    for (int w = 0; w < 4; ++w) {
        SettleInFlight(in_flight[size_t(w)], actual, writers[size_t(w)].model, "the end");
        expected.insert(writers[size_t(w)].model.begin(), writers[size_t(w)].model.end());
    }
    EXPECT_TRUE(actual == expected);
    std::printf("kills %d of four writers, changes %d, damaged 0\n", kills, changes);
}

// ---------------------------------------------------------------------------------------------
// Encryption

bool Contains(const std::vector<uint8_t>& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end())
        != haystack.end();
}

TEST_F(EngineFixture, AnEncryptedGlossaryShowsNoneOfItsText) {
    TableDefinition definition = GlossaryDefinition();
    definition.Encrypted = true;
    definition.Password = "g\xFDzli s\xF6z";
    CreateTable("gizli", definition);
    Contents written;
    {
        GlossaryCursor g(*directory, "gizli");
        for (int i = 0; i < 150; ++i) {
            std::string word = "sözcük" + std::to_string(1000 + i);
            std::string memo = "açıklaması " + word + " için yazıldı; " + std::string(i * 9, 'm');
            written[Utf8ToCp1254(word)] = Utf8ToCp1254(memo);
            g.Insert(Utf8ToCp1254(word), Utf8ToCp1254(memo));
        }
    }
    // Every change wrote its units' encrypted bytes to the journal too.
    ASSERT_TRUE(std::filesystem::exists(dir.File("gizli.jnl")));
    std::vector<std::vector<uint8_t>> files;
    for (const char* name : { "gizli.dat", "gizli.idx", "gizli.blb", "gizli.jnl" })
        files.push_back(ReadFileBytes(dir.File(name)));
    for (const auto& [word, memo] : written) {
        std::string upper = word;
        UpperCaseLocale(1055, upper);
        for (const std::vector<uint8_t>& bytes : files) {
            EXPECT_FALSE(Contains(bytes, word)) << word;
            EXPECT_FALSE(Contains(bytes, upper)) << upper;
            EXPECT_FALSE(Contains(bytes, memo.substr(0, 24))) << memo;
        }
    }
    auto times = [&] {
        std::vector<std::filesystem::file_time_type> stamps;
        for (const char* name : { "gizli.dat", "gizli.idx", "gizli.blb" })
            stamps.push_back(std::filesystem::last_write_time(dir.File(name)));
        return stamps;
    };
    auto stamps = times();
    for (const char* password : { "yanl\xFD\xFE", "" }) {
        TDataEngine other;
        other.StartEngine();
        TDataSession* stranger = other.CreateSession();
        if (*password != '\0')
            stranger->AddPassword(password);
        TDataDirectory* there = stranger->OpenDirectory("o", dir.Path(), false);
        EXPECT_EQ(CodeOf([&] { GlossaryCursor g(*there, "gizli"); }), ZOLVEK_NOTSUFFTABLERIGHTS);
        EXPECT_EQ(CodeOf([&] { RepairTable(*there, "gizli"); }), ZOLVEK_NOTSUFFTABLERIGHTS);
    }
    EXPECT_EQ(times(), stamps);
    for (size_t i = 0; i < files.size(); ++i) {
        const char* names[] = { "gizli.dat", "gizli.idx", "gizli.blb", "gizli.jnl" };
        EXPECT_EQ(ReadFileBytes(dir.File(names[i])), files[i]) << names[i];
    }
    // The right password reads every word and memo back.
    GlossaryCursor g(*directory, "gizli");
    Contents back;
    g.cursor.MoveFirst();
    while (g.cursor.ReadNext(g.record.data()) == 0)
        back[g.Word(g.record)] = g.Explanation(g.record);
    EXPECT_TRUE(back == written);
}

} // namespace
} // namespace zolvek
