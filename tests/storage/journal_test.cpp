// The rollback journal on three plain files: what a change overwrites is saved once and put back
// by a rollback, by the next opener of a journal whose writer is gone, and never from a record
// whose checksum fails; a live journal is busy to others; a journal of another table's shape is
// not played back.
#include "db/base/errors.h"
#include "db/storage/engine.h"
#include "db/storage/engine_file.h"
#include "db/storage/journal.h"
#include "support/test_support.h"

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace zolvek {
namespace {

using namespace zolvek::testing;

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

const TJournalShape kShape { 216, 3, 4096, 512 };

// Three files of one table with their journal, in an engine of their own (a process of its own
// as far as the locks go).
struct Table {
    TDataEngine engine;
    std::array<std::unique_ptr<TEngineFile>, 3> files;
    TTableJournal journal { engine.OpenFiles(), engine.Errors() };

    Table(const ScratchDir& dir, const TJournalShape& shape = kShape) {
        engine.StartEngine();
        const char* names[] = { "t.dat", "t.idx", "t.blb" };
        for (size_t i = 0; i < 3; ++i) {
            files[i] = std::make_unique<TEngineFile>(engine.OpenFiles(), engine.Errors());
            files[i]->SetName(dir.File(names[i]));
            files[i]->Open();
        }
        journal.Attach(dir.File("t.jnl"), "t", files[0].get(), files[1].get(), files[2].get(),
            shape, false, false);
    }
    void Write(size_t file, uint64_t offset, const std::string& text) {
        files[file]->WriteAt(offset, text.data(), text.size());
    }
};

class JournalTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::array<std::vector<uint8_t>, 3> original;

    void SetUp() override {
        const char* names[] = { "t.dat", "t.idx", "t.blb" };
        for (size_t i = 0; i < 3; ++i) {
            original[i].assign(1024 * (i + 2), uint8_t('a' + i));
            for (size_t k = 0; k < original[i].size(); k += 97)
                original[i][k] = uint8_t(k);
            WriteFileBytes(dir.File(names[i]), original[i]);
        }
    }
    std::array<std::vector<uint8_t>, 3> Files() const {
        return { ReadFileBytes(dir.File("t.dat")), ReadFileBytes(dir.File("t.idx")),
            ReadFileBytes(dir.File("t.blb")) };
    }
    bool JournalValid() const {
        std::vector<uint8_t> bytes = ReadFileBytes(dir.File("t.jnl"));
        return bytes.size() >= 8 && std::memcmp(bytes.data(), "ZOLVEKJR", 8) == 0;
    }
    // A change of every kind: overwrites (one twice, one across the old end), an append and a
    // cut below the old length.
    static void Change(Table& t) {
        t.Write(0, 100, std::string(300, 'X'));
        t.Write(0, 200, std::string(300, 'Y'));
        t.Write(1, 3000, std::string(2000, 'Z'));
        t.Write(2, 5000, std::string(10, 'W'));
        t.files[2]->Truncate(1500);
    }
};

TEST_F(JournalTest, RollBackPutsEveryFileBackAndCommitKeepsTheChange) {
    {
        Table t(dir);
        Change(t);
        EXPECT_TRUE(t.journal.Live());
        EXPECT_TRUE(JournalValid());
        t.journal.RollBack();
        EXPECT_FALSE(t.journal.Live());
        EXPECT_FALSE(JournalValid());
        EXPECT_EQ(Files(), original);
        // Each byte below a file's old length is saved once, nothing past it: data 100..499 (two
        // records), index 3000..3071, BLOB 1500..4095 for the cut; 20 bytes around each record.
        uint64_t saved = 400 + 72 + (4096 - 1500);
        EXPECT_EQ(
            ReadFileBytes(dir.File("t.jnl")).size(), TTableJournal::kHeaderSize + saved + 4 * 20);
    }
    Table t(dir);
    Change(t);
    std::array<std::vector<uint8_t>, 3> changed = Files();
    t.journal.Commit();
    EXPECT_FALSE(JournalValid());
    EXPECT_EQ(Files(), changed);
    EXPECT_NE(changed, original);
}

// The writer goes away without a commit (its live lock goes with it): another opener finds the
// journal hot and plays it back; while the writer is there, the journal is busy.
TEST_F(JournalTest, AJournalWhoseWriterIsGoneIsPlayedBackAndALiveOneIsBusy) {
    auto writer = std::make_unique<Table>(dir);
    Change(*writer);
    Table other(dir);
    EXPECT_TRUE(other.journal.MayBeHot());
    EXPECT_EQ(other.journal.RecoverHot(), TTableJournal::TRecovery::Busy);
    EXPECT_NE(Files(), original);
    writer.reset();
    EXPECT_TRUE(other.journal.MayBeHot());
    EXPECT_EQ(other.journal.RecoverHot(), TTableJournal::TRecovery::Recovered);
    EXPECT_EQ(Files(), original);
    EXPECT_FALSE(other.journal.MayBeHot());
    EXPECT_EQ(other.journal.RecoverHot(), TTableJournal::TRecovery::NotHot);
}

TEST_F(JournalTest, AJournalOfAnotherShapeIsNotPlayedBack) {
    {
        Table writer(dir);
        Change(writer);
    }
    std::array<std::vector<uint8_t>, 3> changed = Files();
    TJournalShape other_shape = kShape;
    other_shape.record_size = 224;
    {
        Table stranger(dir, other_shape);
        EXPECT_FALSE(stranger.journal.MayBeHot());
        EXPECT_EQ(stranger.journal.RecoverHot(), TTableJournal::TRecovery::NotHot);
    }
    EXPECT_EQ(Files(), changed);
    EXPECT_TRUE(JournalValid());
}

// A record whose checksum fails ends the playback there: the records before it are put back,
// it and those after it are not, and the files are still cut to their lengths.
TEST_F(JournalTest, PlaybackStopsAtTheFirstRecordWhoseChecksumFails) {
    {
        Table writer(dir);
        writer.Write(0, 0, std::string(10, 'X')); // record 1: data bytes 0..9
        writer.Write(1, 0, std::string(10, 'Y')); // record 2: index bytes 0..9
        writer.Write(2, 0, std::string(10, 'Z')); // record 3: BLOB bytes 0..9
        writer.Write(2, 9000, "past the end");
    }
    std::vector<uint8_t> journal = ReadFileBytes(dir.File("t.jnl"));
    // Record 2 starts after the header and record 1 (16 + 10 + 4 bytes); flip one of its bytes.
    size_t second = TTableJournal::kHeaderSize + 30;
    ASSERT_GT(journal.size(), second + 20);
    journal[second + 16] ^= 0xFF;
    WriteFileBytes(dir.File("t.jnl"), journal);
    Table other(dir);
    EXPECT_EQ(other.journal.RecoverHot(), TTableJournal::TRecovery::Recovered);
    std::array<std::vector<uint8_t>, 3> files = Files();
    EXPECT_EQ(files[0], original[0]);
    EXPECT_EQ(std::string(files[1].begin(), files[1].begin() + 10), std::string(10, 'Y'));
    EXPECT_EQ(std::string(files[2].begin(), files[2].begin() + 10), std::string(10, 'Z'));
    EXPECT_EQ(files[2].size(), original[2].size());
}

// A write is saved only where it changes what is on disk; a later write of the same change that
// changes bytes the first one left alone saves those then, so the rollback still gives back the
// file exactly as it was. A protected unit whose write brings what was promised costs nothing
// more, and one that brings other bytes is saved where those differ.
TEST_F(JournalTest, OnlyChangedBytesAreSavedAndEveryOneOfThemIsPutBack) {
    Table t(dir);
    auto journal_size = [&] { return ReadFileBytes(dir.File("t.jnl")).size(); };
    // Index bytes 1000..1999: change two bytes far apart.
    std::string unit(original[1].begin() + 1000, original[1].begin() + 2000);
    unit[10] = 'Q';
    unit[900] = 'R';
    t.Write(1, 1000, unit);
    // Two stretches of one byte each, 20 bytes of record around each, after the header.
    EXPECT_LT(journal_size(), TTableJournal::kHeaderSize + 2 * (20 + 32));
    size_t after_first = journal_size();
    // The same unit again, now changing the bytes between and the two changed before.
    std::string again(1000, 'S');
    t.Write(1, 1000, again);
    EXPECT_GT(journal_size(), after_first + 900);
    // Protected with its image and the bytes on disk, then written as promised: one batch.
    std::vector<uint8_t> before(original[0].begin() + 512, original[0].begin() + 1024);
    std::vector<uint8_t> image = before;
    image[3] ^= 0x5A;
    t.journal.Protect(*t.files[0], 512, image.size(), image.data(), before.data());
    t.journal.WritePending();
    size_t after_promise = journal_size();
    t.files[0]->WriteAt(512, image.data(), image.size());
    EXPECT_EQ(journal_size(), after_promise);
    // Protected with an image that the write then does not bring: the write is saved as well.
    std::vector<uint8_t> other = before;
    other[100] ^= 0x33;
    t.journal.Protect(*t.files[0], 1536, other.size(), before.data(), nullptr);
    t.journal.WritePending();
    t.files[0]->WriteAt(1536, other.data(), other.size());
    t.journal.RollBack();
    EXPECT_EQ(Files(), original);
}

// A journal file that another table object of this process is creating is held alone for a
// moment (created, closed, opened again): a change that begins then waits for it rather than
// failing with "access denied".
TEST_F(JournalTest, AJournalBeingCreatedElsewhereIsWaitedFor) {
    Table t(dir);
    TEngineFile creator(t.engine.OpenFiles(), t.engine.Errors());
    creator.SetName(dir.File("t.jnl"));
    creator.create_new = true;
    creator.Create();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        creator.Close();
    });
    EXPECT_NO_THROW(t.Write(0, 100, std::string(10, 'X')));
    release.join();
    EXPECT_TRUE(t.journal.Live());
    t.journal.RollBack();
    EXPECT_EQ(Files(), original);
}

// The ranges a journal holds: merged where they meet or overlap, in any order of adding; the
// gaps of a range are exactly what no range holds.
TEST(JournalRanges, MergeWhereTheyMeetAndLeaveExactGaps) {
    TRangeSet set;
    for (auto [start, end] : std::vector<TRangeSet::TRange> { { 100, 200 }, { 300, 400 },
             { 50, 60 }, { 200, 250 }, { 390, 500 }, { 10, 20 }, { 15, 55 } })
        set.Add(start, end);
    EXPECT_EQ(
        set.Ranges(), (std::vector<TRangeSet::TRange> { { 10, 60 }, { 100, 250 }, { 300, 500 } }));
    struct Case {
        uint64_t start, end;
        std::vector<TRangeSet::TRange> gaps;
    };
    for (const Case& c : std::vector<Case> { { 0, 10, { { 0, 10 } } },
             { 0, 700, { { 0, 10 }, { 60, 100 }, { 250, 300 }, { 500, 700 } } }, { 120, 240, {} },
             { 55, 110, { { 60, 100 } } }, { 250, 300, { { 250, 300 } } },
             { 499, 501, { { 500, 501 } } } }) {
        std::vector<TRangeSet::TRange> gaps;
        set.AppendGaps(c.start, c.end, gaps);
        EXPECT_EQ(gaps, c.gaps) << c.start << ".." << c.end;
    }
    set.Add(0, 1000);
    EXPECT_EQ(set.Ranges(), (std::vector<TRangeSet::TRange> { { 0, 1000 } }));
}

} // namespace
} // namespace zolvek
