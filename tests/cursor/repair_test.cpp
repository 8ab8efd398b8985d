// Table repair: what a crash or damage leaves behind is rebuilt from the records, what cannot be
// kept is named, and damage repair cannot put right is refused with its code, as an open refuses
// it.
#include "cursor_fixture.h"

#include "db/base/bytes.h"
#include "db/cursor/table_repair.h"
#include "db/cursor/table_verifier.h"
#include "db/storage/records.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>

namespace zolvek {
namespace {

using namespace zolvek::testing;

void Patch(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void FlipBits(const std::string& path, uint64_t offset, uint8_t mask) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(std::streamoff(offset));
    char byte = 0;
    file.get(byte);
    file.seekp(std::streamoff(offset));
    file.put(char(byte ^ char(mask)));
}

std::vector<uint8_t> Bytes(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    StoreU32(bytes.data(), value);
    return bytes;
}

class RepairTest : public CursorTest {
protected:
    // Where things lie in the files of "datalar", taken from the open table.
    uint64_t first_record = 0;
    uint64_t record_size = 0;
    uint64_t block_size = 0;
    uint64_t explanation_offset = 0;

    // Fills the table with `count` words, every third with a memo of several blocks.
    std::vector<std::string> Fill(int count) {
        GlossaryCursor g(*directory);
        std::vector<std::string> words;
        for (int i = 0; i < count; ++i) {
            words.push_back("kelime" + std::to_string(1000 + i));
            g.Insert(words.back(), i % 3 == 0 ? std::string(900 + i, char('a' + i % 26)) : "");
        }
        first_record = g.cursor.Table().DataFile().FirstUnitOffset();
        record_size = g.cursor.Table().DataFile().Header().RecordSize;
        block_size = g.cursor.Table().BlobFile().UnitSizeOnDisk();
        explanation_offset = g.cursor.GetFieldDescriptor(kExplanation).FieldOffset;
        return words;
    }

    uint64_t RecordOffset(uint32_t n) const { return first_record + (n - 1) * record_size; }
    uint64_t BlockOffset(uint32_t n) const { return kFileHeaderSize + (n - 1) * block_size; }
    uint32_t FirstBlockOf(uint32_t record) {
        std::vector<uint8_t> image = ReadFileBytes(dir.File("datalar.dat"));
        return LoadU32(image.data() + RecordOffset(record) + explanation_offset + 1);
    }

    TRepairResult Repair() {
        TDataEngine other;
        other.StartEngine();
        return RepairTable(
            *other.CreateSession()->OpenDirectory("onarim", dir.Path(), false), "datalar");
    }

    std::vector<std::string> WordsAfter() {
        GlossaryCursor g(*directory);
        EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {});
        g.cursor.SelectIndex("INDEXX");
        return g.Words();
    }
};

TEST_F(RepairTest, DamageIsRebuiltAroundTheRecordsThatCheckOut) {
    std::vector<std::string> words = Fill(120);
    // A damaged index page, a record whose word changed behind its hash, a memo chain looping.
    Patch(dir.File("datalar.idx"), kFirstIndexPageOffset + 13 + 5, { 0x7F });
    Patch(dir.File("datalar.dat"), RecordOffset(17) + kRecordHeaderSize + 1, { 'X' });
    uint32_t block = FirstBlockOf(40);
    ASSERT_GT(block, 0u);
    Patch(dir.File("datalar.blb"), BlockOffset(block) + 4, Bytes(block));
    {
        GlossaryCursor g(*directory);
        EXPECT_FALSE(VerifyTable(g.cursor.Table()).empty());
    }

    TRepairResult result = Repair();
    EXPECT_EQ(result.records_kept, 119u);
    ASSERT_EQ(result.not_kept.size(), 2u);
    EXPECT_EQ(result.not_kept[0].rfind("record 17: its values do not match its RecordHash", 0), 0u)
        << result.not_kept[0];
    EXPECT_NE(result.not_kept[0].find("ANAHTAR=Xelime1016"), std::string::npos);
    EXPECT_EQ(result.not_kept[1].rfind("record 40: field ACIKLAMA:", 0), 0u) << result.not_kept[1];
    EXPECT_NE(result.not_kept[1].find("kept without it (ANAHTAR=kelime1039"), std::string::npos);

    words.erase(words.begin() + 16);
    EXPECT_EQ(WordsAfter(), words);
    {
        // Record 40 lost its memo, record 37 (the memo before it) kept its own.
        GlossaryCursor g(*directory);
        g.cursor.MoveToSequence(39);
        ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
        EXPECT_EQ(g.Word(g.record), "kelime1039");
        EXPECT_EQ(g.Explanation(g.record), "");
        g.cursor.MoveToSequence(36);
        ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
        EXPECT_EQ(g.Explanation(g.record), std::string(936, char('a' + 36 % 26)));
    }
    // The slots and blocks set free are taken again.
    GlossaryCursor g(*directory);
    EXPECT_EQ(g.Insert("yeni", std::string(2000, 'y')), 17u);
    EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {});
}

// A crash after the records reached the file and before the header did: the data file holds a
// record its header does not count, and half of another. Opening refuses it; repair keeps what
// is whole.
TEST_F(RepairTest, WholeRecordsAheadOfTheHeaderAreKeptAndAHalfOneCut) {
    std::vector<std::string> words = Fill(30);
    std::vector<uint8_t> header = ReadFileBytes(dir.File("datalar.dat"));
    header.resize(kFileHeaderSize);
    {
        GlossaryCursor g(*directory);
        g.Insert("sonradan");
    }
    words.push_back("sonradan");
    Patch(dir.File("datalar.dat"), 0, header);
    std::ofstream(dir.File("datalar.dat"), std::ios::app | std::ios::binary)
        << std::string(record_size / 2, '\x55');
    EXPECT_EQ(CodeOf([&] { GlossaryCursor g(*directory); }), ZOLVEK_HEADERCORRUPT);

    TRepairResult result = Repair();
    EXPECT_TRUE(result.not_kept.empty());
    EXPECT_EQ(result.records_kept, 31u);
    EXPECT_EQ(WordsAfter(), words);
}

TEST_F(RepairTest, RefusedWhileAnotherProcessHasTheTableOpen) {
    Fill(5);
    std::vector<uint8_t> before = ReadFileBytes(dir.File("datalar.idx"));
    Signal opened;
    Signal done;
    std::string path = dir.Path();
    ChildProcess holder([&] {
        TDataEngine engine;
        engine.StartEngine();
        GlossaryCursor g(*engine.CreateSession()->OpenDirectory("db", path, false));
        opened.Send();
        done.Wait();
        return 0;
    });
    ASSERT_TRUE(opened.WaitFor(10000));
    EXPECT_EQ(CodeOf([&] { Repair(); }), ZOLVEK_OSEACCES);
    done.Send();
    EXPECT_EQ(holder.Join(), 0);
    EXPECT_EQ(ReadFileBytes(dir.File("datalar.idx")), before);
}

// Damage to what describes the table is refused by open and repair with the same code, and
// changes nothing; damage below it is named by the verifier and put right by repair.
TEST_F(RepairTest, DamagedFilesAreRefusedOrPutRightAlike) {
    Fill(60);
    uint32_t chained = FirstBlockOf(1);
    struct Case {
        const char* what;
        const char* file;
        uint64_t offset;
        std::vector<uint8_t> bytes;
        bool repairable;
    };
    std::vector<Case> cases = {
        { "data format version", "datalar.dat", 8, { 99 }, false },
        { "record size", "datalar.dat", 45, { 0xFF, 0x7F }, false },
        { "field count", "datalar.dat", 47, { 0x00, 0x40 }, false },
        { "blob field count", "datalar.dat", 49, { 7, 0 }, false },
        { "next record number", "datalar.dat", 29, Bytes(0x7FFFFFF0), true },
        { "free record list head", "datalar.dat", 25, Bytes(100000), true },
        { "more live records than slots", "datalar.dat", 41, Bytes(61), true },
        { "a negative record count", "datalar.dat", 41, Bytes(0xFFFFFFFF), true },
        { "field type", "datalar.dat", kFileHeaderSize + 768 + 164, { 200 }, false },
        { "index slot count", "datalar.idx", 33, { 31 }, false },
        { "next page number", "datalar.idx", 29, Bytes(0x80000000), false },
        { "root page", "datalar.idx", 34, Bytes(0x7FFFFFFF), false },
        { "page count past the end of the file", "datalar.idx", 29, Bytes(0x5D000000), true },
        { "block count past the end of the file", "datalar.blb", 29, Bytes(0x5D000000), true },
        { "free block list head", "datalar.blb", 25, Bytes(0x7FFFFFFF), false },
        { "a leaf linked to itself", "datalar.idx", kFirstIndexPageOffset + 7, Bytes(1), true },
        { "a memo chain looping", "datalar.blb", BlockOffset(chained) + 4, Bytes(chained), true },
    };
    std::vector<std::string> pristine_names = { "datalar.dat", "datalar.idx", "datalar.blb" };
    std::vector<std::vector<uint8_t>> pristine;
    for (const std::string& name : pristine_names)
        pristine.push_back(ReadFileBytes(dir.File(name)));
    auto restore = [&] {
        for (size_t i = 0; i < pristine_names.size(); ++i) {
            std::ofstream out(dir.File(pristine_names[i]), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(pristine[i].data()),
                std::streamsize(pristine[i].size()));
        }
    };
    for (const Case& c : cases) {
        restore();
        Patch(dir.File(c.file), c.offset, c.bytes);
        std::vector<uint8_t> damaged = ReadFileBytes(dir.File(c.file));
        EngineCode open_code = CodeOf([&] {
            GlossaryCursor g(*directory);
            // A damaged page or chain shows when it is walked.
            std::vector<std::string> findings = VerifyTable(g.cursor.Table());
            if (!findings.empty())
                throw EZOLVEKEngineError(ZOLVEK_INDEXCORRUPT);
        });
        EXPECT_NE(open_code, 0) << c.what;
        EngineCode repair_code = CodeOf([&] { Repair(); });
        if (c.repairable) {
            EXPECT_EQ(repair_code, 0) << c.what;
            GlossaryCursor g(*directory);
            EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {}) << c.what;
        } else {
            EXPECT_EQ(repair_code, open_code) << c.what;
            EXPECT_EQ(ReadFileBytes(dir.File(c.file)), damaged) << c.what;
        }
    }
}

// Damage to a record's own bookkeeping (its status byte, its hash, a memo's null flag, its
// RecordID) is put right and the record kept, when its keys in the indexes vouch for it; each
// such record is listed, and verify names the damage first.
TEST_F(RepairTest, RecordsTheirIndexesVouchForAreKeptAndListed) {
    std::vector<std::string> pristine_words = Fill(60);
    struct Case {
        const char* what;
        uint32_t record;
        std::function<void()> damage;
        const char* finding; // in verify's findings
        const char* change; // in the repair's line for the record
    };
    std::vector<Case> cases = {
        { "a status byte read as deleted", 7,
            [&] { Patch(dir.File("datalar.dat"), RecordOffset(7), { 1 }); },
            "record 7: its status reads deleted, but it carries its own number",
            "record 7: its status read deleted, but it carries its own number and the indexes "
            "hold its keys: it is live again" },
        { "a memo's null flag cleared", 4,
            [&] { Patch(dir.File("datalar.dat"), RecordOffset(4) + explanation_offset, { 0 }); },
            "record 4 field ACIKLAMA: null, but it refers to block",
            "record 4: field ACIKLAMA read null, but its chain checks out" },
        { "a bit of the RecordHash", 10,
            [&] { FlipBits(dir.File("datalar.dat"), RecordOffset(10) + 9 + 5, 0x20); },
            "record 10: its values do not match its RecordHash",
            "record 10: a bit of its RecordHash was damaged: it was written again" },
        { "a bit of a key word", 11,
            [&] { FlipBits(dir.File("datalar.dat"), RecordOffset(11) + kRecordHeaderSize + 3, 8); },
            "record 11: its values do not match its RecordHash",
            "record 11: a bit of its values was damaged (byte 28 of the record); its RecordHash "
            "showed which, and it was set back" },
        { "bytes after a key word's end", 12,
            [&] {
                Patch(dir.File("datalar.dat"), RecordOffset(12) + kRecordHeaderSize + 150,
                    { 4, 0, 0x31 });
            },
            "record 12: its values do not match its RecordHash",
            "record 12: its values did not match its RecordHash but agree with its index keys" },
        { "a RecordID another record has", 9,
            [&] { Patch(dir.File("datalar.dat"), RecordOffset(9) + 5, Bytes(5)); },
            "record 9: its RecordID 5 is record 5's too",
            "record 9: its RecordID 5 is another record's too: it was given the new RecordID 61" },
    };
    std::vector<std::vector<uint8_t>> pristine;
    for (const char* name : { "datalar.dat", "datalar.idx", "datalar.blb" })
        pristine.push_back(ReadFileBytes(dir.File(name)));
    for (const Case& c : cases) {
        int i = 0;
        for (const char* name : { "datalar.dat", "datalar.idx", "datalar.blb" }) {
            std::ofstream out(dir.File(name), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(pristine[size_t(i)].data()),
                std::streamsize(pristine[size_t(i)].size()));
            ++i;
        }
        std::string memo;
        {
            GlossaryCursor g(*directory);
            g.cursor.MoveToSequence(c.record);
            ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
            memo = g.Explanation(g.record);
        }
        c.damage();
        {
            GlossaryCursor g(*directory);
            std::vector<std::string> findings = VerifyTable(g.cursor.Table());
            EXPECT_TRUE(std::any_of(findings.begin(), findings.end(),
                [&](const std::string& line) { return line.find(c.finding) == 0; }))
                << c.what << ": " << ::testing::PrintToString(findings);
        }
        TRepairResult result = Repair();
        EXPECT_EQ(result.not_kept, std::vector<std::string> {}) << c.what;
        EXPECT_EQ(result.records_kept, 60u) << c.what;
        ASSERT_EQ(result.changed.size(), 1u) << c.what;
        EXPECT_EQ(result.changed[0].find(c.change), 0u) << c.what << ": " << result.changed[0];
        EXPECT_NE(result.changed[0].find("ANAHTAR=kelime" + std::to_string(999 + c.record)),
            std::string::npos)
            << result.changed[0];
        EXPECT_EQ(WordsAfter(), pristine_words) << c.what;
        GlossaryCursor g(*directory);
        std::vector<uint8_t> values(g.cursor.RecordSize());
        g.Fill(values, "kelime" + std::to_string(999 + c.record), "");
        std::vector<int32_t> by_word = { kWord };
        EXPECT_TRUE(g.cursor.LocateRecord(by_word, values.data(), false, 0, g.record.data()))
            << c.what;
        EXPECT_EQ(g.Explanation(g.record), memo) << c.what;
    }
}

// A record whose values changed behind its hash and its index keys cannot be trusted: it is
// not kept, and listed; a deleted-looking slot whose keys are gone stays deleted, listed too.
TEST_F(RepairTest, RecordsNothingVouchesForAreListed) {
    std::vector<std::string> words = Fill(30);
    Patch(dir.File("datalar.dat"), RecordOffset(8) + kRecordHeaderSize + 3, { 'Q' });
    {
        GlossaryCursor g(*directory);
        g.cursor.MoveToSequence(15);
        g.DeleteCurrent();
    }
    // The deleted slot looks like a live record's with its status flipped: its own number.
    Patch(dir.File("datalar.dat"), RecordOffset(15) + 1, Bytes(15));
    // Record 20's bytes written over record 21's (record 20 has no memo).
    std::vector<uint8_t> image = ReadFileBytes(dir.File("datalar.dat"));
    Patch(dir.File("datalar.dat"), RecordOffset(21),
        std::vector<uint8_t>(image.begin() + std::ptrdiff_t(RecordOffset(20)),
            image.begin() + std::ptrdiff_t(RecordOffset(21))));
    TRepairResult result = Repair();
    ASSERT_EQ(result.not_kept.size(), 3u);
    EXPECT_EQ(result.not_kept[0].find("record 8: its values do not match its RecordHash"), 0u)
        << result.not_kept[0];
    EXPECT_EQ(result.not_kept[1].find("record 15: its status reads deleted, but it carries its "
                                      "own number; the indexes do not hold its keys"),
        0u)
        << result.not_kept[1];
    EXPECT_NE(result.not_kept[1].find("ANAHTAR=kelime1014"), std::string::npos);
    EXPECT_EQ(result.not_kept[2],
        "record 21: it carries the RecordID of record 20, and the old indexes had other values at "
        "record 21: it seems to hold a copy, and what it held before is lost "
        "(ANAHTAR=kelime1019, INDEX=k)");
    // The copy is kept, under a RecordID of its own.
    ASSERT_EQ(result.changed.size(), 1u);
    EXPECT_EQ(result.changed[0].find("record 21: its RecordID 20 is another record's too: it was "
                                     "given the new RecordID 31"),
        0u)
        << result.changed[0];
    words[20] = words[19];
    words.erase(words.begin() + 14);
    words.erase(words.begin() + 7);
    std::sort(words.begin(), words.end());
    EXPECT_EQ(WordsAfter(), words);
}

// What a crash leaves when a file's length reached the disk and its bytes did not: slots of
// zeros are free slots, not records with every field null, and each is named.
TEST_F(RepairTest, SlotsOfZerosAreFreeAndNamed) {
    std::vector<std::string> words = Fill(40);
    Patch(dir.File("datalar.dat"), RecordOffset(38), std::vector<uint8_t>(3 * record_size, 0));
    {
        GlossaryCursor g(*directory);
        std::vector<std::string> findings = VerifyTable(g.cursor.Table());
        EXPECT_NE(std::find(findings.begin(), findings.end(),
                      "record 40: the slot is all zeros (a write that did not reach the disk)"),
            findings.end())
            << ::testing::PrintToString(findings);
    }
    TRepairResult result = Repair();
    EXPECT_EQ(result.records_kept, 37u);
    ASSERT_EQ(result.not_kept.size(), 3u);
    EXPECT_EQ(result.not_kept[2],
        "record 40: its slot is all zeros (a write that did not reach the disk); the slot is free");
    words.resize(37);
    EXPECT_EQ(WordsAfter(), words);
    GlossaryCursor g(*directory);
    EXPECT_EQ(g.Insert("yeni"), 38u);
}

// A data file cut short: the records of its end are gone, and repair says how many, by number.
TEST_F(RepairTest, ACutDataFileNamesWhatIsGone) {
    std::vector<std::string> words = Fill(60);
    std::filesystem::resize_file(dir.File("datalar.dat"), RecordOffset(25) + record_size / 2);
    TRepairResult result = Repair();
    EXPECT_EQ(result.records_kept, 24u);
    ASSERT_EQ(result.not_kept.size(), 1u);
    EXPECT_EQ(result.not_kept[0],
        "records 25 to 60: the data file ends after record slot 24 where its header counted 60; "
        "36 of the 60 records the header counted are gone with its end");
    words.resize(24);
    EXPECT_EQ(WordsAfter(), words);
}

// Damage to the numbers that describe the table's files is refused by open and repair alike,
// with the files left as they were: a block size the BLOB file contradicts, a secondary index
// count that lost descriptors still in the file.
TEST_F(RepairTest, HeaderNumbersTheFilesContradictAreRefused) {
    Fill(60);
    struct Case {
        const char* what;
        const char* file;
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        { "block size doubled", "datalar.dat", 51, Bytes(1024) },
        { "block size a bit larger", "datalar.dat", 51, Bytes(520) },
        { "block size halved", "datalar.dat", 51, Bytes(256) },
        { "block size a bit smaller", "datalar.dat", 51, Bytes(480) },
        { "one secondary index left", "datalar.idx", 33, { 1 } },
        { "no secondary index left", "datalar.idx", 33, { 0 } },
    };
    std::vector<std::string> names = { "datalar.dat", "datalar.idx", "datalar.blb" };
    std::vector<std::vector<uint8_t>> pristine;
    for (const std::string& name : names)
        pristine.push_back(ReadFileBytes(dir.File(name)));
    for (const Case& c : cases) {
        for (size_t i = 0; i < names.size(); ++i) {
            std::ofstream out(dir.File(names[i]), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(pristine[i].data()),
                std::streamsize(pristine[i].size()));
        }
        Patch(dir.File(c.file), c.offset, c.bytes);
        std::vector<std::vector<uint8_t>> damaged;
        for (const std::string& name : names)
            damaged.push_back(ReadFileBytes(dir.File(name)));
        EXPECT_EQ(CodeOf([&] { GlossaryCursor g(*directory); }), ZOLVEK_HEADERCORRUPT) << c.what;
        EXPECT_EQ(CodeOf([&] { Repair(); }), ZOLVEK_HEADERCORRUPT) << c.what;
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(ReadFileBytes(dir.File(names[i])), damaged[i]) << c.what << " " << names[i];
    }
    // Two damages at once, one that repair would fit (half a record after the last) and one it
    // refuses (an index descriptor): refused before the fit is written.
    std::ofstream(dir.File("datalar.dat"), std::ios::app | std::ios::binary)
        << std::string(record_size / 2, '\x55');
    Patch(dir.File("datalar.idx"), kFileHeaderSize + 768 + 61, { 9, 0 });
    std::vector<uint8_t> data = ReadFileBytes(dir.File("datalar.dat"));
    EXPECT_EQ(CodeOf([&] { Repair(); }), ZOLVEK_HEADERCORRUPT);
    EXPECT_EQ(ReadFileBytes(dir.File("datalar.dat")), data);
}

// The damaged-table campaign: a small glossary with memos (one word deleted, memos of one and of
// several blocks), damaged in each way below in turn. For every case: nothing crashes, and
// either open and repair refuse it with the same code and leave the files as they were, or
// repair leaves a table that verifies clean in which every word and memo is there as it was or
// is named in the report.
class DamageCampaign : public EngineFixture, public ::testing::WithParamInterface<bool> {
protected:
    struct Files {
        std::vector<uint8_t> dat;
        std::vector<uint8_t> idx;
        std::vector<uint8_t> blb;
        bool no_idx = false;
        bool no_blb = false;
    };
    struct Damage {
        std::string what;
        std::function<void(Files&)> apply;
    };

    static constexpr const char* kPassword = "gizli s\xF6z";
    Files pristine;
    std::map<uint32_t, std::pair<std::string, std::string>> truth; // record: word, memo
    uint64_t first_record = 0;
    uint64_t record_size = 0;
    uint64_t block_size = 0;
    uint64_t memo_offset = 0;
    uint32_t slots = 0;
    uint32_t deleted = 0;

    bool Encrypted() const { return GetParam(); }

    void SetUp() override {
        EngineFixture::SetUp();
        TableDefinition definition = GlossaryDefinition();
        if (Encrypted()) {
            definition.Encrypted = true;
            definition.Password = kPassword;
            session->AddPassword(kPassword);
        }
        CreateTable("datalar", definition);
        {
            GlossaryCursor g(*directory);
            for (uint32_t i = 0; i < 40; ++i) {
                std::string word = "s\xF6zc\xFCk" + std::to_string(100 + i);
                std::string memo = i % 4 == 3
                    ? std::string()
                    : std::string(i % 4 == 0 ? 1300 + i : 40 + i, char('a' + i % 26));
                uint32_t n = g.Insert(word, memo);
                truth[n] = { word, memo };
            }
            g.cursor.MoveToSequence(6);
            ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
            deleted = RecordLink(g.record.data());
            g.DeleteCurrent();
            truth.erase(deleted);
            first_record = g.cursor.Table().DataFile().FirstUnitOffset();
            record_size = g.cursor.Table().DataFile().Header().RecordSize;
            block_size = g.cursor.Table().BlobFile().UnitSizeOnDisk();
            memo_offset = g.cursor.GetFieldDescriptor(kExplanation).FieldOffset;
            slots = g.cursor.Table().DataFile().PhysicalCount();
        }
        pristine.dat = ReadFileBytes(dir.File("datalar.dat"));
        pristine.idx = ReadFileBytes(dir.File("datalar.idx"));
        pristine.blb = ReadFileBytes(dir.File("datalar.blb"));
    }

    uint64_t Record(uint32_t n) const { return first_record + (n - 1) * record_size; }

    static void Put(std::vector<uint8_t>& bytes, uint64_t offset, std::vector<uint8_t> patch) {
        if (offset + patch.size() <= bytes.size())
            std::copy(patch.begin(), patch.end(), bytes.begin() + std::ptrdiff_t(offset));
    }
    static std::vector<uint8_t> U32(uint32_t value) {
        std::vector<uint8_t> bytes(4);
        StoreU32(bytes.data(), value);
        return bytes;
    }

    void Write(const Files& files) {
        auto write = [&](const char* name, const std::vector<uint8_t>& bytes, bool missing) {
            std::filesystem::remove(dir.File(name));
            if (missing)
                return;
            std::ofstream out(dir.File(name), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        };
        write("datalar.dat", files.dat, false);
        write("datalar.idx", files.idx, files.no_idx);
        write("datalar.blb", files.blb, files.no_blb);
        std::filesystem::remove(dir.File("datalar.repair.txt"));
    }

    Files OnDisk() {
        Files files;
        files.dat = ReadFileBytes(dir.File("datalar.dat"));
        files.no_idx = !std::filesystem::exists(dir.File("datalar.idx"));
        files.no_blb = !std::filesystem::exists(dir.File("datalar.blb"));
        files.idx = ReadFileBytes(dir.File("datalar.idx"));
        files.blb = ReadFileBytes(dir.File("datalar.blb"));
        return files;
    }

    TRepairResult Repair() {
        TDataEngine other;
        other.StartEngine();
        TDataSession* repairs = other.CreateSession();
        if (Encrypted())
            repairs->AddPassword(kPassword);
        return RepairTable(*repairs->OpenDirectory("onarim", dir.Path(), false), "datalar");
    }

    std::vector<Damage> Damages() {
        std::vector<Damage> damages;
        auto data = [&](std::string what, uint64_t offset, std::vector<uint8_t> bytes) {
            damages.push_back({ what, [=](Files& f) { Put(f.dat, offset, bytes); } });
        };
        auto index = [&](std::string what, uint64_t offset, std::vector<uint8_t> bytes) {
            damages.push_back({ what, [=](Files& f) { Put(f.idx, offset, bytes); } });
        };
        auto blob = [&](std::string what, uint64_t offset, std::vector<uint8_t> bytes) {
            damages.push_back({ what, [=](Files& f) { Put(f.blb, offset, bytes); } });
        };
        // Header counts and sizes.
        data("RecordCount 0", 41, U32(0));
        data("RecordCount above the slots", 41, U32(slots + 1));
        data("RecordCount negative", 41, U32(0xFFFFFFFF));
        data("NextRecordNo one more", 29, U32(slots + 2));
        data("NextRecordNo huge", 29, U32(0x7FFFFFF0));
        data("FirstFreeRecord past the file", 25, U32(slots + 5));
        data("FirstFreeRecord at a live record", 25, U32(2));
        data("LastRecordID 0", 33, U32(0));
        data("RecordSize", 45, { 0x10, 0x01 });
        data("FieldCount", 47, { 4, 0 });
        data("BlobFieldCount", 49, { 0, 0 });
        for (uint32_t size : { 1024u, 768u, 520u, 256u, 500u, 64u, 65536u })
            data("BlobBlockSize " + std::to_string(size), 51, U32(size));
        data("IndexPageSize", 59, U32(8192));
        data("LocaleID", 189, U32(0x7777));
        data("Encrypted flag", 172, { uint8_t(Encrypted() ? 0 : 1) });
        index("SecondaryIndexCount 0", 33, { 0 });
        index("SecondaryIndexCount 1", 33, { 1 });
        index("SecondaryIndexCount 3", 33, { 3 });
        index("NextPageNo huge", 29, U32(0x7FFFFFFF));
        index("FirstFreePage past the file", 25, U32(9999));
        index("RootPage of INDEXX", 34 + 4, U32(9999));
        blob("NextBlockNo huge", 29, U32(0x5D000000));
        blob("NextBlockNo 1", 29, U32(1));
        blob("FirstFreeBlock past the file", 25, U32(0x7FFFFFFF));
        // Descriptors: in clear tables only (an encrypted block would decrypt to noise).
        if (!Encrypted()) {
            data("a field's type", kFileHeaderSize + 768 + 164, { 200 });
            data("a field's size", kFileHeaderSize + 166, { 174, 0 });
            index("an index's field count", kFileHeaderSize + 768 + 130, { 2 });
            index("an index's key length", kFileHeaderSize + 768 + 61, { 9, 0 });
        }
        // Status bytes, null flags, RecordHash, RecordID, zeros: clear tables only, where the
        // bytes can be set; encrypted records take the random flips below.
        if (!Encrypted()) {
            data("status of record 3 deleted", Record(3), { 1 });
            data("status of record 1 deleted", Record(1), { 1 });
            data("status of the deleted record live", Record(deleted), { 0 });
            data("status 7", Record(9), { 7 });
            data("memo null flag cleared", Record(5) + memo_offset, { 0 });
            data("memo null flag 3", Record(9) + memo_offset, { 3 });
            data("memo null flag set on an empty memo", Record(4) + memo_offset, { 1 });
            data("key word null flag cleared", Record(10) + kRecordHeaderSize, { 0 });
            data("RecordHash bit", Record(11) + 12, { 0x5A });
            data("RecordHash zero", Record(12) + 9, std::vector<uint8_t>(16, 0));
            data("RecordID duplicated", Record(14) + 5, U32(13));
            data("RecordID 0", Record(15) + 5, U32(0));
            data("RecordID negative", Record(16) + 5, U32(0x80000000));
            data("memo reference to another chain", Record(17) + memo_offset + 1, U32(1));
            data("memo serial", Record(18) + memo_offset + 5, U32(77777));
            damages.push_back({ "record copied over the next", [=, this](Files& f) {
                                   std::copy_n(f.dat.begin() + std::ptrdiff_t(Record(20)),
                                       record_size, f.dat.begin() + std::ptrdiff_t(Record(21)));
                               } });
            damages.push_back(
                { "last two slots zero", [=, this](Files& f) {
                     std::fill(f.dat.end() - std::ptrdiff_t(2 * record_size), f.dat.end(), 0);
                 } });
        }
        // Cut and missing files.
        damages.push_back({ "data file cut in half",
            [=, this](Files& f) { f.dat.resize(size_t(Record(slots / 2) + record_size / 3)); } });
        damages.push_back({ "data file cut to its descriptors",
            [this](Files& f) { f.dat.resize(first_record); } });
        damages.push_back({ "BLOB file cut in half", [=](Files& f) {
                               f.blb.resize(kFileHeaderSize + (f.blb.size() - kFileHeaderSize) / 2);
                           } });
        damages.push_back({ "index file cut in half", [=](Files& f) {
                               f.idx.resize(size_t(kFirstIndexPageOffset)
                                   + (f.idx.size() - kFirstIndexPageOffset) / 2);
                           } });
        damages.push_back({ "index file missing", [](Files& f) { f.no_idx = true; } });
        damages.push_back({ "BLOB file missing", [](Files& f) { f.no_blb = true; } });
        // Single bits flipped in record bytes, at places a fixed seed picks.
        std::mt19937 random(22);
        for (int i = 0; i < 40; ++i) {
            uint64_t offset = first_record
                + std::uniform_int_distribution<uint64_t>(0, slots * record_size - 1)(random);
            uint8_t bit = uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(random));
            damages.push_back({ "bit " + std::to_string(bit) + " of data byte "
                    + std::to_string(offset) + " (record "
                    + std::to_string((offset - first_record) / record_size + 1) + ")",
                [=](Files& f) { f.dat[offset] ^= bit; } });
        }
        // Bits of the headers and descriptors, and of the index file anywhere.
        for (int i = 0; i < 12; ++i) {
            uint64_t offset = std::uniform_int_distribution<uint64_t>(0, first_record - 1)(random);
            uint8_t bit = uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(random));
            damages.push_back(
                { "bit " + std::to_string(bit) + " of data header byte " + std::to_string(offset),
                    [=](Files& f) { f.dat[offset] ^= bit; } });
        }
        for (int i = 0; i < 16; ++i) {
            uint64_t offset
                = std::uniform_int_distribution<uint64_t>(0, pristine.idx.size() - 1)(random);
            uint8_t bit = uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(random));
            damages.push_back(
                { "bit " + std::to_string(bit) + " of index byte " + std::to_string(offset),
                    [=](Files& f) { f.idx[offset] ^= bit; } });
        }
        // In the BLOB file, bits of block headers: a memo's own bytes carry no check that a
        // flip in them could fail (in an encrypted block a flip garbles its 8-byte cipher block,
        // so only the two that hold nothing but header bytes).
        uint64_t blocks = (pristine.blb.size() - kFileHeaderSize) / block_size;
        uint64_t header_bytes = Encrypted() ? 16 : kBlobBlockHeaderSize;
        for (int i = 0; i < 16; ++i) {
            uint64_t offset = kFileHeaderSize
                + std::uniform_int_distribution<uint64_t>(0, blocks - 1)(random) * block_size
                + std::uniform_int_distribution<uint64_t>(0, header_bytes - 1)(random);
            uint8_t bit = uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(random));
            damages.push_back(
                { "bit " + std::to_string(bit) + " of BLOB byte " + std::to_string(offset),
                    [=](Files& f) { f.blb[offset] ^= bit; } });
        }
        return damages;
    }

    // Whether a line of the report names record n: "record n: ..." or "records a to b: ...".
    static bool Names(const std::vector<std::string>& lines, uint32_t n) {
        for (const std::string& line : lines) {
            if (line.rfind("record " + std::to_string(n) + ":", 0) == 0
                || line.rfind("record " + std::to_string(n) + " ", 0) == 0)
                return true;
            unsigned first = 0;
            unsigned last = 0;
            if (std::sscanf(line.c_str(), "records %u to %u:", &first, &last) == 2 && first <= n
                && n <= last)
                return true;
        }
        return false;
    }
};

TEST_P(DamageCampaign, EveryDamageIsRefusedUntouchedOrRepairedWithNothingLostUnnamed) {
    int refused = 0;
    int repaired = 0;
    int named = 0; // repairs whose report names something
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(damage.what);
        Files files = pristine;
        damage.apply(files);
        Write(files);
        EngineCode open_code = CodeOf([&] {
            GlossaryCursor g(*directory);
            VerifyTable(g.cursor.Table());
        });
        Files damaged = OnDisk();
        TRepairResult result;
        EngineCode repair_code = CodeOf([&] { result = Repair(); });
        if (repair_code != 0) {
            EXPECT_EQ(repair_code, open_code);
            Files after = OnDisk();
            EXPECT_TRUE(after.dat == damaged.dat && after.idx == damaged.idx
                && after.blb == damaged.blb && after.no_idx == damaged.no_idx
                && after.no_blb == damaged.no_blb)
                << "a refused repair changed the files";
            ++refused;
            continue;
        }
        ++repaired;
        named += !result.not_kept.empty() || !result.changed.empty();
        GlossaryCursor g(*directory);
        EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {});
        // What the table holds now, word by word.
        std::map<std::string, std::vector<std::string>> memos;
        g.cursor.MoveFirst();
        while (g.cursor.ReadNext(g.record.data()) == 0)
            memos[g.Word(g.record)].push_back(g.Explanation(g.record));
        for (const auto& [n, entry] : truth) {
            const auto& [word, memo] = entry;
            auto found = memos.find(word);
            bool whole = found != memos.end()
                && std::find(found->second.begin(), found->second.end(), memo)
                    != found->second.end();
            if (whole)
                continue;
            // The report: what was not kept, and what was kept only after a change (a record
            // kept on its index keys' word may differ where they cannot see, as its line says).
            std::vector<std::string> report = result.not_kept;
            report.insert(report.end(), result.changed.begin(), result.changed.end());
            EXPECT_TRUE(Names(report, n))
                << "record " << n << " (" << word << ") is "
                << (found == memos.end() ? "gone" : "without its memo")
                << " and not in the report: " << ::testing::PrintToString(report);
        }
    }
    // The campaign reaches both ends: damage refused, and damage repaired with a report.
    EXPECT_GT(refused, 10);
    EXPECT_GT(repaired, 30);
    EXPECT_GT(named, 20);
    std::cout << "damage cases: " << refused << " refused, " << repaired << " repaired (" << named
              << " with a report)\n";
}

INSTANTIATE_TEST_SUITE_P(ClearAndEncrypted, DamageCampaign, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) {
        return info.param ? std::string("Encrypted") : std::string("Clear");
    });

} // namespace
} // namespace zolvek
