/*
 * Checks TRecordsBitmap, a set of records numbered from 1 up to its size, first with fixed cases
 * and then against a plain vector-of-bool Model under random operations. The fixed tests pin down
 * the edge rules. Record 0 and positions above the size are ignored. Bits above the size stay
 * clear through Invert, shrinking, Assign, AssignWords and combining. FindNext and FindPrior
 * return the n-th set record strictly after or before a position. The random test keeps a bitmap
 * and a Model in step for 200 operations per seed and compares them after each operation with
 * ExpectSame.
 */
#include "db/base/records_bitmap.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace zolvek {
namespace {

// Sets the size and then every bit, so records 1..size are all set; most tests use this as their
// full operand.
TRecordsBitmap Filled(uint32_t size) {
    TRecordsBitmap bitmap;
    bitmap.SetSize(size);
    bitmap.SetAll();
    return bitmap;
}

TEST(RecordsBitmap, NewBitmapIsEmptyWithoutStorage) {
    TRecordsBitmap bitmap;
    EXPECT_EQ(bitmap.Size(), 0u);
    EXPECT_EQ(bitmap.AllocatedWords(), 0u);
    EXPECT_EQ(bitmap.CountBits(), 0u);
    uint32_t position = 0;
    // Both searches must fail on a bitmap that has no storage at all.
    EXPECT_FALSE(bitmap.FindNext(position));
    position = 1;
    EXPECT_FALSE(bitmap.FindPrior(position));
}

TEST(RecordsBitmap, SetAllCountAndInvertStayWithinTheSize) {
    // The sizes sit on both sides of the 32 and 64 boundaries, so partial last words are
    // exercised.
    for (uint32_t size : { 1u, 31u, 32u, 33u, 63u, 64u, 65u, 128u, 1000u }) {
        TRecordsBitmap bitmap = Filled(size);
        EXPECT_EQ(bitmap.CountBits(), size);
        // Record `size` is the last valid record, and size + 1 is already outside.
        EXPECT_TRUE(bitmap.GetBit(size));
        EXPECT_FALSE(bitmap.GetBit(size + 1));
        bitmap.Invert();
        // A count of zero after Invert shows that inverting leaves the unused tail of the last
        // word clear; the size is printed on failure.
        EXPECT_EQ(bitmap.CountBits(), 0u) << size;
        bitmap.Invert();
        EXPECT_EQ(bitmap.CountBits(), size);
        bitmap.ClearAll();
        EXPECT_EQ(bitmap.CountBits(), 0u);
    }
}

TEST(RecordsBitmap, FindNextAndPriorAtTheEnds) {
    TRecordsBitmap bitmap;
    bitmap.SetSize(100);
    // Records 64 and 65 straddle a word boundary, since word k holds records 64k+1..64k+64, as the
    // words test below shows.
    bitmap.SetBit(7);
    bitmap.SetBit(64);
    bitmap.SetBit(65);
    bitmap.SetBit(100);

    uint32_t position = 0;
    ASSERT_TRUE(bitmap.FindNext(position));
    EXPECT_EQ(position, 7u);
    position = 100;
    // The search is strictly after the position, so from the last record nothing is found and the
    // position is left unchanged.
    EXPECT_FALSE(bitmap.FindNext(position));
    EXPECT_EQ(position, 100u);
    position = 7;
    // n counts set records: from 7 the third one is 100 (64, 65, 100), and there is no fourth.
    ASSERT_TRUE(bitmap.FindNext(position, 3));
    EXPECT_EQ(position, 100u);
    position = 7;
    EXPECT_FALSE(bitmap.FindNext(position, 4));

    // skipped starts nonzero so the test sees FindPrior overwrite it.
    uint32_t skipped = 99;
    position = 101;
    // From 101 the nearest prior record is 100, with none passed, so skipped is 0.
    ASSERT_TRUE(bitmap.FindPrior(position, 1, skipped));
    EXPECT_EQ(position, 100u);
    EXPECT_EQ(skipped, 0u);
    position = 5000; // far above N starts at N
    // The start is clamped to 100, which is found first and counted as skipped; the second, 65, is
    // returned.
    ASSERT_TRUE(bitmap.FindPrior(position, 2, skipped));
    EXPECT_EQ(position, 65u);
    EXPECT_EQ(skipped, 1u);
    position = 1;
    EXPECT_FALSE(bitmap.FindPrior(position, 1, skipped));
    EXPECT_EQ(skipped, 0u);
    position = 64;
    // Below 64 only record 7 is set, so the search fails, the position is kept, and skipped
    // reports the one record passed.
    EXPECT_FALSE(bitmap.FindPrior(position, 2, skipped));
    EXPECT_EQ(position, 64u);
    EXPECT_EQ(skipped, 1u); // passed record 7 only
}

TEST(RecordsBitmap, FindInFullWordsComputesThePositionDirectly) {
    TRecordsBitmap bitmap = Filled(64 * 4);
    uint32_t position = 10;
    // With all 256 records set, the 200th after 10 is 210; going back 200 from 210 gives 10, with
    // n - 1 = 199 skipped.
    ASSERT_TRUE(bitmap.FindNext(position, 200));
    EXPECT_EQ(position, 210u);
    uint32_t skipped = 0;
    ASSERT_TRUE(bitmap.FindPrior(position, 200, skipped));
    EXPECT_EQ(position, 10u);
    EXPECT_EQ(skipped, 199u);
}

TEST(RecordsBitmap, ShrinkingClearsAboveTheNewSizeAndGrowingFindsClearBits) {
    TRecordsBitmap bitmap = Filled(100);
    const size_t allocated = bitmap.AllocatedWords();
    // Shrinking to 40 drops records 41..100, so regrowing to 100 brings none of them back.
    bitmap.SetSize(40);
    EXPECT_EQ(bitmap.CountBits(), 40u);
    EXPECT_EQ(bitmap.AllocatedWords(), allocated); // storage kept while N > 0
    bitmap.SetSize(100);
    EXPECT_EQ(bitmap.CountBits(), 40u);
    EXPECT_FALSE(bitmap.GetBit(41));
    EXPECT_FALSE(bitmap.GetBit(100));
    // Size zero releases the storage, and growing afterwards gives clear bits.
    bitmap.SetSize(0);
    EXPECT_EQ(bitmap.Size(), 0u);
    EXPECT_EQ(bitmap.AllocatedWords(), 0u);
    bitmap.SetSize(10);
    EXPECT_EQ(bitmap.CountBits(), 0u);
}

TEST(RecordsBitmap, AssignTakesTheOtherSizeAndBits) {
    TRecordsBitmap small;
    small.SetSize(33);
    small.SetBit(1);
    small.SetBit(33);
    TRecordsBitmap large = Filled(1000);
    // Assign takes size 33 and the two bits; growing back to 1000 then shows the old set bits were
    // cleared, not merely hidden.
    large.Assign(small);
    EXPECT_EQ(large.Size(), 33u);
    EXPECT_EQ(large.CountBits(), 2u);
    large.SetSize(1000);
    EXPECT_EQ(large.CountBits(), 2u); // nothing of the old bits came back
    // Assigning from a temporary larger bitmap grows the target.
    small.Assign(Filled(70));
    EXPECT_EQ(small.Size(), 70u);
    EXPECT_EQ(small.CountBits(), 70u);
}

// The words as a file keeps them: read back, the same bitmap; bits above the size dropped, and
// nothing of a larger bitmap's old bits left.
TEST(RecordsBitmap, WordsGoOutAndComeBackWhole) {
    TRecordsBitmap out;
    out.SetSize(130);
    for (uint32_t record : { 1u, 64u, 65u, 128u, 130u })
        out.SetBit(record);
    // 130 records need ceil(130 / 64) = 3 words.
    ASSERT_EQ(out.WordsInUse(), 3u);
    std::vector<uint64_t> words(out.Words(), out.Words() + out.WordsInUse());
    // Record 1 is bit 0 and record 64 is bit 63 of word 0.
    EXPECT_EQ(words[0], (uint64_t(1) << 63) | 1u);
    // Reading into a full 1000-record bitmap checks that AssignWords clears everything beyond the
    // words given.
    TRecordsBitmap back = Filled(1000);
    back.AssignWords(130, words.data());
    EXPECT_EQ(back.Size(), 130u);
    EXPECT_EQ(back.CountBits(), 5u);
    for (uint32_t record : { 1u, 64u, 65u, 128u, 130u })
        EXPECT_TRUE(back.GetBit(record)) << record;
    back.SetSize(1000);
    EXPECT_EQ(back.CountBits(), 5u);
    words[2] = ~uint64_t(0); // records 129..192: only 129 and 130 are inside 130 records
    back.AssignWords(130, words.data());
    // Only record 129 is added to the five, giving six; the rest of word 2 is dropped, as growing
    // to 200 confirms.
    EXPECT_EQ(back.CountBits(), 6u);
    back.SetSize(200);
    EXPECT_EQ(back.CountBits(), 6u);
    // A zero size with a null pointer gives an empty bitmap.
    back.AssignWords(0, nullptr);
    EXPECT_EQ(back.Size(), 0u);
}

TEST(RecordsBitmap, PositionsOutsideTheSizeAreIgnored) {
    TRecordsBitmap bitmap;
    bitmap.SetSize(10);
    bitmap.SetBit(0);
    bitmap.SetBit(11);
    bitmap.SetBit(4'000'000'000u);
    EXPECT_EQ(bitmap.CountBits(), 0u);
    EXPECT_FALSE(bitmap.GetBit(0));
    EXPECT_FALSE(bitmap.GetBit(11));
    bitmap.SetAll();
    // ClearBit outside the size leaves the ten set bits alone.
    bitmap.ClearBit(11);
    EXPECT_EQ(bitmap.CountBits(), 10u);
}

TEST(RecordsBitmap, CombiningWithAShorterBitmapKeepsTheInvariant) {
    TRecordsBitmap longer = Filled(70);
    const TRecordsBitmap shorter = Filled(65);
    // ANDing with a 65-record bitmap clears records 66..70 of the longer one, because the shorter
    // one has no bits there.
    longer.AndWith(shorter);
    EXPECT_EQ(longer.CountBits(), 65u);
    TRecordsBitmap short_one;
    short_one.SetSize(10);
    // ORing with a longer bitmap takes only records within its own size of 10; growing to 70 shows
    // nothing beyond was written.
    short_one.OrWith(Filled(70));
    EXPECT_EQ(short_one.CountBits(), 10u);
    short_one.SetSize(70);
    EXPECT_EQ(short_one.CountBits(), 10u);
}

// The reference the randomized comparison checks against.
struct Model {
    // Index r - 1 holds record r, so the vector's size is the bitmap's size.
    std::vector<bool> bits; // bits[r - 1] is record r

    uint32_t Count() const {
        uint32_t count = 0;
        for (bool bit : bits)
            count += bit ? 1 : 0;
        return count;
    }
    bool FindNext(uint32_t& position, uint32_t n) const {
        // The 64-bit counter keeps position + 1 from wrapping at the largest uint32_t; each set
        // record decrements n, and the one that reaches zero ends the search.
        for (uint64_t r = uint64_t(position) + 1; r <= bits.size(); ++r) {
            if (bits[r - 1] && --n == 0) {
                position = uint32_t(r);
                return true;
            }
        }
        return false;
    }
    bool FindPrior(uint32_t& position, uint32_t n, uint32_t& skipped) const {
        // Reset first, so skipped is 0 when the search fails from position 0 or 1; otherwise it
        // counts set records passed before the n-th.
        skipped = 0;
        if (position <= 1)
            return false;
        // Starting at position - 1 clamped to the size matches the bitmap treating any higher
        // position as size + 1.
        const uint64_t start = std::min<uint64_t>(position - 1, bits.size());
        for (uint64_t r = start; r >= 1; --r) {
            if (bits[r - 1]) {
                if (n == 1) {
                    position = uint32_t(r);
                    return true;
                }
                --n;
                ++skipped;
            }
        }
        return false;
    }
};

// The count is compared always, every bit when `every_bit` is set (the large sizes make that
// the costly part).
void ExpectSame(const TRecordsBitmap& bitmap, const Model& model, bool every_bit) {
    // A size mismatch stops the check before the per-record loop indexes the model.
    ASSERT_EQ(bitmap.Size(), model.bits.size());
    ASSERT_EQ(bitmap.CountBits(), model.Count());
    // Sizes above 1000 get the per-record check only when every_bit is set; smaller ones get it
    // every time.
    if (!every_bit && model.bits.size() > 1000)
        return;
    for (uint32_t r = 1; r <= model.bits.size(); ++r)
        ASSERT_EQ(bitmap.GetBit(r), bool(model.bits[r - 1])) << "record " << r;
}

class RecordsBitmapRandom : public ::testing::TestWithParam<uint32_t> { };

TEST_P(RecordsBitmapRandom, AgreesWithASimpleModel) {
    // Each seed gives a reproducible sequence, and a failure prints the seed and the step.
    const uint32_t seed = GetParam();
    std::mt19937 random(seed);
    const uint32_t sizes[] = { 1, 2, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 65536, 65537 };
    auto pick_size = [&] {
        // Picks a size near a word boundary, or one of the large ones, and one time in four adds 0
        // to 2 more records.
        return sizes[random() % std::size(sizes)] + (random() % 4 == 0 ? random() % 3 : 0);
    };
    // Density varies so that empty, full and mixed words all occur.
    auto fill = [&](TRecordsBitmap& bitmap, Model& model, uint32_t size) {
        // Sizing to zero first releases the storage, so the regrown bitmap starts clear like the
        // all-false model.
        bitmap.SetSize(0);
        bitmap.SetSize(size);
        model.bits.assign(size, false);
        const uint32_t density = random() % 5;
        for (uint32_t r = 1; r <= size; ++r) {
            bool set = false;
            switch (density) {
            case 0:
                set = random() % 1000 == 0;
                break;
            case 1:
                set = random() % 1000 != 0;
                break;
            case 2:
                set = random() % 2 == 0;
                break;
            case 3:
                // Runs of 64 records alternate between set and clear, following r / 64.
                set = (r / 64) % 2 == 0;
                break; // alternate full and empty words
            default:
                // Groups of three 64-record runs repeat: sparse (about 1 in 7), all set, then
                // clear.
                set = (r / 64) % 3 == 0 ? random() % 7 == 0 : (r / 64) % 3 == 1;
                break;
            }
            if (set) {
                bitmap.SetBit(r);
                model.bits[r - 1] = true;
            }
        }
    };

    TRecordsBitmap bitmap, other;
    Model model, other_model;
    fill(bitmap, model, pick_size());
    for (int step = 0; step < 200; ++step) {
        const uint32_t size = bitmap.Size();
        // Cases 0-6 change the bitmap and 7-11 all search, so searches take five of the twelve
        // choices.
        switch (random() % 12) {
        case 0: { // resize, shrinking or growing
            const uint32_t new_size = pick_size();
            bitmap.SetSize(new_size);
            model.bits.resize(new_size, false);
            break;
        }
        case 1: {
            // The other operand gets the same size, so the model can combine the two element by
            // element.
            fill(other, other_model, size);
            bitmap.AndWith(other);
            for (uint32_t i = 0; i < size; ++i)
                model.bits[i] = model.bits[i] && other_model.bits[i];
            break;
        }
        case 2: {
            fill(other, other_model, size);
            bitmap.OrWith(other);
            for (uint32_t i = 0; i < size; ++i)
                model.bits[i] = model.bits[i] || other_model.bits[i];
            break;
        }
        case 3:
            bitmap.Invert();
            model.bits.flip();
            break;
        case 4: {
            fill(other, other_model, pick_size());
            bitmap.Assign(other);
            model = other_model;
            break;
        }
        case 5:
            if (random() % 2 == 0) {
                bitmap.SetAll();
                model.bits.assign(size, true);
            } else {
                bitmap.ClearAll();
                model.bits.assign(size, false);
            }
            break;
        case 6: {
            for (int i = 0; i < 20; ++i) {
                // r ranges over 0..size+1, so position 0 and one past the end are tried; the model
                // updates only 1..size, expecting the bitmap to ignore the rest.
                const uint32_t r = uint32_t(random() % (size + 2));
                if (random() % 2 == 0) {
                    bitmap.SetBit(r);
                    if (r >= 1 && r <= size)
                        model.bits[r - 1] = true;
                } else {
                    bitmap.ClearBit(r);
                    if (r >= 1 && r <= size)
                        model.bits[r - 1] = false;
                }
            }
            break;
        }
        default: { // searches from random positions with random n
            for (int i = 0; i < 20; ++i) {
                const uint32_t start = uint32_t(random() % (size + 3));
                // n is mostly 1-3, but one time in four it goes up to 200, which is enough to
                // cross several words.
                const uint32_t n = random() % 4 == 0 ? 1 + random() % 200 : 1 + random() % 3;
                uint32_t got = start, want = start;
                ASSERT_EQ(bitmap.FindNext(got, n), model.FindNext(want, n))
                    << "next from " << start << " n " << n;
                ASSERT_EQ(got, want);
                // The two different starting values make sure both sides write skipped, even when
                // the search fails.
                uint32_t got_skipped = 7, want_skipped = 8;
                got = start;
                want = start;
                ASSERT_EQ(
                    bitmap.FindPrior(got, n, got_skipped), model.FindPrior(want, n, want_skipped))
                    << "prior from " << start << " n " << n;
                ASSERT_EQ(got, want);
                ASSERT_EQ(got_skipped, want_skipped);
            }
            break;
        }
        }
        // The full per-record check runs on every eighth step.
        ASSERT_NO_FATAL_FAILURE(ExpectSame(bitmap, model, step % 8 == 0))
            << "seed " << seed << " step " << step;
    }
}

// Seeds 1 through 6; the end of the range is excluded.
INSTANTIATE_TEST_SUITE_P(Seeds, RecordsBitmapRandom, ::testing::Range(1u, 7u));

} // namespace
} // namespace zolvek
