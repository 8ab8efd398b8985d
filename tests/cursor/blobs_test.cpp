// Memos through cursors: rewrites in place and compressed memos.
#include "cursor_fixture.h"

#include "db/base/bytes.h"
#include "db/cursor/table_verifier.h"
#include "db/storage/base_file.h"
#include "db/storage/records.h"
#include "support/faulty_os.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace zolvek {
namespace {

using namespace zolvek::testing;

// Rewrites one memo five times with 2500 to 2900 characters, each shorter than the first 3000, and
// expects the blob file never to grow, so every rewrite reuses the existing blocks.
TEST_F(CursorTest, MemoRewrittenInPlaceDoesNotGrowTheBlobFile) {
    GlossaryCursor g(*directory);
    std::string long_text(3000, 'a');
    g.Insert("kalem", long_text);
    auto size = std::filesystem::file_size(dir.File("datalar.blb"));
    for (int round = 0; round < 5; ++round) {
        // Round r writes 2500 + 100r copies of 'b' + r, so round 4 writes 2900 'f's.
        std::string text(2500 + round * 100, char('b' + round));
        // Modify works on the current record, so the cursor is first put back on the only record.
        g.cursor.MoveFirst();
        g.cursor.ReadNext(g.record.data());
        g.Modify("kalem", &text);
        EXPECT_EQ(std::filesystem::file_size(dir.File("datalar.blb")), size) << round;
        g.cursor.ReadCurrent(g.record.data());
        EXPECT_EQ(g.Explanation(g.record), text);
    }
    // Emptying the memo frees its chain.
    std::string empty;
    g.Modify("kalem", &empty);
    g.cursor.ReadCurrent(g.record.data());
    // ReadFieldValue returning true marks an empty field, the same meaning the next test checks
    // against empty texts.
    EXPECT_TRUE(g.cursor.ReadFieldValue(kExplanation, g.record.data(), nullptr));
    // A non-zero first free block shows that the emptied memo's blocks went onto the free list.
    EXPECT_NE(g.cursor.Table().BlobFile().Header().FirstFreeBlock, 0);
}

// Memos read record after record come from runs of blocks read past the cache: whole and
// exact, plain, compressed and encrypted, empty or many blocks long, on a pass from a cold cache
// and on one that goes over the same stretch again; in a few reads, not one per cacheful.
TEST_F(CursorTest, MemosReadRecordAfterRecordComeBackWhole) {
    struct Case {
        const char* table;
        int compression;
        bool encrypted;
    };
    // One table each for plain, level-6 compressed and encrypted memos, all with the glossary
    // layout.
    for (const Case& c : { Case { "duz", 0, false }, Case { "sikistirilmis", 6, false },
             Case { "gizli", 0, true } }) {
        SCOPED_TRACE(c.table);
        auto definition = GlossaryDefinition();
        definition.Fields[1].Compression = c.compression;
        if (c.encrypted) {
            definition.Encrypted = true;
            definition.Password = "gizli anahtar";
            // The session must hold the password before the encrypted table is created and opened.
            session->AddPassword("gizli anahtar");
        }
        CreateTable(c.table, definition);
        std::mt19937 random(5);
        std::map<std::string, std::string> written;
        {
            // This cursor is destroyed at the end of the block, so the reads below go through a
            // newly opened cursor.
            GlossaryCursor g(*directory, c.table);
            for (int i = 0; i < 300; ++i) {
                char word[16];
                std::snprintf(word, sizeof word, "k%04d", i);
                std::string text;
                // Target lengths run from 0 to 2999; a target of 0 gives an empty memo, and chunks
                // are added until the target is reached, so a text may end a few characters past
                // it.
                for (size_t n = random() % 3000; text.size() < n;)
                    text += "sat\xFDr " + std::to_string(random() % 1000) + " ";
                g.Insert(word, written[word] = text);
            }
        }
        GlossaryCursor g(*directory, c.table);
        const uint64_t reads_before = g.cursor.Table().BlobFile().Stats().read_calls;
        for (int pass = 0; pass < 2; ++pass) {
            g.cursor.MoveFirst();
            size_t read = 0;
            while (g.cursor.ReadNext(g.record.data()) == 0) {
                const std::string word = g.Word(g.record);
                // ReadFieldValue must report true exactly when the stored text was empty.
                ASSERT_EQ(g.cursor.ReadFieldValue(kExplanation, g.record.data(), nullptr),
                    written.at(word).empty())
                    << word;
                if (!written.at(word).empty()) {
                    ASSERT_EQ(g.Explanation(g.record), written.at(word)) << word;
                }
                ++read;
            }
            EXPECT_EQ(read, written.size());
        }
        // The read bound is checked only for uncompressed memos; with 2000 blocks, for example,
        // both passes together must use fewer than 40 read calls.
        if (c.compression == 0) {
            const TBlobFile& blobs = g.cursor.Table().BlobFile();
            EXPECT_LT(blobs.Stats().read_calls - reads_before, blobs.UnitCount() / 50)
                << blobs.UnitCount() << " blocks";
        }
    }
}

// The same repetitive text stored compressed must take under a quarter of the plain table's blocks
// and still read back byte for byte.
TEST_F(CursorTest, CompressedMemosTakeFewerBlocksAndReadBackExactly) {
    auto definition = GlossaryDefinition();
    definition.Fields[1].Compression = 6;
    CreateTable("sikistirilmis", definition);
    GlossaryCursor packed(*directory, "sikistirilmis");
    GlossaryCursor plain(*directory);
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "Yaz\xFDlar\xFD bir kez daha okuyal\xFDm. ";
    packed.Insert("kalem", text);
    plain.Insert("kalem", text);
    EXPECT_LT(packed.cursor.Table().BlobFile().UnitCount() * 4,
        plain.cursor.Table().BlobFile().UnitCount());
    packed.cursor.MoveFirst();
    ASSERT_EQ(packed.cursor.ReadNext(packed.record.data()), 0);
    EXPECT_EQ(packed.Explanation(packed.record), text);
    // The first block records the compressed size.
    uint32_t first = LoadU32(
        packed.record.data() + packed.cursor.GetFieldDescriptor(kExplanation).FieldOffset + 1);
    // first comes from the four bytes just after the field's first byte and names the memo's head
    // block, which stays pinned while its size is read.
    TPinned<TBlock> head(packed.cursor.Table().BlobFile().GetBlock(nullptr, first));
    EXPECT_LT(head->TotalSize(), text.size() / 4);
    // Releases the pin on the head block before the record is changed below.
    head.Reset();
    // A rewrite keeps the buffer's own value readable after the post.
    std::string shorter = text.substr(0, 900);
    // A 900-character rewrite of the compressed memo must read back exactly.
    packed.Modify("kalem", &shorter);
    packed.cursor.ReadCurrent(packed.record.data());
    EXPECT_EQ(packed.Explanation(packed.record), shorter);
    // The open BLOB still reads as the plain value after the post that stored it compressed.
    std::vector<uint8_t> edit(packed.cursor.RecordSize());
    packed.cursor.ReadCurrent(edit.data());
    packed.cursor.ReadCurrent(edit.data(), true);
    // The blob is opened for writing in this edit buffer and filled with the whole text at offset
    // 0 before the record is posted.
    packed.cursor.OpenBlobField(kExplanation, edit.data(), TBlobBuffer::bmWrite);
    packed.cursor.WriteBlobBytes(
        kExplanation, edit.data(), 0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    packed.cursor.ModifyRecord(edit.data());
    std::string read_back(text.size(), '\0');
    // After ModifyRecord the still open blob must return all text.size() bytes in plain form, not
    // the compressed bytes that were stored.
    EXPECT_EQ(packed.cursor.ReadBlobBytes(kExplanation, edit.data(), 0,
                  reinterpret_cast<uint8_t*>(read_back.data()), read_back.size()),
        text.size());
    EXPECT_EQ(read_back, text);
    packed.cursor.CloseBlobField(kExplanation, edit.data());
    // VerifyTable lists the inconsistencies it finds, so an empty list means none were found.
    EXPECT_EQ(VerifyTable(packed.cursor.Table()), std::vector<std::string> {});
}

} // namespace
} // namespace zolvek
