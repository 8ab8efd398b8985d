// The table component as the glossary drives it: a directory path as the database, the table
// check, open, counts, index switching, adding and correcting records with their memo.
#include "components_fixture.h"

#include "db/components/component_errors.h"

namespace zolvek {
namespace {

using namespace zolvek::testing;

// "kalem", "kap", "Kara", "ılık", "İnce" and "armut" with explanations; Windows-1254 bytes.
const std::vector<std::pair<std::string, std::string>> kWords = {
    { "kalem", "yaz\xFD yazmaya yarayan ara\xE7" },
    { "kap",
        "i\xE7ine bir \xFE"
        "ey konulan nesne" },
    { "Kara", "siyah" },
    { "\xFDl\xFDk",
        "ne s\xFD"
        "cak ne so\xF0uk" },
    { "\xDDnce", "kal\xFDn olmayan" },
    { "armut", "" },
};

// Every test that uses this fixture starts from the same table in dir, holding the six kWords
// records in that order, so the counts and positions the tests expect follow from kWords.
class GlossaryFlowTest : public ComponentsTest {
protected:
    void SetUp() override {
        // The table must exist before the loader is built over the same directory; the loader then
        // adds each pair in kWords order, so "kalem" comes first and "armut" last.
        CreateTableIn(dir.Path());
        GlossaryLoader loader(dir.Path());
        for (const auto& [word, explanation] : kWords)
            loader.Add(word, explanation);
    }
};

// TablePresent only looks: on an empty scratch directory it answers false and creates nothing, and
// on the fixture directory it answers true while the component stays inactive.
TEST_F(GlossaryFlowTest, TablePresentLooksWithoutCreatingFiles) {
    ScratchDir empty;
    GlossaryTable missing(empty.Path());
    EXPECT_FALSE(missing.TablePresent());
    EXPECT_TRUE(std::filesystem::is_empty(empty.Path()));
    EXPECT_FALSE(missing.Active());

    GlossaryTable table(dir.Path());
    EXPECT_TRUE(table.TablePresent());
    EXPECT_FALSE(table.Active());
    // Answering TablePresent did not attach the component to any database.
    EXPECT_EQ(table.Database(), nullptr);

    // The second argument is the table name; an empty name is not found, even in a directory that
    // holds the table.
    GlossaryTable unnamed(dir.Path(), "");
    EXPECT_FALSE(unnamed.TablePresent());
}

TEST_F(GlossaryFlowTest, OpensCountsAddsAndCorrectsLikeTheMainWindow) {
    GlossaryTable table(dir.Path());
    ASSERT_TRUE(table.TablePresent());
    // Opening puts the cursor on the first record in browse state, neither read-only nor
    // exclusive.
    table.Open();
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_FALSE(table.ReadOnly());
    EXPECT_FALSE(table.Exclusive());
    EXPECT_EQ(table.RecordCount(), int32_t(kWords.size()));
    // The primary index is the order of insertion.
    EXPECT_EQ(table.word->AsString(), "kalem");
    EXPECT_EQ(table.explanation->AsString(), kWords[0].second);
    // The origin is the table name joined to the field name with a dot.
    EXPECT_EQ(table.word->Origin(), "datalar.ANAHTAR");

    // "Yeni Kayıt Ekle": Append, Edit (nothing in insert), the three fields, Post.
    table.Append();
    // Edit right after Append keeps the insert state instead of switching to edit.
    table.Edit();
    EXPECT_EQ(table.State(), dsInsert);
    table.word->SetAsString("\xE7"
                            "ay");
    table.explanation->SetAsString("i\xE7"
                                   "ecek");
    // The letter is checked again after reopening, so the third field is shown to reach the table
    // as well.
    table.letter->SetAsString("\xE7");
    table.Post();
    EXPECT_EQ(table.State(), dsBrowse);
    // The count goes from six to seven, and the cursor stays on the record just posted.
    EXPECT_EQ(table.RecordCount(), int32_t(kWords.size() + 1));
    EXPECT_EQ(table.word->AsString(),
        "\xE7"
        "ay");
    EXPECT_EQ(table.explanation->AsString(),
        "i\xE7"
        "ecek");

    // "Kayıt Düzelt": Edit, the memo only, Post.
    table.First();
    // First moves to "kalem" in the primary order, so only that record's memo changes.
    table.Edit();
    table.explanation->SetAsString("kur\xFEun kalem");
    table.Post();
    EXPECT_EQ(table.word->AsString(), "kalem");
    EXPECT_EQ(table.explanation->AsString(), "kur\xFEun kalem");

    table.Close();
    EXPECT_FALSE(table.Active());
    // A second Close on a table that is already closed must pass without raising.
    table.Close();
    // Closing left the temporary database open for the next open.
    TZOLVEKDatabase* database
        = TZOLVEKEngine::Engine().DefaultSession().LookupDatabase(dir.Path() + "/");
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->Temporary());
    EXPECT_TRUE(database->Connected());
    // No component uses the database any more, yet it stays connected.
    EXPECT_EQ(database->UseCount(), 0);

    // Everything reached the table.
    table.Open();
    // Reopening shows seven records, and the first is "kalem" with its corrected memo.
    EXPECT_EQ(table.RecordCount(), int32_t(kWords.size() + 1));
    EXPECT_EQ(table.explanation->AsString(), "kur\xFEun kalem");
    // The appended word sits at the end of the primary order.
    table.Last();
    EXPECT_EQ(table.word->AsString(),
        "\xE7"
        "ay");
    EXPECT_EQ(table.letter->AsString(), "\xE7");
}

TEST_F(GlossaryFlowTest, IndexNameSwitchesOrderAndKeepsTheRecord) {
    GlossaryTable table(dir.Path());
    table.Open();
    // Next from "kalem" reaches "kap", the second word inserted.
    table.Next(); // "kap"
    table.SetIndexName("INDEXX");
    EXPECT_EQ(table.word->AsString(), "kap");
    // Turkish collation without letter case: a, ı, İ, k...
    EXPECT_EQ(table.Words(),
        (std::vector<std::string> { "armut", "\xFDl\xFDk", "\xDDnce", "kalem", "kap", "Kara" }));
    // ANAHTAR also puts "armut" first, and RecNo counts from one in the active order.
    table.SetIndexName("ANAHTAR");
    table.First();
    EXPECT_EQ(table.word->AsString(), "armut");
    EXPECT_EQ(table.RecNo(), 1);
    // An empty index name goes back to the primary order, which starts at "kalem".
    table.SetIndexName("");
    EXPECT_EQ(table.Words()[0], "kalem");

    // An unknown index name raises the engine code and leaves IndexName at its previous empty
    // value.
    EXPECT_EQ(CodeOf([&] { table.SetIndexName("YOK"); }), ZOLVEK_INVALIDINDEXNAME);
    EXPECT_EQ(table.IndexName(), "");
    // The index is chosen by its fields; the ANAHTAR field gives an order that starts at "armut".
    table.SetIndexFieldNames("ANAHTAR");
    EXPECT_EQ(table.Words()[0], "armut");
    // ACIKLAMA has no index, so a misuse error names it, and the previous field names and order
    // stay in force.
    EXPECT_EQ(MisuseText([&] { table.SetIndexFieldNames("ACIKLAMA"); }),
        FormatDatabaseText(kNoIndexForFields, { "ACIKLAMA" }));
    EXPECT_EQ(table.IndexFieldNames(), "ANAHTAR");
    EXPECT_EQ(table.Words()[0], "armut");
}

// Positions through the cursor: MoveBy and Prior at both ends, RecNo read and set, bookmarks
// taken, compared, checked and followed, also after another component deleted their record.
TEST_F(GlossaryFlowTest, MoveByRecNoAndBookmarksOnTheTable) {
    GlossaryTable table(dir.Path());
    table.Open();
    // Taken under the primary order; it is used later to show that a bookmark does not carry over
    // to another order.
    TBookmark primary = table.GetBookmark(); // "kalem" in the order of insertion
    table.SetIndexName("INDEXX"); // armut, ılık, İnce, kalem, kap, Kara
    table.First();
    int scrolls = 0;
    // Counting scrolls shows whether a SetRecNo call moved the cursor at all.
    table.BeforeScroll = [&](TDataSet&) { ++scrolls; };

    // Each row gives the distance asked for, the count MoveBy returns, and the record, number and
    // end flags that should follow.
    struct Move {
        int32_t distance;
        int32_t moved;
        const char* word;
        int32_t recno;
        bool bof;
        bool eof;
    };
    // Traced from "armut" at 1: +3 gives "kalem" at 4; +10 stops at "Kara" at 6 after 2 with Eof;
    // +1 there moves 0; -1 gives "kap" at 5 and clears Eof; -10 moves only 4, to "armut" with Bof;
    // -1 moves 0; +2 gives "İnce" at 3.
    const Move moves[] = {
        { 3, 3, "kalem", 4, false, false },
        { 10, 2, "Kara", 6, false, true },
        { 1, 0, "Kara", 6, false, true },
        { -1, -1, "kap", 5, false, false },
        { -10, -4, "armut", 1, true, false },
        { -1, 0, "armut", 1, true, false },
        { 2, 2, "\xDDnce", 3, false, false },
    };
    for (const Move& move : moves) {
        // Streaming the distance names the failing row in the test output.
        EXPECT_EQ(table.MoveBy(move.distance), move.moved) << move.distance;
        EXPECT_EQ(table.word->AsString(), move.word) << move.distance;
        EXPECT_EQ(table.RecNo(), move.recno) << move.distance;
        EXPECT_EQ(table.Bof(), move.bof) << move.distance;
        EXPECT_EQ(table.Eof(), move.eof) << move.distance;
    }
    // Prior from "İnce" at 3 gives "ılık" at 2, whose bookmark is followed at the end of the test.
    table.Prior();
    EXPECT_EQ(table.word->AsString(), "\xFDl\xFDk");
    TBookmark ilik = table.GetBookmark();

    table.SetRecNo(5);
    EXPECT_EQ(table.word->AsString(), "kap");
    TBookmark kap = table.GetBookmark();
    // The counter is reset so that only the next call is counted.
    scrolls = 0;
    table.SetRecNo(5); // the same number: nothing
    EXPECT_EQ(scrolls, 0);
    table.SetRecNo(99); // no such record: the current one stays
    EXPECT_EQ(table.word->AsString(), "kap");
    EXPECT_EQ(table.RecNo(), 5);
    table.Next(); // the cursor went past the last record; the dataset puts it back first
    EXPECT_EQ(table.word->AsString(), "Kara");
    // "İnce" at 3 is the record the second component deletes below.
    table.SetRecNo(3);
    TBookmark ince = table.GetBookmark();
    EXPECT_EQ(table.word->AsString(), "\xDDnce");
    EXPECT_EQ(table.RecNo(), 3);

    // Going to a bookmark restores both the record and its number in the active order.
    table.GotoBookmark(kap);
    EXPECT_EQ(table.word->AsString(), "kap");
    EXPECT_EQ(table.RecNo(), 5);
    // In INDEXX "ılık" comes before "kap": -1 one way round, 1 the other, 0 for the same bookmark.
    EXPECT_EQ(table.CompareBookmarks(ilik, kap), -1);
    EXPECT_EQ(table.CompareBookmarks(kap, ilik), 1);
    EXPECT_EQ(table.CompareBookmarks(kap, kap), 0);
    // An empty bookmark compares lower than a real one.
    EXPECT_EQ(table.CompareBookmarks({}, kap), -1);
    EXPECT_TRUE(table.BookmarkValid(ilik));
    table.Next(); // checking moved the cursor; the dataset puts it back first
    EXPECT_EQ(table.word->AsString(), "Kara");
    // A bookmark of another order names no record of this one.
    EXPECT_FALSE(table.BookmarkValid(primary));
    EXPECT_EQ(MisuseText([&] { table.GotoBookmark(primary); }), kRecordNotFound);

    // Another component deletes "İnce": its bookmark is no longer valid, going to it raises
    // "Record not found" and leaves the current record where it was.
    GlossaryTable other(dir.Path());
    other.Open();
    // Locate finds "İnce" by its ANAHTAR field with no options, so that this component deletes the
    // very record the first one has a bookmark for.
    ASSERT_TRUE(other.Locate("ANAHTAR", "\xDDnce", 0));
    other.Delete();
    EXPECT_FALSE(table.BookmarkValid(ince));
    EXPECT_EQ(MisuseText([&] { table.GotoBookmark(ince); }), kRecordNotFound);
    EXPECT_EQ(table.word->AsString(), "Kara");
    // Refresh rereads the table: five records, and "Kara" moves from 6 to 5 because the record
    // before it is gone.
    table.Refresh();
    EXPECT_EQ(table.RecordCount(), int32_t(kWords.size() - 1));
    EXPECT_EQ(table.RecNo(), 5);
    table.Prior();
    EXPECT_EQ(table.word->AsString(), "kap");
    // The bookmark of "ılık" still works, and Next from it passes over the deleted "İnce" to
    // "kalem".
    table.GotoBookmark(ilik);
    EXPECT_EQ(table.word->AsString(), "\xFDl\xFDk");
    table.Next();
    EXPECT_EQ(table.word->AsString(), "kalem");
}

// The window holds one row; another component deletes that record: Next shows the record that
// followed it and Prior the one before it (Next used to skip the one that followed).
TEST_F(GlossaryFlowTest, MovesFromARecordAnotherComponentDeleted) {
    GlossaryTable table(dir.Path());
    table.Open();
    table.SetIndexName("INDEXX");
    // A window of one row is the setting in which the current record can vanish beneath the
    // cursor.
    ASSERT_EQ(table.BufferCount(), 1);
    GlossaryTable other(dir.Path());
    other.Open();
    // Each case gives the word the other component deletes, the direction in which the table then
    // moves, and the word it should show.
    struct Case {
        const char* deleted;
        bool next;
        const char* shown;
    };
    // INDEXX order: armut, ılık, İnce, kalem, kap, Kara.
    for (Case c : { Case { "kalem", true, "kap" }, Case { "kap", false, "\xDDnce" },
             Case { "armut", true, "\xFDl\xFDk" }, Case { "Kara", false, "\xDDnce" } }) {
        SCOPED_TRACE(c.deleted);
        // Both components locate the same word first, so the row the table holds is the one that
        // is deleted; deletions pile up across cases, so after "kalem" and "kap" are gone, Prior
        // from "Kara" reaches "İnce".
        ASSERT_TRUE(table.Locate("ANAHTAR", c.deleted, 0));
        ASSERT_TRUE(other.Locate("ANAHTAR", c.deleted, 0));
        other.Delete();
        if (c.next)
            table.Next();
        else
            table.Prior();
        EXPECT_EQ(table.word->AsString(), c.shown);
        // Neither end flag is set, so moving off the deleted row found a real neighbour.
        EXPECT_FALSE(table.Eof());
        EXPECT_FALSE(table.Bof());
    }
}

TEST_F(GlossaryFlowTest, KeysAndRangesOnTheActiveIndex) {
    GlossaryTable table(dir.Path());
    table.Open();
    // On the primary index SetKey refuses, naming RecordID, that index's field.
    EXPECT_EQ(
        MisuseText([&] { table.SetKey(); }), FormatDatabaseText(kIndexFieldAccess, { "RecordID" }));
    table.SetIndexName("INDEXX");
    // "KAP" finds "kap" because INDEXX ignores letter case.
    EXPECT_TRUE(table.FindKey({ "KAP" }));
    EXPECT_EQ(table.word->AsString(), "kap");
    // A key that is not found leaves the cursor on "kap".
    EXPECT_FALSE(table.FindKey({ "kapak" }));
    EXPECT_EQ(table.word->AsString(), "kap");
    // FindNearest stops at the first word at or after "kar", which is "Kara".
    table.FindNearest({ "kar" });
    EXPECT_EQ(table.word->AsString(), "Kara");

    table.SetKey();
    EXPECT_EQ(table.State(), dsSetKey);
    // In key state the letter field cannot take a value; the error names INDEX.
    EXPECT_EQ(MisuseText([&] { table.letter->SetAsString("k"); }),
        FormatDatabaseText(kFieldNotInIndex, { "INDEX" }));
    table.word->SetAsString("armut");
    // Cancel drops the "armut" key, so EditKey shows "kar", the key left from FindNearest.
    table.Cancel();
    EXPECT_EQ(table.State(), dsBrowse);
    table.EditKey();
    EXPECT_EQ(table.word->AsString(), "kar");
    table.word->SetAsString("kalem");
    EXPECT_TRUE(table.GotoKey());
    EXPECT_EQ(table.word->AsString(), "kalem");

    // Both limits are included: "ılık", "İnce" and "kalem" in INDEXX order, three records.
    table.SetRange({ "\xFDl\xFDk" }, { "kalem" });
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(table.Words(), (std::vector<std::string> { "\xFDl\xFDk", "\xDDnce", "kalem" }));
    // CancelRange brings back all six words.
    table.CancelRange();
    EXPECT_EQ(table.RecordCount(), int32_t(kWords.size()));
}

TEST_F(GlossaryFlowTest, DefinitionsOfAClosedTableAndNamesThatArePaths) {
    TZOLVEKTable table;
    // A path given as the table name is split into the table name and a database name with a
    // trailing separator, written with backslashes.
    table.SetTableName(dir.Path() + "/datalar");
    EXPECT_EQ(table.TableName(), "datalar");
    EXPECT_EQ(table.DatabaseName(), ToBackslashes(dir.Path() + "/"));

    // Definitions are read from the closed table: three fields, ANAHTAR a string of 175, the
    // second a memo, and the third with field number 3.
    table.FieldDefs().Update();
    ASSERT_EQ(table.FieldDefs().Count(), 3);
    EXPECT_EQ(table.FieldDefs()[0].Name, "ANAHTAR");
    EXPECT_EQ(table.FieldDefs()[0].DataType, ftString);
    EXPECT_EQ(table.FieldDefs()[0].Size, 175);
    EXPECT_EQ(table.FieldDefs()[1].DataType, ftMemo);
    EXPECT_EQ(table.FieldDefs()[2].FieldNo, 3);
    // The first index is the primary one on RecordID, shown as "<Primary>"; the third is ANAHTAR
    // over INDEX;ANAHTAR, case-insensitive and fully compressed.
    table.IndexDefs().Update();
    ASSERT_EQ(table.IndexDefs().Count(), 3);
    EXPECT_EQ(table.IndexDefs()[0].DisplayName(), "<Primary>");
    EXPECT_EQ(table.IndexDefs()[0].Fields, "RecordID");
    EXPECT_EQ(table.IndexDefs()[2].Name, "ANAHTAR");
    EXPECT_EQ(table.IndexDefs()[2].Fields, "INDEX;ANAHTAR");
    EXPECT_EQ(table.IndexDefs()[2].Options, ixCaseInsensitive);
    EXPECT_EQ(table.IndexDefs()[2].Compression, icFull);
    // The field name "index" matches regardless of letter case and finds ANAHTAR, whose fields
    // begin with INDEX.
    EXPECT_EQ(table.IndexDefs().FindForFields("index")->Name, "ANAHTAR");
    // Positions outside the lists raise the dataset's error, not a library one.
    EXPECT_EQ(MisuseText([&] { (void)table.IndexDefs()[3]; }), "List index out of bounds (3)");
    EXPECT_EQ(MisuseText([&] { (void)table.IndexDefs()[-1]; }), "List index out of bounds (-1)");
    // The field definitions raise their own error for both out-of-range positions.
    EXPECT_EQ(MisuseText([&] { (void)table.FieldDefs()[3]; }), kFieldIndexOutOfRange);
    EXPECT_EQ(MisuseText([&] { (void)table.FieldDefs()[-1]; }), kFieldIndexOutOfRange);
    // Reading them held the database only meanwhile.
    EXPECT_EQ(table.Database(), nullptr);
    EXPECT_FALSE(table.Active());

    // Default fields come from the definitions, with the table's origin.
    table.Open();
    EXPECT_TRUE(table.DefaultFields());
    // Field lookup ignores letter case; "aciklama" finds the memo.
    EXPECT_EQ(table.FieldByName("aciklama").DataType(), ftMemo);
    EXPECT_EQ(table.FieldByName("INDEX").Origin(), "datalar.INDEX");
    EXPECT_EQ(table.Fields()[2].FieldName(), "INDEX");
    EXPECT_EQ(MisuseText([&] { (void)table.Fields()[3]; }), kFieldIndexOutOfRange);
    table.Close();
    // Closing discards the default fields.
    EXPECT_EQ(table.Fields().Count(), 0);

    TZOLVEKTable unnamed;
    unnamed.SetDatabaseName(dir.Path());
    // A database name alone is not enough to open: the error is raised and no database stays
    // attached.
    EXPECT_EQ(MisuseText([&] { unnamed.Open(); }), kMissingTableName);
    EXPECT_EQ(unnamed.Database(), nullptr);
}

TEST_F(ComponentsTest, CreateTableFromDefinitionsAndCopyOnAppend) {
    TZOLVEKTable table;
    table.SetTableName("kelimeler");
    table.SetDatabaseName(dir.Path());
    // KELIME is a required string of 40; the fourth argument is what Required reports after
    // opening.
    table.FieldDefs().Add("KELIME", ftString, 40, true);
    // The full constructor also carries a description, used as a display label, and a compression
    // level of 9.
    auto note = std::make_unique<TZOLVEKFieldDef>("NOT", ftMemo, 0, false, 0);
    note->Description = "A\xE7\xFDklama";
    note->Compression = 9;
    table.FieldDefs().Add(std::move(note));
    table.FieldDefs().Add("SAYI", ftInteger);
    table.FieldDefs().Add("TUTAR", ftBCD, 2);
    // The unnamed index is the unique, case-insensitive primary key on KELIME; SAYILAR orders by
    // SAYI and then KELIME, descending.
    table.IndexDefs().Add("", "KELIME", ixPrimary | ixUnique | ixCaseInsensitive);
    table.IndexDefs().Add("SAYILAR", "SAYI;KELIME", ixDescending);
    TZOLVEKTableOptions options;
    // The locale is passed to CreateTable through its options.
    options.LocaleID = 1055;
    table.CreateTable(options);
    EXPECT_TRUE(table.TablePresent());

    // With AutoDisplayLabels, NOT takes its description as its label, while KELIME, which has
    // none, keeps its name.
    table.AutoDisplayLabels = true;
    table.CopyOnAppend = true;
    table.Open();
    EXPECT_EQ(table.FieldByName("NOT").DisplayLabel(), "A\xE7\xFDklama");
    EXPECT_EQ(table.FieldByName("KELIME").DisplayLabel(), "KELIME");
    EXPECT_TRUE(table.FieldByName("KELIME").Required());
    // Posting with an empty required KELIME raises kFieldRequired, and Cancel then drops the
    // unposted insert.
    EXPECT_EQ(MisuseText([&] {
        table.Append();
        table.Post();
    }),
        FormatDatabaseText(kFieldRequired, { "KELIME" }));
    table.Cancel();
    // Values follow the field order KELIME, NOT, SAYI, TUTAR; the currency 12500 is read back as
    // "1.25".
    table.AppendRecord({ "elma", "k\xFDrm\xFDz\xFD meyve", 3, TCurrency { 12500 } });
    EXPECT_EQ(table.FieldByName("TUTAR").AsString(), "1.25");

    // A new record starts as a copy of the current one, memo included.
    table.Append();
    // With CopyOnAppend the new record starts as a copy of "elma", and OldValue still shows that
    // copied word.
    EXPECT_EQ(table.FieldByName("SAYI").AsInteger(), 3);
    EXPECT_EQ(table.FieldByName("NOT").AsString(), "k\xFDrm\xFDz\xFD meyve");
    EXPECT_EQ(table.FieldByName("KELIME").OldValue(), TVariant("elma"));
    // The copy repeats "elma" in the unique primary key.
    EXPECT_EQ(CodeOf([&] { table.Post(); }), ZOLVEK_KEYVIOL); // the primary key is the word
    table.FieldByName("KELIME").SetAsString("armut");
    table.Post();
    EXPECT_EQ(table.RecordCount(), 2);
    // The primary index orders by KELIME, so "armut" comes before "elma".
    table.First();
    EXPECT_EQ(table.FieldByName("KELIME").AsString(), "armut");
    EXPECT_EQ(table.FieldByName("NOT").AsString(), "k\xFDrm\xFDz\xFD meyve");
    table.SetIndexName("SAYILAR");
    // The definitions are reread, and Find matches "sayilar" regardless of letter case; the
    // options come back as descending only.
    table.IndexDefs().Update();
    EXPECT_EQ(table.IndexDefs().Find("sayilar")->Options, ixDescending);
}

// Every kind of field through the field objects into the engine's record and back.
TEST_F(ComponentsTest, FieldValuesOfEveryTypeRoundTrip) {
    TZOLVEKTable table;
    table.SetTableName("turler");
    table.SetDatabaseName(dir.Path());
    // text is what is written and read back as a string; nullptr marks the auto-increment column,
    // which the test leaves to the engine.
    struct Column {
        const char* name;
        TFieldType type;
        int32_t size;
        const char* text;
    };
    const std::vector<Column> columns = {
        { "NO", ftAutoInc, 0, nullptr },
        { "KISA", ftSmallint, 0, "-1234" },
        { "TAM", ftInteger, 0, "2000000000" },
        { "KELIME", ftWord, 0, "65535" },
        { "BUYUK", ftLargeint, 0, "-9000000000000" },
        { "ORAN", ftFloat, 0, "0.125" },
        { "PARA", ftCurrency, 0, "12.5" },
        { "TUTAR", ftBCD, 2, "1234.56" },
        { "EVET", ftBoolean, 0, "True" },
        { "GUN", ftDate, 0, "2024-02-29" },
        { "SAAT", ftTime, 0, "23:59:58" },
        { "AN", ftDateTime, 0, "1999-12-31 12:30:15" },
        { "BAYT", ftBytes, 4, "ab\x01z" },
        { "DEGISKEN", ftVarBytes, 10, "\x01\x02\x03" },
        { "SABIT", ftFixedChar, 5, "x y" },
        { "METIN", ftString, 8, "\xFE\xFC\xE7" },
    };
    // A size of 0 is passed for types whose size is not chosen.
    for (const Column& column : columns)
        table.FieldDefs().Add(column.name, column.type, column.size);
    table.CreateTable();

    table.Open();
    ASSERT_EQ(table.Fields().Count(), int32_t(columns.size()));
    table.Append();
    for (const Column& column : columns) {
        if (column.text != nullptr)
            table.FieldByName(column.name).SetAsString(column.text);
    }
    table.Post();
    // An empty AppendRecord adds a second record with no values; all of its fields are checked for
    // null further down.
    table.AppendRecord({});
    table.Close();

    table.Open();
    EXPECT_EQ(table.RecordCount(), 2);
    // The engine numbered the first record 1.
    EXPECT_EQ(table.FieldByName("NO").AsInteger(), 1);
    for (const Column& column : columns) {
        if (column.text != nullptr) {
            // Each text comes back exactly as written, including the byte fields and the
            // Windows-1254 letters.
            EXPECT_EQ(table.FieldByName(column.name).AsString(), column.text) << column.name;
        }
    }
    // The variable-bytes field keeps three bytes, not its full size of 10.
    EXPECT_EQ(table.FieldByName("DEGISKEN").AsString().size(), 3u);
    // A string longer than its field is cut to the field's size.
    table.Edit();
    // The 14 characters are cut to the field's 8, which leaves "uzun bir".
    table.FieldByName("METIN").SetAsString("uzun bir metin");
    table.Post();
    EXPECT_EQ(table.FieldByName("METIN").AsString(), "uzun bir");

    table.Next();
    // The second record gets 2 from the auto-increment, and every other field is null.
    EXPECT_EQ(table.FieldByName("NO").AsInteger(), 2);
    for (const Column& column : columns) {
        if (column.text != nullptr) {
            EXPECT_TRUE(table.FieldByName(column.name).IsNull()) << column.name;
        }
    }
}

TEST_F(GlossaryFlowTest, CalculatedFieldsLiveBesideTheRecord) {
    GlossaryTable table(dir.Path());
    // The calculated field is added before Open, and OnCalcFields fills it from the current word.
    auto& length = table.AddField<TIntegerField>("UZUNLUK");
    length.SetFieldKind(fkCalculated);
    table.OnCalcFields
        = [&](TDataSet&) { length.SetAsInteger(int32_t(table.word->AsString().size())); };
    table.Open();
    EXPECT_EQ(length.AsInteger(), 5); // "kalem"
    table.Next();
    EXPECT_EQ(length.AsInteger(), 3); // "kap"
    table.Edit();
    table.word->SetAsString("kapaklar");
    // Setting the word in edit state already recalculates the field to 8, before Post.
    EXPECT_EQ(length.AsInteger(), 8);
    table.Post();
    EXPECT_EQ(length.AsInteger(), 8);
    EXPECT_EQ(table.word->AsString(), "kapaklar");
}

TEST_F(GlossaryFlowTest, AnExclusiveTableKeepsOthersOut) {
    GlossaryTable mine(dir.Path());
    // Exclusive must be set before Open; once the table is open, changing it raises kDataSetOpen.
    mine.SetExclusive(true);
    mine.Open();
    EXPECT_EQ(MisuseText([&] { mine.SetExclusive(false); }), kDataSetOpen);
    GlossaryTable theirs(dir.Path());
    // A second component is refused with the engine's access code and stays inactive.
    EXPECT_EQ(CodeOf([&] { theirs.Open(); }), ZOLVEK_OSEACCES);
    EXPECT_FALSE(theirs.Active());
    mine.Close();
    // Once the exclusive table is closed, the other component opens it and sees all six words.
    theirs.Open();
    EXPECT_EQ(theirs.RecordCount(), int32_t(kWords.size()));
}

} // namespace
} // namespace zolvek
