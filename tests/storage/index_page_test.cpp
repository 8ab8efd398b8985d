/*
 * Checks index pages end to end. Each case builds a table whose one secondary index covers a
 * single fixed-bytes field, fills a TPage, saves it to an image and loads that image into a fresh
 * TPage; it also reads the same image with TLeafImage, and both readings must give back the keys
 * and record numbers that went in. Packed-size bookkeeping is kept in one of two ways:
 * AdjustPackedSize after each insert and before each removal, or RecalcPackedSize after bulk
 * changes. Other cases cover node links and child counts, enciphered images, refusal of damaged
 * images with ZOLVEK_INDEXCORRUPT, copy currency and page capacity.
 */
#include "db/storage/index_page.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "support/engine_fixture.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace zolvek {
namespace {

using testing::CodeOf;
using testing::EngineFixture;
using testing::Field;
using Bytes = std::vector<uint8_t>;

// The same number is used both as the slot for InitForIndex and Initialise and as the index into
// file.Slots(), so the two always name the same index.
constexpr uint8_t kSlot = 1; // the secondary index of the tables below

// Every test releases each table it makes with ReleaseTable before it ends, and gives tables in
// loops distinct names through a counter.
class IndexPageTest : public EngineFixture {
protected:
    // A table whose secondary index covers one fixed-bytes field of `size` bytes.
    TDataTable* MakeTable(const std::string& name, TIndexCompression compression, bool unique,
        uint16_t size = 300, int32_t page_size = 1024, bool encrypted = false) {
        TableDefinition definition;
        definition.Fields.push_back(Field("X", kTypeBytes, size));
        IndexDefinition index;
        index.Name = "IX";
        // Refers to the one field defined above, so the key is that field's bytes: a presence byte
        // plus `size` value bytes, and 4 suffix bytes more when not unique (size 300 gives 301 or
        // 305).
        index.Fields = { 1 };
        index.Unique = unique;
        index.Compression = compression;
        definition.SecondaryIndexes.push_back(index);
        definition.IndexPageSize = page_size;
        definition.Encrypted = encrypted;
        // A password is set only for an encrypted table.
        definition.Password = encrypted ? "secret" : "";
        return directory->CreateTable(name, definition);
    }

    static Bytes Save(TPage& page) {
        // The buffer covers the page data plus the index page header, so it can hold a whole saved
        // page image.
        Bytes image(page.PageDataSize() + kIndexPageHeaderSize);
        page.Save(image.data());
        return image;
    }

    // The keys and record numbers of a leaf image as a walk along the leaves reads it; the
    // second pass must give what the first gave.
    static std::vector<std::pair<Bytes, uint32_t>> ReadAsWalk(TIndexFile& file, Bytes image) {
        TLeafImage leaf(file);
        // Assign returns false for an image that is no leaf (the damaged-image test relies on
        // this), so a failure here shows up as a failed expectation instead of an empty walk.
        EXPECT_TRUE(leaf.Assign(image, TPageFormat::ForSlot(file, kSlot)));
        size_t k = file.Slots()[kSlot].KeyLength;
        std::vector<std::pair<Bytes, uint32_t>> entries;
        while (leaf.Next())
            entries.emplace_back(Bytes(leaf.Key(), leaf.Key() + k), leaf.Ref());
        // Checks that the count in the image agrees with the number of entries Next actually
        // yielded.
        EXPECT_EQ(entries.size(), leaf.EntryCount());
        // Rewind must restart from the first entry with the same decompression state; only keys
        // are compared on the second pass.
        leaf.Rewind();
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_TRUE(leaf.Next());
            EXPECT_EQ(Bytes(leaf.Key(), leaf.Key() + k), entries[i].first) << "second pass " << i;
        }
        EXPECT_FALSE(leaf.Next());
        return entries;
    }

    static void Fill(TPage& page, const std::vector<Bytes>& keys) {
        for (const Bytes& key : keys) {
            // Appending at EntryCount() keeps the page in the order of `keys`. The returned
            // position is 1-based, so records get 1001, 1002 and so on.
            size_t pos = page.InsertEntry(page.EntryCount(), key.data());
            page.SetRef(pos, uint32_t(1000 + pos));
            // Called after the insert, once the entry and its neighbours are in place, so the
            // packed size includes the new entry.
            page.AdjustPackedSize(pos, true);
        }
    }
};

// Keys of a 301-byte index (presence byte and 300 value bytes, plus the suffix when non-unique)
// that stress both compression bytes: a shared prefix longer than 254 bytes, and keys that
// differ only in trailing zeros or only in a suffix ending in zeros.
std::vector<Bytes> StressKeys(size_t key_length, bool unique) {
    std::vector<Bytes> keys;
    auto key = [&](const std::string& value, uint32_t suffix) {
        Bytes k(key_length, 0);
        // Presence byte 1 marks a non-null value.
        k[0] = 1;
        std::copy(value.begin(), value.end(), k.begin() + 1);
        if (!unique)
            StoreU32BE(k.data() + key_length - 4, suffix);
        return k;
    };
    keys.push_back(key("A", 0x80000100));
    // Sorts right after "A" and 299 zeros, so entry 1 is the all-zero tail that trailing
    // compression can drop.
    keys.push_back(key(std::string("A\0\0\0\x01", 5), 0x80000100));
    keys.push_back(key(std::string(280, 'b'), 0x80000000));
    keys.push_back(key(std::string(280, 'b') + "c", 0x80000000));
    // After sorting this lands between the 280-'b' key and the 280-'b'-then-'c' key, because 'b' <
    // 'c'. It then shares 281 bytes (presence plus 280 'b') with the key before it.
    keys.push_back(key(std::string(299, 'b') + "d", 0x80000001));
    keys.push_back(key(std::string(300, 'e'), 0x80010000));
    if (!unique) {
        keys.push_back(key(std::string(300, 'e'), 0x80010001)); // suffix alone differs
        // An all-zero suffix, and next one whose suffix also ends in a zero byte.
        keys.push_back(key(std::string(300, 'f'), 0x00000000));
        keys.push_back(key(std::string(300, 'f'), 0x00000100));
    }
    // Positions on the page follow this order because Fill appends, so keys[pos - 1] is the key at
    // position pos.
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST_F(IndexPageTest, LeavesRoundTripInEveryCompressionMode) {
    int n = 0;
    // icFull is expected to behave as both icDuplicateByte and icTrailingByte, as the dup and
    // trail flags below show.
    for (TIndexCompression compression : { icNone, icDuplicateByte, icTrailingByte, icFull }) {
        for (bool unique : { true, false }) {
            SCOPED_TRACE(
                ::testing::Message() << "compression " << int(compression) << " unique " << unique);
            TDataTable* table
                = MakeTable("t" + std::to_string(n++), compression, unique, 300, 4096);
            TIndexFile& file = table->IndexFile();
            size_t k = file.Slots()[kSlot].KeyLength;
            ASSERT_EQ(k, unique ? 301u : 305u);
            std::vector<Bytes> keys = StressKeys(k, unique);

            TPage page(file);
            page.InitForIndex(kSlot);
            page.SetPageType(ptLeaf);
            Fill(page, keys);
            EXPECT_EQ(page.PackedSize(), page.ComputePackedSize());
            bool dup = compression == icDuplicateByte || compression == icFull;
            bool trail = compression == icTrailingByte || compression == icFull;
            // Entry 4 shares 281 bytes with entry 3: 254 is the most that is recorded.
            EXPECT_EQ(page.DupBytes(4), dup ? 254 : 0);
            EXPECT_EQ(page.DupBytes(1), 0);
            // Entry 1 is "A" and 299 zeros: the zeros go (254 at most) unless the mode keeps
            // them.
            EXPECT_EQ(page.TrailBytes(1), trail ? 254 : 0);
            if (compression != icNone) {
                // Each entry would take k + 4 bytes (key and record number) uncompressed; both
                // compressions must save something on these keys.
                EXPECT_LT(page.PackedSize(), keys.size() * (k + 4));
            } else {
                EXPECT_EQ(page.PackedSize(), 0u);
            }

            Bytes image = Save(page);
            TPage loaded(file);
            // Initialise with the slot comes before Load so the page knows the key layout it is
            // reading.
            loaded.Initialise(kSlot);
            loaded.Load(image.data());
            ASSERT_EQ(loaded.EntryCount(), keys.size());
            EXPECT_EQ(loaded.PageType(), ptLeaf);
            EXPECT_EQ(loaded.PackedSize(), page.PackedSize());
            for (size_t pos = 1; pos <= keys.size(); ++pos) {
                EXPECT_EQ(Bytes(loaded.Key(pos), loaded.Key(pos) + k), keys[pos - 1]) << pos;
                EXPECT_EQ(loaded.Ref(pos), 1000 + pos);
                EXPECT_EQ(loaded.DupBytes(pos), page.DupBytes(pos));
                EXPECT_EQ(loaded.TrailBytes(pos), page.TrailBytes(pos));
            }
            // A walk reads the same entries from the image without unpacking the page.
            std::vector<std::pair<Bytes, uint32_t>> walked = ReadAsWalk(file, image);
            ASSERT_EQ(walked.size(), keys.size());
            for (size_t i = 0; i < keys.size(); ++i) {
                EXPECT_EQ(walked[i].first, keys[i]) << i;
                // Here i is 0-based, so the record number is 1001 + i rather than 1000 + pos.
                EXPECT_EQ(walked[i].second, 1001 + i);
            }
            // Taking entries out (inside, first, last) keeps the bookkeeping exact.
            for (int step = 0; step < 3; ++step) {
                // Removes position 4, then 1, then whatever is last on the shrinking page.
                // AdjustPackedSize(false) comes before each RemoveEntry, the reverse of Fill's
                // order.
                size_t pos = step == 0 ? 4 : (step == 1 ? 1 : loaded.EntryCount());
                loaded.AdjustPackedSize(pos, false);
                loaded.RemoveEntry(pos);
                EXPECT_EQ(loaded.PackedSize(), loaded.ComputePackedSize());
            }
            directory->ReleaseTable(table);
        }
    }
}

// Full pages of keys as a glossary holds them: mostly short, sharing prefixes of any length, a
// long key followed by a shorter one, zeros inside and at the end, at key lengths where the
// shortest keys fill the key nearly whole. What is unpacked, and what a walk reads, must be the
// keys put in, byte for byte.
TEST_F(IndexPageTest, FullLeavesOfShortKeysRoundTrip) {
    // A fixed seed makes every run produce the same key sets.
    std::mt19937 random(24);
    int n = 0;
    for (uint16_t size : { 4, 12, 30, 175 }) {
        for (TIndexCompression compression : { icDuplicateByte, icTrailingByte, icFull }) {
            for (bool unique : { true, false }) {
                SCOPED_TRACE(::testing::Message() << "size " << size << " compression "
                                                  << int(compression) << " unique " << unique);
                TDataTable* table
                    = MakeTable("s" + std::to_string(n++), compression, unique, size, 4096);
                TIndexFile& file = table->IndexFile();
                size_t k = file.Slots()[kSlot].KeyLength;
                std::vector<Bytes> keys;
                for (int i = 0; i < 2000; ++i) {
                    Bytes key(k, 0);
                    key[0] = 1;
                    // One key in four gets a length up to the full field, the others up to 23
                    // bytes (or up to `size` when it is smaller), so short keys dominate.
                    size_t length = random() % 4 == 0 ? random() % (size + 1)
                                                      : random() % std::min<size_t>(size + 1, 24);
                    for (size_t j = 0; j < length; ++j)
                        key[1 + j] = "ab\0c"[random() % 4];
                    if (!unique)
                        StoreU32BE(key.data() + k - 4, uint32_t(random() % 3));
                    keys.push_back(key);
                }
                std::sort(keys.begin(), keys.end());
                // Drops exact duplicates so every entry on the page is distinct.
                keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

                TPage page(file);
                page.InitForIndex(kSlot);
                page.SetPageType(ptLeaf);
                size_t fitted = 0;
                // Appends one key at a time until the page reports overfull or the keys run out.
                while (fitted < keys.size() && !page.IsOverfull()) {
                    Fill(page, { keys[fitted] });
                    ++fitted;
                }
                // Only the key that pushed the page over is taken out, with its packed size
                // removed first; if every key fitted, nothing is removed.
                if (page.IsOverfull()) {
                    page.AdjustPackedSize(page.EntryCount(), false);
                    page.RemoveEntry(page.EntryCount());
                    --fitted;
                }
                // Fewer than 21 entries would mean compression did little for these short keys.
                ASSERT_GT(fitted, 20u);
                Bytes image = Save(page);
                TPage loaded(file);
                loaded.Initialise(kSlot);
                loaded.Load(image.data());
                ASSERT_EQ(loaded.EntryCount(), fitted);
                EXPECT_EQ(loaded.PackedSize(), page.PackedSize());
                std::vector<std::pair<Bytes, uint32_t>> walked = ReadAsWalk(file, image);
                ASSERT_EQ(walked.size(), fitted);
                for (size_t pos = 1; pos <= fitted; ++pos) {
                    ASSERT_EQ(Bytes(loaded.Key(pos), loaded.Key(pos) + k), keys[pos - 1]) << pos;
                    EXPECT_EQ(loaded.Ref(pos), page.Ref(pos));
                    // A leaf's entries keep no child count: those bytes stay zero.
                    EXPECT_EQ(
                        LoadU32(loaded.EntryBytes() + (pos - 1) * loaded.EntryWidth() + k + 4), 0u);
                    EXPECT_EQ(walked[pos - 1].first, keys[pos - 1]) << pos;
                }
                directory->ReleaseTable(table);
            }
        }
    }
}

TEST_F(IndexPageTest, NonLeafPagesKeepChildCountsAndLinks) {
    // Size 20, not unique: K is 25.
    TDataTable* table = MakeTable("t", icFull, false, 20);
    TIndexFile& file = table->IndexFile();
    size_t k = file.Slots()[kSlot].KeyLength;
    TPage page(file);
    page.InitForIndex(kSlot);
    page.SetPageType(ptNode);
    page.SetPrevPage(7);
    page.SetNextPage(9);
    Bytes key(k, 0);
    for (uint32_t i = 1; i <= 5; ++i) {
        key[1] = uint8_t('a' + i);
        // Inserting at i - 1 appends, so position i holds 'a' + i, record 100 + i and child count
        // 10 * i.
        size_t pos = page.InsertEntry(i - 1, key.data());
        page.SetRef(pos, 100 + i);
        page.SetSubtreeCount(pos, i * 10);
    }
    // 10 + 20 + 30 + 40 + 50 = 150; CountBefore(4) sums positions 1 to 3, giving 60.
    EXPECT_EQ(page.SubtreeTotal(), 150u);
    EXPECT_EQ(page.CountBefore(1), 0u);
    EXPECT_EQ(page.CountBefore(4), 60u);
    // No AdjustPackedSize call is made on this node, so nothing has been packed.
    EXPECT_EQ(page.PackedSize(), 0u);
    Bytes image = Save(page);
    TPage loaded(file);
    loaded.Initialise(kSlot);
    loaded.Load(image.data());
    EXPECT_EQ(loaded.PageType(), ptNode);
    EXPECT_EQ(loaded.PrevPage(), 7u);
    EXPECT_EQ(loaded.NextPage(), 9u);
    EXPECT_EQ(loaded.SubtreeTotal(), 150u);
    EXPECT_EQ(loaded.Ref(3), 103u);
    EXPECT_EQ(loaded.Key(5)[1], 'a' + 5);
    // The image holds uncompressed entries of K + 8 bytes after the header.
    EXPECT_EQ(LoadU16(image.data() + 1), 5);
    // With K = 25, entry 1's record number sits at 38 and its child count at 42.
    EXPECT_EQ(LoadU32(image.data() + 13 + k), 101u);
    EXPECT_EQ(LoadU32(image.data() + 13 + k + 4), 10u);
    // A leaf counts its entries.
    TPage leaf(file);
    leaf.CopyFrom(loaded);
    // The copied entries still carry the counts 10 to 50 in their bytes, but as a leaf each entry
    // counts as one and SubtreeCount reads 0.
    leaf.SetPageType(ptLeaf);
    EXPECT_EQ(leaf.SubtreeTotal(), 5u);
    EXPECT_EQ(leaf.CountBefore(1), 0u);
    EXPECT_EQ(leaf.SubtreeCount(2), 0u);
    directory->ReleaseTable(table);
}

TEST_F(IndexPageTest, EncryptedTablesEncipherWholePages) {
    // Size 40, unique, so K is 41; encrypted with 1024-byte pages.
    TDataTable* table = MakeTable("secret", icNone, true, 40, 1024, true);
    TIndexFile& file = table->IndexFile();
    ASSERT_NE(file.Cipher(), nullptr);
    size_t k = file.Slots()[kSlot].KeyLength;
    TPage page(file);
    page.InitForIndex(kSlot);
    page.SetPageType(ptRootLeaf);
    Bytes key(k, 'Q');
    key[0] = 1;
    Fill(page, { key });
    Bytes image = Save(page);
    EXPECT_EQ(
        std::search(image.begin(), image.end(), key.begin() + 1, key.begin() + 9), image.end());
    // The type byte is enciphered too, so the whole page image changes, header included.
    EXPECT_NE(image[0], ptRootLeaf);
    TPage loaded(file);
    loaded.Initialise(kSlot);
    loaded.Load(image.data());
    ASSERT_EQ(loaded.EntryCount(), 1u);
    EXPECT_EQ(Bytes(loaded.Key(1), loaded.Key(1) + k), key);
    EXPECT_EQ(loaded.PageType(), ptRootLeaf);
    // TLeafImage deciphers the image itself before walking it.
    std::vector<std::pair<Bytes, uint32_t>> walked = ReadAsWalk(file, image);
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(walked[0].first, key);
    directory->ReleaseTable(table);
}

TEST_F(IndexPageTest, DamagedImagesAreRefusedWith8965) {
    TDataTable* table = MakeTable("t", icFull, false, 20);
    TIndexFile& file = table->IndexFile();
    size_t k = file.Slots()[kSlot].KeyLength; // 25
    TPage page(file);
    page.InitForIndex(kSlot);
    page.SetPageType(ptLeaf);
    std::vector<Bytes> keys;
    for (int i = 0; i < 6; ++i) {
        Bytes key(k, 0);
        key[0] = 1;
        key[1] = 'k';
        key[2] = uint8_t('a' + i);
        // Distinct suffixes keep the six keys distinct and sorted by their third byte and suffix.
        StoreU32BE(key.data() + k - 4, 0x80000000u + uint32_t(i));
        keys.push_back(key);
    }
    Fill(page, keys);
    const Bytes good = Save(page);
    // Entry layout: d, t, kept bytes, suffix, record number. Entry 1 starts at 13.
    const size_t first_t = 14;
    // k - 4 is the 21 bytes before the suffix, less the bytes entry 1 drops; the 8 are the 4-byte
    // suffix and the 4-byte record number.
    const size_t second = 13 + 2 + (k - 4 - page.TrailBytes(1)) + 8;
    struct Damage {
        const char* what;
        std::function<void(Bytes&)> apply;
    };
    const Damage damages[] = {
        { "page type", [](Bytes& b) { b[0] = 9; } },
        { "entry count past the data", [](Bytes& b) { StoreU16(b.data() + 1, 0xFFFF); } },
        { "one entry more than the bytes", [](Bytes& b) { StoreU16(b.data() + 1, 7); } },
        { "packed size", [](Bytes& b) { StoreU16(b.data() + 11, LoadU16(b.data() + 11) + 1); } },
        { "first entry shares bytes", [](Bytes& b) { b[13] = 1; } },
        { "shared bytes reach the suffix", [&](Bytes& b) { b[second] = uint8_t(k - 3); } },
        { "dropped bytes beyond the key", [&](Bytes& b) { b[first_t] = uint8_t(k - 3); } },
        { "dropped bytes over 254", [&](Bytes& b) { b[first_t] = 255; } },
    };
    for (const Damage& damage : damages) {
        Bytes image = good;
        damage.apply(image);
        TPage loaded(file);
        loaded.Initialise(kSlot);
        EXPECT_EQ(CodeOf([&] { loaded.Load(image.data()); }), ZOLVEK_INDEXCORRUPT) << damage.what;
        // A walk that reads the image itself refuses it too, at the latest on its last entry.
        TLeafImage walked(file);
        EXPECT_EQ(CodeOf([&] {
            // Assign may throw at once or the error may come during Next; a false return with no
            // throw fails the expectation.
            if (walked.Assign(image, TPageFormat::ForSlot(file, kSlot))) {
                while (walked.Next()) { }
            }
        }),
            ZOLVEK_INDEXCORRUPT)
            << damage.what;
    }

    // A non-leaf page whose count needs more bytes than a page holds.
    page.SetPageType(ptNode);
    // Recalculated after the type change so the saved header is consistent and only the count is
    // damaged.
    page.RecalcPackedSize();
    Bytes node = Save(page);
    // One more entry than PageDataSize / (k + 8) uncompressed node entries can hold.
    StoreU16(node.data() + 1, uint16_t(page.PageDataSize() / (k + 8) + 1));
    TPage loaded(file);
    loaded.Initialise(kSlot);
    EXPECT_EQ(CodeOf([&] { loaded.Load(node.data()); }), ZOLVEK_INDEXCORRUPT);
    // A walk along the leaves is told that a page is no leaf.
    TLeafImage not_leaf(file);
    EXPECT_FALSE(not_leaf.Assign(node, TPageFormat::ForSlot(file, kSlot)));
    // And the undamaged image still loads.
    loaded.Initialise(kSlot);
    loaded.Load(good.data());
    EXPECT_EQ(loaded.EntryCount(), keys.size());
    directory->ReleaseTable(table);
}

TEST_F(IndexPageTest, ACopyKnowsWhetherItsPageChangedSince) {
    TDataTable* table = MakeTable("t", icFull, false, 20);
    TIndexFile& file = table->IndexFile();
    size_t k = file.Slots()[kSlot].KeyLength;
    TPage page(file);
    page.InitForIndex(kSlot);
    page.SetPageType(ptLeaf);
    Bytes key(k, 0);
    key[0] = 1;
    key[1] = 'a';
    Fill(page, { key });
    TPage copy(file);
    // A page that never copied anything is no current copy.
    EXPECT_FALSE(copy.IsCurrentCopyOf(page));
    copy.CopyFrom(page);
    EXPECT_TRUE(copy.IsCurrentCopyOf(page));
    // Any change of the page, and a page loaded again, leave the copy behind.
    const std::vector<std::function<void(TPage&)>> changes = {
        [](TPage& p) { p.SetRef(1, 77); },
        [&](TPage& p) {
            Bytes second = key;
            second[1] = 'b';
            p.AdjustPackedSize(p.InsertEntry(p.EntryCount(), second.data()), true);
        },
        [](TPage& p) { p.SetNextPage(5); },
        [&](TPage& p) {
            Bytes image = Save(p);
            // Loading the very same bytes again still counts as a change.
            p.Load(image.data());
        },
        [&](TPage& p) {
            Bytes third = key;
            third[1] = 'c';
            p.AdjustPackedSize(2, false);
            p.ReplaceKey(2, third.data());
            p.AdjustPackedSize(2, true);
        },
        [](TPage& p) {
            p.AdjustPackedSize(1, false);
            p.RemoveEntry(1);
        },
        [&](TPage& p) {
            TPage source(file);
            source.CopyFrom(p);
            // Takes an entry from a copy of the page itself, then recalculates the packed size
            // because no per-entry adjustment was made.
            p.InsertEntriesFrom(0, source, 1, 1);
            p.RecalcPackedSize();
        },
        [](TPage& p) {
            p.RemoveEntries(1, 1);
            p.RecalcPackedSize();
        },
        [](TPage& p) {
            Bytes first(p.EntryBytes(), p.EntryBytes() + p.EntryWidth());
            // Replaces all entries with the first one's bytes, leaving one entry.
            p.AssignEntries(first.data(), 1);
            p.RecalcPackedSize();
        },
        [&](TPage& p) { Fill(p, { key }); },
        [](TPage& p) { p.ClearEntries(); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // The copy keeps what it copied, however the page changes after.
        Bytes copied(copy.EntryBytes(), copy.EntryBytes() + copy.EntryCount() * copy.EntryWidth());
        changes[i](page);
        EXPECT_FALSE(copy.IsCurrentCopyOf(page)) << i;
        EXPECT_EQ(
            Bytes(copy.EntryBytes(), copy.EntryBytes() + copy.EntryCount() * copy.EntryWidth()),
            copied)
            << i;
        // Refreshes the copy so the next change starts from a current copy.
        copy.CopyFrom(page);
        EXPECT_TRUE(copy.IsCurrentCopyOf(page)) << i;
    }
    // The last change cleared the page; this puts one entry back with record number 1001.
    Fill(page, { key });
    copy.CopyFrom(page);
    // A change of the copy, and another page with the same entries, are no current copy either;
    // the page keeps its entries.
    TPage other(file);
    other.CopyFrom(page);
    // Currency is tied to the page copied from, not to equal contents.
    EXPECT_FALSE(copy.IsCurrentCopyOf(other));
    copy.SetRef(1, 78);
    EXPECT_FALSE(copy.IsCurrentCopyOf(page));
    EXPECT_EQ(page.Ref(1), 1001u);
    EXPECT_EQ(other.Ref(1), 1001u);
    EXPECT_EQ(copy.Ref(1), 78u);
    directory->ReleaseTable(table);
}

// The capacity is computed from the uncompressed entry width for the page kind, leaf or node.
TEST_F(IndexPageTest, CapacityAndOverfullFollowThePageKind) {
    // K = 152 on 1024-byte pages: 1011 / 156 = 6 leaf entries, 1011 / 160 = 6 node entries.
    TDataTable* table = MakeTable("t", icNone, true, 151);
    TIndexFile& file = table->IndexFile();
    EXPECT_EQ(file.PayloadSize(), 1011u);
    size_t k = file.Slots()[kSlot].KeyLength;
    ASSERT_EQ(k, 152u);
    TPage page(file);
    page.InitForIndex(kSlot);
    page.SetPageType(ptLeaf);
    EXPECT_EQ(page.Capacity(), 6u);
    page.SetPageType(ptNode);
    EXPECT_EQ(page.Capacity(), 6u);
    Bytes key(k, 1);
    for (int i = 0; i < 6; ++i)
        page.InsertEntry(0, key.data());
    EXPECT_FALSE(page.IsOverfull());
    page.InsertEntry(0, key.data());
    // The seventh entry exceeds a capacity of 6.
    EXPECT_TRUE(page.IsOverfull());
    directory->ReleaseTable(table);

    // A compressed leaf is full by packed bytes, not by entry count.
    TDataTable* compressed = MakeTable("c", icFull, true, 151);
    TPage leaf(compressed->IndexFile());
    leaf.InitForIndex(kSlot);
    leaf.SetPageType(ptLeaf);
    Bytes small(k, 0);
    // Only the presence byte and one value byte are non-zero; the rest is trailing zeros that full
    // compression drops.
    small[0] = 1;
    for (int i = 0; i < 50; ++i) {
        small[1] = uint8_t(i);
        size_t pos = leaf.InsertEntry(leaf.EntryCount(), small.data());
        leaf.AdjustPackedSize(pos, true);
    }
    // With 50 entries against a capacity of 6, fullness must come from packed bytes for this leaf.
    EXPECT_GT(leaf.EntryCount(), leaf.Capacity());
    EXPECT_FALSE(leaf.IsOverfull());
    directory->ReleaseTable(compressed);
}

} // namespace
} // namespace zolvek
