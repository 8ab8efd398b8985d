/*
 * Tests TBufferedFile's unit cache on a real file whose units are numbered from 1 and each filled,
 * in SetUp, with its own number, so a unit's first byte shows which unit came back and whether its
 * change reached the disk. TestFile fixes the layout and answers the unit count, cache size,
 * read-ahead limit and room checks from public fields the tests change; Requester answers
 * table-change checks and read-ahead sizes from fields and counts the checks; Owner answers
 * transaction and short-read questions from fields and counts MarkChanged calls. The tests reach
 * the cache through GetUnit, GetUnitFromRun, FlushUnits, Trim, DiscardAll and the
 * BeginChange/RollbackChange/EndChange bracket, and TUnitMap is also checked alone against
 * std::map.
 */
#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/storage/buffered_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <random>

namespace zolvek {
namespace {

using testing::CodeOf;
using testing::ScratchDir;

constexpr size_t kUnit = 16;
constexpr uint64_t kFirst = 512;

// A buffered file of 16-byte units after a 512-byte header, with the unit count kept here.
class TestFile : public TBufferedFile {
public:
    using TBufferedFile::TBufferedFile;
    // Read back by UnitCount and raised by CountOneMoreUnit when a unit is appended; tests set it
    // directly when they write an image or restore a header.
    uint32_t units = 0;
    // Returned by CacheSizeInUnits; tests change it and then call ResetCache or Trim before
    // relying on the new size.
    uint32_t cache_size = 8;
    uint32_t read_ahead = 4;
    // CheckRoomForOneMore raises ZOLVEK_TABLEFULL once units reaches this, so with 22 units and
    // max_units 22 asking for unit 23 fails.
    uint32_t max_units = 1000;

    uint32_t UnitCount() const override { return units; }
    size_t UnitSizeOnDisk() const override { return kUnit; }
    size_t PayloadSize() const override { return kUnit; }
    uint64_t FirstUnitOffset() const override { return kFirst; }
    uint32_t CacheSizeInUnits() const override { return cache_size; }
    uint32_t DefaultReadAheadLimit() const override { return read_ahead; }
    int ScanCount() const override { return 4; }
    // FullCacheOfPinnedOrDirtyUnitsGrows expects a full cache of 1 to grow to 1 + 64 by this step.
    uint32_t GrowthStep() const override { return 64; }

protected:
    // Each cache slot is a kUnit-byte buffer belonging to this file, matching both UnitSizeOnDisk
    // and PayloadSize.
    std::unique_ptr<TBuffer> CreateUnit() override {
        return std::make_unique<TBuffer>(*this, kUnit);
    }
    uint16_t CorruptCode() const override { return ZOLVEK_FILECORRUPT; }
    void CheckRoomForOneMore() override {
        if (units >= max_units)
            RaiseError(ZOLVEK_TABLEFULL);
    }
    void CountOneMoreUnit() override { ++units; }

public:
    // Exposes the protected NumberUnit so UnitMapTest can number buffers that no cache ever handed
    // out.
    static void SetNumber(TBuffer& buffer, uint32_t n) { NumberUnit(buffer, n); }
};

// Counts every CheckTableChanged call so a test can tell whether a request went past the cache,
// and returns wanted as the read-ahead size whatever the file or direction asked about.
class Requester : public TUnitRequester {
public:
    bool changed = false;
    int checks = 0;
    uint32_t wanted = 1;
    bool CheckTableChanged() override {
        ++checks;
        return changed;
    }
    uint32_t ReadAheadUnits(const TBufferedFile&, int) override { return wanted; }
};

// Answers from its fields; changes counts MarkChanged calls so a test can see how often the cache
// told its owner about written data.
class Owner : public TCacheOwner {
public:
    bool in_transaction = false;
    bool allow_short = false;
    int changes = 0;
    bool InTransaction() const override { return in_transaction; }
    bool AllowShortRead() const override { return allow_short; }
    bool StrictChangeDetection() const override { return false; }
    bool ForceBufferFlush() const override { return false; }
    void MarkChanged() override { ++changes; }
};

// Members are built in declaration order, so errors and files exist before file is constructed
// with them.
class BufferedFileTest : public ::testing::Test {
protected:
    TEngineErrors errors;
    TOpenFileTable files { errors };
    ScratchDir dir;
    Owner owner;
    Requester requester;
    TestFile file { files, errors };

    void SetUp() override {
        file.SetName(dir.File("t.dat"));
        file.Create();
        file.SetCacheOwner(&owner);
        // The image gives units 1 to 20 every byte equal to their number, so byte 7 on disk means
        // unit 7 was left alone.
        std::vector<uint8_t> image(kFirst + 20 * kUnit);
        for (uint32_t n = 1; n <= 20; ++n)
            std::fill_n(image.begin() + ptrdiff_t(file.UnitOffset(n)), kUnit, uint8_t(n));
        file.WriteAt(0, image.data(), image.size());
        // The count is set only after the image is on disk, and ResetCache follows so the cache
        // starts empty over the new contents.
        file.units = 20;
        file.ResetCache();
    }

    // Reads past the cache straight from the file, so it shows only what a flush has written.
    uint8_t FirstByteOnDisk(uint32_t n) {
        uint8_t byte = 0;
        file.ReadAt(file.UnitOffset(n), &byte, 1);
        return byte;
    }
};

TEST_F(BufferedFileTest, ALargeCacheFindsEveryUnitWhateverTheOrderOfRequests) {
    // The cache's table of units keeps runs of consecutive numbers in chunks; requests in file
    // order, strides that land on one chunk or one slot, read-ahead runs and random ones must
    // each find their own unit, through growth, eviction and removal.
    constexpr uint32_t kUnits = 40000;
    // 40000 units need more than a byte to tell apart, so each unit holds its number as a 32-bit
    // value.
    std::vector<uint8_t> image(kFirst + size_t(kUnits) * kUnit);
    for (uint32_t n = 1; n <= kUnits; ++n)
        StoreU32(image.data() + file.UnitOffset(n), n);
    file.WriteAt(0, image.data(), image.size());
    file.units = kUnits;
    // A cache of 5000 for 40000 units forces evictions during every pass, and read-ahead of 64
    // fills runs of consecutive slots.
    file.cache_size = 5000;
    file.read_ahead = 64;
    file.ResetCache();
    requester.wanted = 64;
    auto check = [&](uint32_t n, bool read_ahead) {
        TPinned<> unit(file.GetUnit(&requester, 0, n, read_ahead, rdForward));
        ASSERT_EQ(LoadU32(unit->Data()), n);
        // The cache may hold more than its size only by growing, so the count must stay within
        // Capacity after each request.
        ASSERT_LE(file.CachedCount(), size_t(file.Capacity()));
    };
    std::mt19937 random(7);
    for (bool read_ahead : { false, true }) {
        SCOPED_TRACE(read_ahead);
        for (uint32_t n = 1; n <= kUnits; ++n)
            check(n, read_ahead);
        for (uint32_t stride : { 64u, 1024u, 4096u, 8192u }) {
            for (uint32_t n = 1; n <= kUnits; n += stride)
                check(n, read_ahead);
        }
        for (int i = 0; i < 20000; ++i)
            check(uint32_t(random() % kUnits) + 1, read_ahead);
        // The last 3000 units are read last and 3000 is below the 5000-unit cache, so none of them
        // may have been evicted when the next loop checks.
        for (uint32_t n = kUnits; n > kUnits - 3000; --n)
            check(n, read_ahead);
        for (uint32_t n = kUnits; n > kUnits - 3000; --n)
            EXPECT_TRUE(file.IsCached(n)) << n;
    }
}

// The map of units against a std::map, through inserts, replacements, removals of present and
// absent numbers, chunks emptied and filled again, growth and clearing: numbers dense in runs
// (a scan), spread (random reads) and at the ends of the range.
TEST(UnitMapTest, AnswersAsAnOrderedMapDoes) {
    TEngineErrors errors;
    TOpenFileTable files { errors };
    // Only gives the buffers an owner; no file is created or read here.
    TestFile owner { files, errors };
    TUnitMap map;
    std::map<uint32_t, TBuffer*> model;
    auto make = [&](uint32_t n) {
        auto buffer = std::make_unique<TBuffer>(owner, 4);
        StoreU32(buffer->Data(), n);
        return buffer;
    };
    auto insert = [&](uint32_t n) {
        std::unique_ptr<TBuffer> buffer = make(n);
        // A buffer's number is set by its cache; this one is a friend of the buffer.
        TestFile::SetNumber(*buffer, n);
        model[n] = buffer.get();
        map.Insert(std::move(buffer));
    };
    auto remove = [&](uint32_t n) {
        std::unique_ptr<TBuffer> removed = map.Remove(n);
        auto it = model.find(n);
        if (it == model.end()) {
            EXPECT_EQ(removed, nullptr) << n;
            return;
        }
        EXPECT_EQ(removed.get(), it->second) << n;
        model.erase(it);
    };
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(map.size(), model.size());
        for (const auto& [n, buffer] : model)
            ASSERT_EQ(map.Find(n), buffer) << n;
        size_t visited = 0;
        map.ForEach([&](uint32_t n, std::unique_ptr<TBuffer>& buffer) {
            ++visited;
            auto it = model.find(n);
            ASSERT_NE(it, model.end()) << n;
            EXPECT_EQ(buffer.get(), it->second) << n;
        });
        EXPECT_EQ(visited, model.size());
    };
    std::mt19937 random(24);
    for (int round = 0; round < 3; ++round) {
        for (uint32_t n = 1; n <= 5000; ++n)
            insert(n);
        // Numbers at the top of the 32-bit range, at its midpoint and around 16, so chunk
        // boundaries and the highest keys are exercised.
        for (uint32_t n : { 0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u, 15u, 16u, 17u })
            insert(n);
        // Unit 7 is already present, so Insert must replace it and the model's entry is
        // overwritten to match.
        insert(7); // a replacement
        check("after a run");
        for (uint32_t n = 1; n <= 5000; n += 3)
            remove(n);
        for (int i = 0; i < 20000; ++i) {
            // Half the numbers fall densely in 1 to 6000, where earlier runs left chunks partly
            // filled, and half are spread over the whole 32-bit range.
            uint32_t n = random() % 2 == 0 ? uint32_t(random() % 6000) + 1 : uint32_t(random());
            if (random() % 3 == 0)
                insert(n);
            else
                remove(n);
            if (i % 997 == 0) {
                // A spot lookup every 997 steps catches a wrong answer near the change that caused
                // it, without a full check each step.
                ASSERT_EQ(map.Find(n), model.count(n) != 0 ? model[n] : nullptr) << n;
            }
        }
        check("after random changes");
        for (auto it = model.begin(); it != model.end();) {
            uint32_t n = it->first;
            // The iterator is advanced before remove erases the model entry it points at, which
            // would otherwise invalidate it.
            ++it;
            if (n % 2 == 0)
                remove(n);
        }
        check("after removing the even numbers");
        // All even numbers were just removed, so 100000, 100002 and so on up to 100126 are absent
        // whatever the random phase inserted.
        for (uint32_t n = 0; n < 64; ++n)
            EXPECT_EQ(map.Remove(n * 2 + 100000), nullptr);
        // Round 0 leaves the odd numbers behind for round 1 to insert over; clearing at the end of
        // round 1 makes round 2 start from an empty map.
        if (round == 1) {
            map.clear();
            model.clear();
            check("after clearing");
        }
    }
}

TEST_F(BufferedFileTest, FlushWritesRunsOfConsecutiveUnitsOnce) {
    // Units 5 and 6 form one run and 9 stands alone, so two write calls are expected for three
    // dirty units.
    for (uint32_t n : { 9u, 5u, 6u }) {
        TPinned<> unit(file.GetUnit(&requester, 0, n, false, rdNone));
        unit->Data()[0] = uint8_t(100 + n);
        unit->MarkDirty();
    }
    uint64_t writes_before = file.Stats().write_calls;
    EXPECT_TRUE(file.FlushUnits(false));
    EXPECT_EQ(file.Stats().write_calls - writes_before, 2u);
    EXPECT_EQ(FirstByteOnDisk(5), 105);
    EXPECT_EQ(FirstByteOnDisk(6), 106);
    EXPECT_EQ(FirstByteOnDisk(9), 109);
    EXPECT_EQ(FirstByteOnDisk(7), 7);
    // With nothing dirty left, a second flush writes nothing and returns false.
    EXPECT_FALSE(file.FlushUnits(false));
    // Two calls for three dirty units, one per run written in this case.
    EXPECT_EQ(owner.changes, 2);
}

TEST_F(BufferedFileTest, DirtyPinnedUnitIsCorruptUnlessSkipped) {
    TPinned<> unit(file.GetUnit(&requester, 0, 3, false, rdNone));
    unit->MarkDirty();
    // Skipping pinned units, the flush leaves unit 3 unwritten and returns false; without the skip
    // a dirty pinned unit raises ZOLVEK_FILECORRUPT.
    EXPECT_FALSE(file.FlushUnits(true));
    EXPECT_EQ(CodeOf([&] { file.FlushUnits(false); }), ZOLVEK_FILECORRUPT);
}

TEST_F(BufferedFileTest, ReadAheadFetchesSeveralUnitsInOneCall) {
    requester.wanted = 4;
    // Forward read-ahead of 4 from unit 3 covers units 3 to 6 in one read call, leaving 7
    // uncached.
    TPinned<> forward(file.GetUnit(&requester, 0, 3, true, rdForward));
    EXPECT_EQ(forward->Data()[0], 3);
    EXPECT_EQ(file.Stats().read_calls, 1u);
    for (uint32_t n = 3; n <= 6; ++n)
        EXPECT_TRUE(file.IsCached(n)) << n;
    EXPECT_FALSE(file.IsCached(7));

    // Backward from 12 the same limit covers units 9 to 12.
    TPinned<> backward(file.GetUnit(&requester, 0, 12, true, rdBackward));
    EXPECT_EQ(file.Stats().read_calls, 2u);
    for (uint32_t n = 9; n <= 12; ++n)
        EXPECT_TRUE(file.IsCached(n)) << n;
    // Near the end only what exists is asked for.
    TPinned<> tail(file.GetUnit(&requester, 0, 19, true, rdForward));
    EXPECT_TRUE(file.IsCached(20));
    // Cached units cost no read and no change check.
    int checks = requester.checks;
    // Unit 4 came in with the first read-ahead, so neither a change check nor a read is counted.
    TPinned<> again(file.GetUnit(&requester, 0, 4, true, rdForward));
    EXPECT_EQ(requester.checks, checks);
    EXPECT_EQ(file.Stats().read_calls, 3u);
}

// A pass in runs: one read and one change check per run, nothing placed in the cache, cached
// units taken from the cache, and a run read before a unit changed or was written never used.
TEST_F(BufferedFileTest, RunsReadPastTheCacheAndNeverServeAnOldUnit) {
    TUnitRun run;
    bool pinned = true;
    auto first_byte = [&](uint32_t n) {
        // pinned reports whether the unit came from the cache and must be released; a unit served
        // from the run is not pinned.
        TBuffer* unit = file.GetUnitFromRun(&requester, 0, n, 8, run, pinned);
        uint8_t byte = unit->Data()[0];
        if (pinned)
            file.ReleaseUnit(unit);
        return byte;
    };
    // Run length 8 from unit 1 covers 1 to 8 with one read and one check and places nothing in the
    // cache.
    for (uint32_t n = 1; n <= 8; ++n)
        EXPECT_EQ(first_byte(n), n);
    EXPECT_FALSE(pinned);
    EXPECT_EQ(file.Stats().read_calls, 1u);
    EXPECT_EQ(requester.checks, 1);
    EXPECT_EQ(file.CachedCount(), 0u);
    EXPECT_EQ(first_byte(9), 9); // the next run
    EXPECT_EQ(file.Stats().read_calls, 2u);

    // Unit 11 changed in the cache and not written: the cache wins over the run.
    {
        TPinned<> unit(file.GetUnit(&requester, 0, 11, false, rdNone));
        unit->Data()[0] = 111;
        unit->MarkDirty();
    }
    // Unit 11 is dirty in the cache, so the cached copy with 111 is returned, pinned, instead of
    // the run's byte 11.
    EXPECT_EQ(first_byte(11), 111);
    EXPECT_TRUE(pinned);
    // Written and pushed out of the cache: the run read before is read again.
    EXPECT_EQ(first_byte(12), 12);
    uint64_t reads = file.Stats().read_calls;
    {
        TPinned<> unit(file.GetUnit(&requester, 0, 13, false, rdNone));
        unit->Data()[0] = 113;
        unit->MarkDirty();
    }
    file.FlushUnits(false);
    file.DiscardAll();
    // The run holding unit 12 was read before 13 was written; 13's GetUnit cost one read and a
    // fresh run another, hence more than reads + 1.
    EXPECT_EQ(first_byte(13), 113);
    EXPECT_FALSE(pinned);
    EXPECT_GT(file.Stats().read_calls, reads + 1);
    // Near the end the run holds what exists; a change reported reads nothing.
    EXPECT_EQ(first_byte(20), 20);
    // Dropping the run makes the next call read again, and so check for a change first.
    run.Drop();
    requester.changed = true;
    // A reported change returns nullptr before anything is read.
    EXPECT_EQ(file.GetUnitFromRun(&requester, 0, 20, 8, run, pinned), nullptr);
    // Unit 21 lies past the count of 20.
    EXPECT_EQ(CodeOf([&] { file.GetUnitFromRun(&requester, 0, 21, 8, run, pinned); }),
        ZOLVEK_FILECORRUPT);
}

TEST_F(BufferedFileTest, LeastRecentlyUsedCleanUnitIsReused) {
    file.cache_size = 3;
    file.ResetCache();
    for (uint32_t n : { 1u, 2u, 3u })
        file.ReleaseUnit(file.GetUnit(&requester, 0, n, false, rdNone));
    // Touching unit 1 again leaves unit 2 as the least recently used clean unit, so unit 4 takes
    // its slot.
    file.ReleaseUnit(file.GetUnit(&requester, 0, 1, false, rdNone)); // 2 is now the oldest
    file.ReleaseUnit(file.GetUnit(&requester, 0, 4, false, rdNone));
    EXPECT_FALSE(file.IsCached(2));
    EXPECT_TRUE(file.IsCached(1));
    EXPECT_EQ(file.CachedCount(), 3u);
    // A clean released unit could be reused, so the cache did not grow.
    EXPECT_EQ(file.Capacity(), 3u);
}

TEST_F(BufferedFileTest, FullCacheOfPinnedOrDirtyUnitsGrows) {
    file.cache_size = 1;
    file.ResetCache();
    TPinned<> pinned(file.GetUnit(&requester, 0, 1, false, rdNone));
    TPinned<> second(file.GetUnit(&requester, 0, 2, false, rdNone));
    // With unit 1 still pinned there is nothing to evict, so the cache grows by GrowthStep from 1
    // to 65.
    EXPECT_EQ(file.Capacity(), 1u + 64u);
    EXPECT_EQ(second->Data()[0], 2);
    // Inside a transaction dirty units are not flushed to make room.
    second->MarkDirty();
    pinned.Reset();
    second.Reset();
    owner.in_transaction = true;
    file.cache_size = 1;
    file.Trim();
    // Unit 1 is clean and released and is dropped; dirty unit 2 cannot be flushed inside a
    // transaction and stays.
    EXPECT_EQ(file.CachedCount(), 1u); // the dirty unit stays
    TPinned<> third(file.GetUnit(&requester, 0, 3, false, rdNone));
    EXPECT_TRUE(file.IsCached(2));
    // Making room for unit 3 did not write unit 2, whose byte on disk is still 2.
    EXPECT_EQ(FirstByteOnDisk(2), 2);
}

TEST_F(BufferedFileTest, AppendingAndBadUnitNumbers) {
    // Unit 21 is one past the count of 20, so it is appended: the count becomes 21 and its bytes
    // are zero.
    TPinned<> appended(file.GetUnit(&requester, 0, 21, false, rdNone));
    EXPECT_EQ(file.units, 21u);
    EXPECT_EQ(appended->Data()[0], 0);
    EXPECT_EQ(CodeOf([&] { file.GetUnit(&requester, 0, 0, false, rdNone); }), ZOLVEK_FILECORRUPT);
    // Unit 23 is two past the count of 21, so it is not an append.
    EXPECT_EQ(CodeOf([&] { file.GetUnit(&requester, 0, 23, false, rdNone); }), ZOLVEK_FILECORRUPT);
    file.max_units = 22;
    file.ReleaseUnit(file.GetUnit(&requester, 0, 22, false, rdNone));
    // Unit 22 was appended up to max_units, so unit 23 is refused with ZOLVEK_TABLEFULL and the
    // count stays 22.
    EXPECT_EQ(CodeOf([&] { file.GetUnit(&requester, 0, 23, false, rdNone); }), ZOLVEK_TABLEFULL);
    EXPECT_EQ(file.units, 22u);
}

TEST_F(BufferedFileTest, ShortReadsRaiseUnlessTheTableAllowsThem) {
    file.units = 25; // units 21..25 exist only in the count
    requester.wanted = 4;
    // Read-ahead from 19 asks for 19 to 22, but the file holds only 20 units, so the short read
    // raises ZOLVEK_READERR.
    EXPECT_EQ(CodeOf([&] { file.GetUnit(&requester, 0, 19, true, rdForward); }), ZOLVEK_READERR);
    owner.allow_short = true;
    TPinned<> unit(file.GetUnit(&requester, 0, 19, true, rdForward));
    EXPECT_TRUE(file.IsCached(20));
    EXPECT_FALSE(file.IsCached(21));
    // Even with short reads allowed, unit 22 asked for alone with nothing on disk raises
    // ZOLVEK_FILECORRUPT.
    EXPECT_EQ(CodeOf([&] { file.GetUnit(&requester, 0, 22, false, rdNone); }), ZOLVEK_FILECORRUPT);
}

TEST_F(BufferedFileTest, ChangeReportedOnMissAndDiscardKeepsPinnedUnitsAlive) {
    TPinned<> held(file.GetUnit(&requester, 0, 1, false, rdNone));
    requester.changed = true;
    // Unit 2 is not cached, so the reported change is seen and nullptr returned.
    EXPECT_EQ(file.GetUnit(&requester, 0, 2, false, rdNone), nullptr);
    held->Data()[1] = 42;
    held->MarkDirty();
    file.DiscardAll();
    EXPECT_EQ(file.CachedCount(), 0u);
    // DiscardAll empties the cache but a pinned buffer stays readable until its pin is reset.
    EXPECT_EQ(held->Data()[1], 42); // still valid memory until released
    held.Reset();
    // The discarded dirty unit is never written, so there is nothing to flush.
    EXPECT_FALSE(file.FlushUnits(false));
    requester.changed = false;
    TPinned<> fresh(file.GetUnit(&requester, 0, 1, false, rdNone));
    // Unit 1 is read again from disk, where byte 1 is still 1, not the discarded 42.
    EXPECT_EQ(fresh->Data()[1], 1);
}

TEST_F(BufferedFileTest, TrimAndTruncateToHeader) {
    file.cache_size = 2;
    file.ResetCache();
    {
        TPinned<> a(file.GetUnit(&requester, 0, 1, false, rdNone));
        TPinned<> b(file.GetUnit(&requester, 0, 2, false, rdNone));
        TPinned<> c(file.GetUnit(&requester, 0, 3, false, rdNone));
    }
    // Three units pinned at once grew the 2-unit cache, so three stay cached after release.
    EXPECT_EQ(file.CachedCount(), 3u);
    file.Trim();
    // Trim drops released units back down to the size of 2 and shrinks the capacity to match.
    EXPECT_EQ(file.CachedCount(), 2u);
    EXPECT_EQ(file.Capacity(), 2u);
    file.TruncateToHeader(false);
    // Only the 512-byte header remains.
    EXPECT_EQ(file.Size(), int64_t(kFirst));
}

} // namespace
} // namespace zolvek

namespace zolvek {
namespace {

TEST_F(BufferedFileTest, RolledBackChangeRestoresUnitsAndDropsAppendedOnes) {
    {
        TPinned<> earlier(file.GetUnit(&requester, 0, 2, false, rdNone));
        earlier->Data()[0] = 77;
        // Marked dirty before BeginChange, so the rollback must restore 77, not the file's 2.
        earlier->MarkDirty(); // a change made before the journal opened stays
    }
    file.BeginChange();
    {
        TPinned<> unit(file.GetUnit(&requester, 0, 3, false, rdNone));
        unit->Data()[0] = 99;
        unit->MarkDirty();
        TPinned<> again(file.GetUnit(&requester, 0, 2, false, rdNone));
        // Changed without MarkDirty, yet the rollback still brings back 77.
        again->Data()[0] = 55;
        // An append inside the change; the rollback drops it from the cache.
        TPinned<> appended(file.GetUnit(&requester, 0, 21, false, rdNone));
        appended->Data()[0] = 1;
    }
    file.RollbackChange();
    // RollbackChange leaves the count to the owner, so the test puts it back to 20.
    file.units = 20; // the owner restores its header
    EXPECT_FALSE(file.IsCached(21));
    TPinned<> three(file.GetUnit(&requester, 0, 3, false, rdNone));
    EXPECT_EQ(three->Data()[0], 3);
    EXPECT_TRUE(three->Dirty()); // written again, in case a flush wrote part of the change
    TPinned<> two(file.GetUnit(&requester, 0, 2, false, rdNone));
    EXPECT_EQ(two->Data()[0], 77);
    EXPECT_TRUE(two->Dirty());
    two.Reset();
    three.Reset();
    // A finished change keeps its units.
    file.BeginChange();
    {
        TPinned<> unit(file.GetUnit(&requester, 0, 4, false, rdNone));
        unit->Data()[0] = 44;
        unit->MarkDirty();
    }
    // After EndChange unit 4 keeps 44, and the flush writes it.
    file.EndChange();
    file.FlushUnits(false);
    EXPECT_EQ(FirstByteOnDisk(4), 44);
}

} // namespace
} // namespace zolvek
