// The dictd importer as a library: the dictionaries a folder holds, several dictionaries in one
// glossary (a headword in both is one record, its definitions in the order read, and the notes
// name the dictionary), a stop from the progress callback, and a refused dictionary that adds
// nothing. The command-line import is in tests/tools/import_dictd_test.cpp.
#include "db/base/locale.h"
#include "db/cursor/cursor.h"
#include "db/storage/glossary_table.h"
#include "db/storage/records.h"
#include "db/transfer/dictd_import.h"
#include "support/dictd_files.h"
#include "support/engine_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace zolvek {
namespace {

using testing::ScratchDir;

// A dictionary written by hand, entries in order; `extension` says how its definitions are kept.
void WriteDictionary(const std::string& folder, const std::string& name,
    const testing::DictdEntries& entries, const char* extension) {
    // ASSERT_TRUE inside a void helper only leaves the helper when writing fails, and the calling
    // test goes on. The definitions are compressed only when the extension is exactly ".dict.dz";
    // any other text gives a plain .dict.
    ASSERT_TRUE(testing::WriteDictdDictionary(
        folder + "/" + name, entries, std::string(extension) == ".dict.dz"));
}

// Each test writes its dictionaries into the scratch folder `sources` and makes its table through
// the fixture's `directory`.
class DictdImportTest : public testing::EngineFixture {
protected:
    ScratchDir sources;

    // The table's records: key word -> explanation, both UTF-8.
    std::map<std::string, std::string> Records() {
        // This opens its own cursor on "datalar". The import test calls it only after the writing
        // cursor was closed in its own block.
        TDataCursor cursor(*directory, "datalar");
        cursor.OpenTable();
        // One buffer sized by the table's record size is reused for every record read.
        std::vector<uint8_t> record(cursor.RecordSize());
        std::map<std::string, std::string> records;
        cursor.MoveFirst();
        // Reading stops at the first nonzero result from ReadNext.
        while (cursor.ReadNext(record.data()) == 0) {
            const FieldDescriptor& word = cursor.FindFieldDescriptor("ANAHTAR");
            const int32_t text_no = int32_t(cursor.FindFieldDescriptor("ACIKLAMA").FieldNo);
            // The string is sized by the length that OpenBlobField returns, then filled from
            // offset 0 by ReadBlobBytes.
            std::string text(
                cursor.OpenBlobField(text_no, record.data(), TBlobBuffer::bmRead), '\0');
            cursor.ReadBlobBytes(
                text_no, record.data(), 0, reinterpret_cast<uint8_t*>(text.data()), text.size());
            cursor.CloseBlobField(text_no, record.data());
            // Both sides go from Windows-1254 to UTF-8 so the expectations can be written in
            // UTF-8. A key word seen twice would keep only the last explanation.
            records[Cp1254ToUtf8(std::string(StringFieldValue(word, record.data())))]
                = Cp1254ToUtf8(text);
        }
        cursor.CloseTable();
        return records;
    }
};

TEST_F(DictdImportTest, FindsEachIndexWithItsDefinitions) {
    // One dictionary has compressed definitions and the other has plain ones, so both layouts must
    // be found.
    WriteDictionary(sources.Path(), "freedict-tur-eng", { { "ev", "house\n" } }, ".dict.dz");
    WriteDictionary(sources.Path(), "freedict-eng-tur", { { "house", "ev\n" } }, ".dict");
    // A plain .dict beside a .dict.dz: the compressed one is the dictionary's.
    std::ofstream(sources.File("freedict-tur-eng.dict"), std::ios::binary) << "x";
    // An index alone, and definitions alone, are no dictionary.
    std::ofstream(sources.File("alone.index"), std::ios::binary) << "a\tA\tB\n";
    std::ofstream(sources.File("lonely.dict.dz"), std::ios::binary) << "x";
    // The expectations put eng-tur first, though tur-eng was written first.
    const std::vector<TDictdFiles> found = FindDictdDictionaries(sources.Path());
    // Two are found because alone.index and lonely.dict.dz each lack their other half.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "freedict-eng-tur");
    EXPECT_EQ(found[0].index_path, sources.File("freedict-eng-tur.index"));
    EXPECT_EQ(found[0].dict_path, sources.File("freedict-eng-tur.dict"));
    EXPECT_EQ(found[1].name, "freedict-tur-eng");
    EXPECT_EQ(found[1].dict_path, sources.File("freedict-tur-eng.dict.dz"));
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(FindDictdDictionaries(sources.File("none")).empty());

    WriteDictionary(sources.Path(), "counted",
        { { "00-database-short", "d\n" }, { "ağaç", "tree\n" }, { "  ev", "house\n" } }, ".dict");
    // There are three entries but the count is 2: the "00-database-short" entry is not counted,
    // and the one with leading spaces is.
    EXPECT_EQ(CountDictdHeadwords(sources.File("counted.index")), 2u);
    // A missing index counts as 0 and throws nothing.
    EXPECT_EQ(CountDictdHeadwords(sources.File("none.index")), 0u);
}

TEST_F(DictdImportTest, SeveralDictionariesMakeOneRecordAKeyWord) {
    WriteDictionary(sources.Path(), "a",
        { { "00-database-info", "about a\n" }, { "çiçek", "flower\n" }, { "ağaç", "tree\n" } },
        ".dict");
    // In b, the headword written with two escaped bytes and the plain "kele" end up under one key
    // word, "kele", as the expected records show.
    WriteDictionary(sources.Path(), "b",
        { { "ağaç", "Baum\n" }, { "kel\xC9\x99", "Wort\n" }, { "kele", "plain\n" } }, ".dict");
    CreateTable("datalar", GlossaryDefinition());
    TDictdImport importer;
    std::vector<std::string> notes;
    importer.OnNote = [&notes](const std::string& note) { notes.push_back(note); };
    std::vector<std::pair<size_t, size_t>> steps;
    importer.OnProgress = [&steps](size_t done, size_t total) {
        steps.emplace_back(done, total);
        return true;
    };
    for (const TDictdFiles& dictionary : FindDictdDictionaries(sources.Path()))
        importer.Read(dictionary);
    // The count is 5, not 6, because a's "00-database-info" is not a headword: a gives 2 and b
    // gives 3.
    EXPECT_EQ(importer.HeadwordCount(), 5u);
    {
        TDataCursor cursor(*directory, "datalar");
        cursor.OpenTable();
        // Write gives 3, the number of records: ağaç from both dictionaries is one record, and b's
        // two kele headwords are one more.
        EXPECT_EQ(importer.Write(cursor), 3u);
        cursor.CloseTable();
    }
    EXPECT_FALSE(importer.Stopped());
    // Progress is reported once per record written, against a total of 3 records, not the 5
    // headwords.
    EXPECT_EQ(steps, (std::vector<std::pair<size_t, size_t>> { { 1, 3 }, { 2, 3 }, { 3, 3 } }));
    // There is only one note. The same headword in two dictionaries joins silently, while two
    // headwords that become one key word are noted.
    EXPECT_EQ(notes,
        std::vector<std::string> { "b index line 3: the headword is the key word of b index line 2 "
                                   "in the table; its definition joins that record" });
    // Each definition loses its final newline, and joined definitions are separated by a blank
    // line, in the order read.
    EXPECT_EQ(Records(),
        (std::map<std::string, std::string> {
            { "çiçek", "flower" }, { "ağaç", "tree\n\nBaum" }, { "kele", "Wort\n\nplain" } }));
}

TEST_F(DictdImportTest, ProgressCanStopTheWrites) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int n = 0; n < 10; ++n)
        entries.push_back({ "kelime" + std::to_string(n), "anlam\n" });
    WriteDictionary(sources.Path(), "d", entries, ".dict");
    CreateTable("datalar", GlossaryDefinition());
    TDictdImport importer;
    // The callback first returns false at done 4.
    importer.OnProgress = [](size_t done, size_t) { return done < 4; };
    importer.Read(FindDictdDictionaries(sources.Path()).at(0));
    TDataCursor cursor(*directory, "datalar");
    cursor.OpenTable();
    // The record whose progress call returned false is still written, so 4 records are kept, not
    // 3.
    EXPECT_EQ(importer.Write(cursor), 4u);
    EXPECT_TRUE(importer.Stopped());
    EXPECT_EQ(cursor.TableRecordCount(), 4);
    cursor.CloseTable();
}

TEST_F(DictdImportTest, ARefusedDictionaryAddsNothing) {
    WriteDictionary(sources.Path(), "good", { { "ev", "house\n" } }, ".dict");
    // The second index line has only two tab-separated fields.
    std::ofstream(sources.File("bad.index"), std::ios::binary) << "ev\tA\tB\nkalem\tA\n";
    std::ofstream(sources.File("bad.dict"), std::ios::binary) << "house\n";
    TDictdImport importer;
    importer.Read({ "good", sources.File("good.index"), sources.File("good.dict") });
    try {
        // Its first line is valid, yet the whole dictionary is refused.
        importer.Read({ "bad", sources.File("bad.index"), sources.File("bad.dict") });
        FAIL() << "a damaged index was read";
    } catch (const EDictdError& error) {
        EXPECT_EQ(error.Kind(), EDictdError::TKind::dkBadLine);
        EXPECT_EQ(error.Line(), 2u);
        EXPECT_EQ(error.Path(), sources.File("bad.index"));
    }
    // Only good's headword counts; nothing of bad was kept.
    EXPECT_EQ(importer.HeadwordCount(), 1u);
    try {
        // A missing index is reported as unreadable, not as a bad line.
        importer.Read({ "gone", sources.File("gone.index"), sources.File("good.dict") });
        FAIL() << "a missing index was read";
    } catch (const EDictdError& error) {
        EXPECT_EQ(error.Kind(), EDictdError::TKind::dkUnreadable);
    }
}

} // namespace
} // namespace zolvek
