// Navigation of a view: the ends, the Turkish order, index switches and ranges.
#include "cursor_fixture.h"

#include "db/base/bytes.h"
#include "db/cursor/table_repair.h"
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

TEST_F(CursorTest, EmptyTableReportsItsCodes) {
    GlossaryCursor g(*directory);
    EXPECT_EQ(g.cursor.ReadNext(g.record.data()), ZOLVEK_EOF);
    EXPECT_EQ(g.cursor.ReadPrior(g.record.data()), ZOLVEK_BOF);
    EXPECT_EQ(g.cursor.ReadCurrent(g.record.data()), ZOLVEK_NOCURRREC);
    EXPECT_EQ(g.cursor.RecordCount(), 0);
    EXPECT_EQ(g.cursor.SequenceNumber(), 0);
    EXPECT_EQ(g.cursor.CopyCurrentRecord(g.record.data()), ZOLVEK_NOCURRREC);
}

TEST_F(CursorTest, MovesAtTheEndsOfTheView) {
    GlossaryCursor g(*directory);
    for (const char* word : { "kalem", "ayna", "zeytin" })
        g.Insert(word);
    // Without a primary key the primary order is the order of insertion.
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "kalem", "ayna", "zeytin" }));
    g.cursor.MoveFirst();
    EXPECT_EQ(g.cursor.ReadPrior(g.record.data()), ZOLVEK_BOF);
    EXPECT_EQ(g.cursor.ReadNext(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "kalem");
    EXPECT_EQ(g.cursor.SequenceNumber(), 1);
    g.cursor.MoveLast();
    EXPECT_EQ(g.cursor.ReadNext(g.record.data()), ZOLVEK_EOF);
    EXPECT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "zeytin");
    EXPECT_EQ(g.cursor.ReadNext(g.record.data()), ZOLVEK_EOF);
    EXPECT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "zeytin");
    EXPECT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "ayna");
    EXPECT_EQ(g.cursor.SequenceNumber(), 2);
    EXPECT_EQ(g.cursor.RecordCount(), 3);
}

TEST_F(CursorTest, TurkishOrderAndIndexSwitchKeepTheRecord) {
    GlossaryCursor g(*directory);
    // çay, cam, Dal, ılık, ırmak, ilaç, İnci (Windows-1254 bytes)
    for (const char* word : { "\xE7"
                              "ay",
             "cam", "Dal", "\xFDl\xFDk", "\xFDrmak", "ila\xE7", "\xDDnci" })
        g.Insert(word);
    g.cursor.SelectIndex("indexx");
    EXPECT_EQ(g.Words(),
        (std::vector<std::string> { "cam",
            "\xE7"
            "ay",
            "Dal", "\xFDl\xFDk", "\xFDrmak", "ila\xE7", "\xDDnci" }));

    // Stand on "Dal" in the primary order (third), then switch to A'dan Z'ye.
    g.cursor.SelectIndex("");
    g.cursor.MoveFirst();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(g.cursor.ReadNext(g.record.data()), 0);
    ASSERT_EQ(g.Word(g.record), "Dal");
    EXPECT_EQ(g.cursor.SequenceNumber(), 3);
    g.cursor.SelectIndex("INDEXX");
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "Dal");
    EXPECT_EQ(g.cursor.SequenceNumber(), 3);
    g.cursor.SelectIndex("ANAHTAR");
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "Dal");
    EXPECT_EQ(CodeOf([&] { g.cursor.SelectIndex("YOK"); }), ZOLVEK_INVALIDINDEXNAME);
    EXPECT_EQ(g.cursor.ActiveIndex(), 2);
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "Dal");
}

TEST_F(CursorTest, RangesOnTheFirstKeyFieldAndEmptyRanges) {
    GlossaryCursor g(*directory);
    for (const char* word : { "armut", "elma", "Ekmek", "erik", "incir",
             "\xE7"
             "ay",
             "ceviz" })
        g.Insert(word);
    // "Harf Grubuna Göre": INDEX then ANAHTAR; a range on the letter alone.
    g.cursor.SelectIndex("ANAHTAR");
    std::vector<uint8_t> bound(g.cursor.RecordSize(), 0);
    g.cursor.WriteFieldValue(
        testing::kLetter, bound.data(), reinterpret_cast<const uint8_t*>("e"), 1);
    g.cursor.SetCursorRange(false, bound.data(), 1, bound.data(), 1);
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "Ekmek", "elma", "erik" }));
    EXPECT_EQ(g.cursor.RecordCount(), 3);
    g.cursor.MoveLast();
    ASSERT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "erik");
    EXPECT_EQ(g.cursor.SequenceNumber(), 3);

    // A range whose start lies above its end is empty.
    std::vector<uint8_t> high(g.cursor.RecordSize(), 0);
    g.cursor.WriteFieldValue(
        testing::kLetter, high.data(), reinterpret_cast<const uint8_t*>("z"), 1);
    g.cursor.SetCursorRange(false, high.data(), 1, bound.data(), 1);
    EXPECT_EQ(g.cursor.RecordCount(), 0);
    EXPECT_EQ(g.cursor.ReadNext(g.record.data()), ZOLVEK_EOF);

    // An open start: everything up to the letters "e".
    g.cursor.SetCursorRange(false, nullptr, 0, bound.data(), 1);
    EXPECT_EQ(g.Words().size(), 6u);
    g.cursor.ClearCursorRange();
    EXPECT_EQ(g.cursor.RecordCount(), 7);
    // Changing the index clears the range.
    g.cursor.SetCursorRange(false, bound.data(), 1, bound.data(), 1);
    g.cursor.SelectIndex("INDEXX");
    EXPECT_FALSE(g.cursor.RangeActive());
    EXPECT_EQ(g.Words().size(), 7u);
}

// A lost index file is not made again behind the user's back (it would come back without its
// secondary indexes): the open names the missing file and writes nothing; repair rebuilds it
// from the records with the primary index and says that the secondary definitions are gone.
TEST_F(CursorTest, LostIndexFileIsRefusedAndRebuiltByRepair) {
    {
        GlossaryCursor g(*directory);
        for (const char* word : { "kalem", "ayna", "zeytin" })
            g.Insert(word, std::string("a\xE7\xFDklama ") + word);
        g.cursor.MoveFirst();
        g.cursor.ReadNext(g.record.data());
        g.cursor.ReadNext(g.record.data());
        g.DeleteCurrent();
    }
    std::filesystem::remove(dir.File("datalar.idx"));
    std::vector<uint8_t> data = ReadFileBytes(dir.File("datalar.dat"));
    EngineError refused = ErrorOf([&] { GlossaryCursor g(*directory); });
    EXPECT_EQ(refused.code, ZOLVEK_OSENOENT);
    EXPECT_NE(refused.message.find("'datalar.idx' does not exist"), std::string::npos)
        << refused.message;
    EXPECT_FALSE(std::filesystem::exists(dir.File("datalar.idx")));
    EXPECT_EQ(ReadFileBytes(dir.File("datalar.dat")), data);

    // The glossary's sort orders are the program's own: repair defines them again.
    TRepairResult repaired = RepairTable(*directory, "datalar");
    EXPECT_EQ(repaired.records_kept, 2u);
    EXPECT_EQ(repaired.not_kept, std::vector<std::string> {});
    EXPECT_NE(std::find(repaired.rebuilt.begin(), repaired.rebuilt.end(),
                  "the index file datalar.idx was missing: it was made again with the glossary's "
                  "primary and secondary indexes"),
        repaired.rebuilt.end());
    {
        GlossaryCursor g(*directory);
        EXPECT_EQ(g.Words(), (std::vector<std::string> { "kalem", "zeytin" }));
        EXPECT_EQ(g.cursor.RecordCount(), 2);
        EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {});
        g.Insert("elma");
        g.cursor.SelectIndex("INDEXX");
        EXPECT_EQ(g.Words(), (std::vector<std::string> { "elma", "kalem", "zeytin" }));
        g.cursor.SelectIndex("ANAHTAR");
        EXPECT_EQ(g.Words(), (std::vector<std::string> { "elma", "kalem", "zeytin" }));
        EXPECT_EQ(VerifyTable(g.cursor.Table()), std::vector<std::string> {});
    }

    // Another table's secondary indexes were defined only in the lost file.
    TableDefinition other = GlossaryDefinition();
    other.Fields[2].Name = "HARF";
    CreateTable("diger", other);
    std::filesystem::remove(dir.File("diger.idx"));
    TRepairResult other_repaired = RepairTable(*directory, "diger");
    ASSERT_EQ(other_repaired.not_kept.size(), 1u);
    EXPECT_NE(other_repaired.not_kept[0].find("diger.idx was missing"), std::string::npos);
    EXPECT_NE(
        other_repaired.not_kept[0].find("secondary indexes it held are gone"), std::string::npos);
}

// ---- The move from a record that is gone ----

enum class GoneOrder { kRecordNumbers, kPrimary, kWord };
enum class GoneView { kAll, kFilter, kFilterKeyList, kRange };
// Another process's change is seen at once under strict change detection, and at a refresh
// without it.
enum class GoneBy { kThisCursor, kAnotherCursor, kAnotherProcess, kAnotherProcessThenRefresh };

std::string GoneCaseName(GoneOrder order, GoneView view, GoneBy by, bool next) {
    const char* orders[] = { "record numbers", "primary index", "word index" };
    const char* views[] = { "whole table", "filter", "filter as a key list", "range" };
    const char* parties[]
        = { "this cursor", "another cursor", "another process", "another process, then a refresh" };
    return std::string(orders[int(order)]) + ", " + views[int(view)] + ", deleted by "
        + parties[int(by)] + (next ? ", next" : ", prior");
}

// Whoever deletes the record a cursor stands on (the cursor itself, another cursor, another
// process), in record-number and index order, with and without a filter or a range, the next
// record read is the one that followed it in the view and the prior one the one before it;
// moving on from there continues in the view.
TEST_F(CursorTest, MovesFromADeletedRecordReachItsNeighbours) {
    const std::vector<std::string> words = { "kar", "armut", "kalem", "elma", "kitap", "ayna",
        "kale", "zeytin", "Karpuz", "k\xFDyma" };
    int tables = 0;
    for (GoneOrder order : { GoneOrder::kRecordNumbers, GoneOrder::kPrimary, GoneOrder::kWord }) {
        for (GoneView view :
            { GoneView::kAll, GoneView::kFilter, GoneView::kFilterKeyList, GoneView::kRange }) {
            if (view == GoneView::kRange && order != GoneOrder::kWord)
                continue; // a range needs an index with the letter first
            if (view == GoneView::kFilterKeyList && order == GoneOrder::kRecordNumbers)
                continue; // a key list is of an index
            for (GoneBy by : { GoneBy::kThisCursor, GoneBy::kAnotherCursor, GoneBy::kAnotherProcess,
                     GoneBy::kAnotherProcessThenRefresh }) {
                for (bool next : { true, false }) {
                    SCOPED_TRACE(GoneCaseName(order, view, by, next));
                    session->Settings().StrictChangeDetection = by == GoneBy::kAnotherProcess;
                    engine.Settings().TableFilterIndexThreshhold
                        = view == GoneView::kFilterKeyList ? 100 : 1;
                    std::string table = "g" + std::to_string(++tables);
                    CreateTable(table, GlossaryDefinition());
                    {
                        GlossaryCursor writer(*directory, table);
                        for (const std::string& word : words)
                            writer.Insert(word);
                        // A hole in the record numbers, so that record-number order skips one.
                        writer.cursor.MoveFirst();
                        while (writer.cursor.ReadNext(writer.record.data()) == 0
                            && writer.Word(writer.record) != "elma") { }
                        writer.DeleteCurrent();
                    }
                    GlossaryCursor g(*directory, table, false, order == GoneOrder::kRecordNumbers);
                    TDataCursor* opened = &g.cursor;
                    if (order == GoneOrder::kWord)
                        opened->SelectIndex(view == GoneView::kRange ? "ANAHTAR" : "INDEXX");
                    if (view == GoneView::kFilter || view == GoneView::kFilterKeyList) {
                        TFilterDefinition definition;
                        definition.expression = "[ANAHTAR] <> 'kale'";
                        definition.case_insensitive = true;
                        opened->ActivateFilter(opened->CreateFilter(std::move(definition)));
                    } else if (view == GoneView::kRange) {
                        std::vector<uint8_t> bound(opened->RecordSize(), 0);
                        opened->WriteFieldValue(
                            kLetter, bound.data(), reinterpret_cast<const uint8_t*>("k"), 1);
                        opened->SetCursorRange(false, bound.data(), 1, bound.data(), 1);
                    }
                    ASSERT_EQ(g.cursor.KeyListSize() > 0, view == GoneView::kFilterKeyList);
                    const std::vector<std::string> before = g.Words();
                    ASSERT_GE(before.size(), 5u);
                    const std::string victim = before[2];
                    g.cursor.MoveFirst();
                    while (g.cursor.ReadNext(g.record.data()) == 0 && g.Word(g.record) != victim) {
                    }
                    ASSERT_EQ(g.Word(g.record), victim);

                    auto delete_victim = [&](GlossaryCursor& party) {
                        party.cursor.MoveFirst();
                        while (party.cursor.ReadNext(party.record.data()) == 0
                            && party.Word(party.record) != victim) { }
                        if (party.Word(party.record) != victim)
                            throw std::runtime_error("the victim is not there");
                        party.DeleteCurrent();
                    };
                    if (by == GoneBy::kThisCursor) {
                        std::vector<uint8_t> image(g.cursor.RecordSize());
                        g.record.swap(image);
                        g.cursor.DeleteRecord(image.data());
                    } else if (by == GoneBy::kAnotherCursor) {
                        GlossaryCursor other(*directory, table);
                        delete_victim(other);
                    } else {
                        std::string path = dir.Path();
                        ASSERT_EQ(RunInChild([&] {
                            TDataEngine child_engine;
                            child_engine.StartEngine();
                            GlossaryCursor child(
                                *child_engine.CreateSession()->OpenDirectory("db", path, false),
                                table);
                            delete_victim(child);
                            return 0;
                        }),
                            0);
                        if (by == GoneBy::kAnotherProcessThenRefresh)
                            g.cursor.RefreshCursor();
                    }
                    if (next) {
                        ASSERT_EQ(g.cursor.ReadNext(g.record.data()), 0);
                        EXPECT_EQ(g.Word(g.record), before[3]);
                        ASSERT_EQ(g.cursor.ReadNext(g.record.data()), 0);
                        EXPECT_EQ(g.Word(g.record), before[4]);
                    } else {
                        ASSERT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
                        EXPECT_EQ(g.Word(g.record), before[1]);
                        ASSERT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
                        EXPECT_EQ(g.Word(g.record), before[0]);
                    }
                }
            }
        }
    }
    session->Settings().StrictChangeDetection = false;
}

// Words added over the years lie scattered in the file, and an index walks them in jumps with a
// few neighbours now and then. A neighbour must not make the next read take half the record
// cache: the walk in key order reads the file about once, not once per neighbour. (Each
// neighbour read half the cache ahead: the walk below read the file 128 times
// over, and a 3.7-million-word glossary's word services took minutes to build.)
TEST_F(CursorTest, AWalkInKeyOrderOverScatteredRecordsReadsTheFileAboutOnce) {
    engine.Settings().MaxTableDataBufferSize = 256 * 1024;
    constexpr int kWords = 150;
    constexpr int kRounds = 20;
    {
        // Record (round * kWords + word) * 2 + pair + 1 has the key word "word-round-pair": in
        // key order, pairs of neighbours with a jump of a round between them.
        GlossaryCursor writer(*directory);
        char key[32];
        for (int round = 0; round < kRounds; ++round)
            for (int word = 0; word < kWords; ++word)
                for (char pair : { 'a', 'b' }) {
                    std::snprintf(key, sizeof key, "%04d-%02d-%c", word, round, pair);
                    writer.Insert(key);
                }
    }
    GlossaryCursor g(*directory);
    g.cursor.SelectIndex("INDEXX");
    TDataFile& data = g.cursor.Table().DataFile();
    g.cursor.Table().DiscardTableBuffers(false, false, false);
    const uint64_t before = data.Stats().units_read;
    g.cursor.MoveFirst();
    int records = 0;
    std::string last;
    while (g.cursor.ReadNext(g.record.data()) == 0) {
        std::string word = g.Word(g.record);
        EXPECT_LT(last, word);
        last = word;
        ++records;
    }
    EXPECT_EQ(records, kWords * kRounds * 2);
    const uint64_t units = data.UnitsHeld();
    EXPECT_LE(data.Stats().units_read - before, 2 * units) << "the file has " << units << " units";
}

} // namespace
} // namespace zolvek
