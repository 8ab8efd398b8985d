// Cursor filters, ranges and record counts on the glossary table: index-answered prefixes,
// callbacks restricted to earlier filters, the sorted key list of small views, errors that
// change nothing, and views that follow the changes of this cursor, another cursor and another
// process.
#include "cursor_fixture.h"

#include "db/storage/records.h"

#include <cstdio>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace zolvek {
namespace {

using testing::CodeOf;
using testing::EngineFixture;
using testing::Field;
using testing::GlossaryCursor;
using testing::GlossaryDefinition;
using testing::kLetter;
using testing::kWord;
using testing::RunInChild;

TFilter* ExpressionFilter(TDataCursor& cursor, const std::string& text, bool ci = true) {
    TFilterDefinition definition;
    definition.expression = text;
    definition.case_insensitive = ci;
    definition.estimate = true;
    return cursor.CreateFilter(std::move(definition));
}

// Accepts the records whose key word ends in `letter`, and notes every word it is asked about.
TFilter* EndsWithFilter(GlossaryCursor& g, char letter, std::vector<std::string>* asked) {
    TFilterDefinition definition;
    definition.restrict_to_earlier = true;
    definition.callback = [&g, letter, asked](void*, size_t size, const uint8_t* record, uint32_t) {
        std::vector<uint8_t> image(record, record + size);
        std::string word = g.Word(image);
        if (asked != nullptr)
            asked->push_back(word);
        return !word.empty() && word.back() == letter;
    };
    return g.cursor.CreateFilter(std::move(definition));
}

uint64_t DataReads(GlossaryCursor& g) {
    return g.cursor.Table().DataFile().Stats().requests;
}

const std::vector<std::string> kWords = { "kalem", "Kalemler", "KALEM", "kale", "ayna", "kar",
    "Karpuz", "kitap", "\xFDl\xFDk", "Irmak", "ila\xE7", "\xDDnci", "zeytin", "elma" };

class CursorFilters : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        CreateTable("datalar", GlossaryDefinition());
    }
    void InsertWords(GlossaryCursor& g, const std::vector<std::string>& words = kWords) {
        for (const std::string& word : words)
            g.Insert(word);
    }
};

TEST_F(CursorFilters, PrefixOfACaseInsensitiveIndexReadsNoRecords) {
    // Three tables: a case-insensitive index on the word, none on it, a case-sensitive one.
    TableDefinition without = GlossaryDefinition();
    without.SecondaryIndexes.erase(without.SecondaryIndexes.begin());
    TableDefinition sensitive = GlossaryDefinition();
    sensitive.SecondaryIndexes[0].CaseInsensitive = false;
    CreateTable("without", without);
    CreateTable("sensitive", sensitive);
    for (const char* table : { "datalar", "without", "sensitive" }) {
        SCOPED_TRACE(table);
        GlossaryCursor g(*directory, table);
        InsertWords(g);
        uint64_t before = DataReads(g);
        TFilter* filter = ExpressionFilter(g.cursor, "[ANAHTAR]='kal*'");
        g.cursor.ActivateFilter(filter);
        uint64_t reads = DataReads(g) - before;
        EXPECT_EQ(g.cursor.RecordCount(), 4);
        std::vector<std::string> words = g.Words();
        EXPECT_EQ(std::multiset<std::string>(words.begin(), words.end()),
            (std::multiset<std::string> { "kalem", "Kalemler", "KALEM", "kale" }));
        if (std::string(table) == "datalar") {
            EXPECT_EQ(filter->FilterLevel(), 2);
            // Only the record the cursor stands on afterwards.
            EXPECT_LE(reads, 2u);
        } else {
            EXPECT_EQ(filter->FilterLevel(), 0);
            EXPECT_GE(reads, kWords.size());
        }
    }
}

TEST_F(CursorFilters, TurkishLettersFoldUnderTheTablesLocale) {
    GlossaryCursor g(*directory);
    InsertWords(g);
    g.cursor.SelectIndex("INDEXX");
    // Dotless ı goes with I, dotted i with İ.
    TFilter* dotless = ExpressionFilter(g.cursor, "[ANAHTAR]='\xFD*'");
    g.cursor.ActivateFilter(dotless);
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "\xFDl\xFDk", "Irmak" }));
    g.cursor.FreeFilter(dotless);
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='\xDD*'"));
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "ila\xE7", "\xDDnci" }));
    // Without the option the case counts.
    g.cursor.FreeFilter();
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='Kal*'", false));
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "Kalemler" }));
}

uint64_t IndexRequests(GlossaryCursor& g) {
    return g.cursor.Table().IndexFile().Stats().requests;
}

// A glossary with small index pages and short words: "ka0000".."ka2999" (and two of the same
// prefix in other letters) among 300 others, so that the prefix "ka" spans some 40 leaves.
class LargePrefixView : public CursorFilters {
protected:
    std::vector<std::string> prefixed_;

    void Build(const std::string& name, uint32_t locale) {
        TableDefinition definition = GlossaryDefinition();
        definition.Fields[kWord - 1].Size = 20;
        definition.IndexPageSize = 1024;
        definition.LocaleID = locale;
        CreateTable(name, definition);
        GlossaryCursor g(*directory, name);
        char word[16];
        for (int i = 0; i < 3000; ++i) {
            // Interleaved, so that the file order is not the order of the words.
            std::snprintf(word, sizeof word, "ka%04d", (i * 7) % 3000);
            g.Insert(word);
            prefixed_.push_back(word);
            if (i % 10 == 0) {
                std::snprintf(word, sizeof word, "ba%04d", i);
                g.Insert(word);
            }
        }
        for (const char* other : { "KAzan", "kAlem" }) {
            g.Insert(other);
            prefixed_.push_back(other);
        }
    }
};

TEST_F(LargePrefixView, ItsFirstRowsAreReadWithoutWalkingTheWholePrefix) {
    // The Turkish collation weighs each key of the range on its own (not exact); under the
    // default locale the range is exact and its count comes from the ends.
    for (uint32_t locale : { kTurkishLocale, kAnsiStandardLocale }) {
        SCOPED_TRACE(locale);
        std::string name = "t" + std::to_string(locale);
        prefixed_.clear();
        Build(name, locale);
        GlossaryCursor g(*directory, name);
        g.cursor.SelectIndex("INDEXX");
        std::vector<std::string> sorted;
        uint64_t before = IndexRequests(g);
        g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='ka*'"));
        g.cursor.MoveFirst();
        std::vector<std::string> first;
        while (first.size() < 5 && g.cursor.ReadNext(g.record.data()) == 0)
            first.push_back(g.Word(g.record));
        // A few descents, not a walk over the leaves the prefix fills.
        EXPECT_LT(IndexRequests(g) - before, 30u);
        EXPECT_EQ(first[0].substr(0, 2), "ka");
        EXPECT_EQ(g.cursor.SequenceNumber(), 305); // the words "ba..." come first

        before = IndexRequests(g);
        EXPECT_EQ(g.cursor.RecordCount(), int32_t(prefixed_.size()));
        if (locale == kAnsiStandardLocale) {
            EXPECT_LT(IndexRequests(g) - before, 16u);
        }
        std::vector<std::string> all = g.Words();
        EXPECT_EQ(std::multiset<std::string>(all.begin(), all.end()),
            std::multiset<std::string>(prefixed_.begin(), prefixed_.end()));
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 5), first);

        // From the end, by sequence number and by bookmark, on a fresh activation.
        g.cursor.FreeFilter();
        g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='ka*'"));
        g.cursor.MoveLast();
        ASSERT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
        EXPECT_EQ(g.Word(g.record), all.back());
        int32_t last = g.cursor.SequenceNumber();
        ASSERT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
        std::vector<uint8_t> bookmark(g.cursor.BookmarkSize());
        g.cursor.GetBookmark(bookmark.data());
        g.cursor.MoveFirst();
        EXPECT_TRUE(g.cursor.MoveToSequence(last));
        ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
        EXPECT_EQ(g.Word(g.record), all.back());
        EXPECT_TRUE(g.cursor.GotoBookmark(bookmark.data()));
        ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
        EXPECT_EQ(g.Word(g.record), all[all.size() - 2]);
        // Before the prefix's first key: the first record of the view.
        EXPECT_FALSE(g.cursor.MoveToSequence(1));
        EXPECT_TRUE(g.cursor.Bof());
    }
}

TEST_F(LargePrefixView, EveryOtherRequestSeesTheSameView) {
    Build("t", kTurkishLocale);
    GlossaryCursor g(*directory, "t");
    g.cursor.SelectIndex("INDEXX");
    std::multiset<std::string> expected(prefixed_.begin(), prefixed_.end());
    auto view = [&] {
        std::vector<std::string> words = g.Words();
        return std::multiset<std::string>(words.begin(), words.end());
    };
    TFilter* prefix = ExpressionFilter(g.cursor, "[ANAHTAR]='ka*'");
    g.cursor.ActivateFilter(prefix);
    g.cursor.MoveFirst();
    g.cursor.ReadNext(g.record.data());
    // Another order.
    g.cursor.SelectIndex("");
    EXPECT_EQ(view(), expected);
    g.cursor.SelectIndex("INDEXX");
    // Its bitmap, asked for while the view is read from the index.
    g.cursor.FreeFilter(prefix);
    prefix = ExpressionFilter(g.cursor, "[ANAHTAR]='ka*'");
    g.cursor.ActivateFilter(prefix);
    EXPECT_EQ(prefix->Bitmap().CountBits(), prefixed_.size());
    EXPECT_EQ(view(), expected);
    // Changes of this cursor.
    g.cursor.FreeFilter(prefix);
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='ka*'"));
    g.Insert("kaplan");
    expected.insert("kaplan");
    EXPECT_EQ(g.cursor.RecordCount(), int32_t(expected.size()));
    g.cursor.FreeFilter();
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='ka*'"));
    g.cursor.MoveFirst();
    ASSERT_EQ(g.cursor.ReadNext(g.record.data()), 0);
    std::string removed = g.Word(g.record);
    g.DeleteCurrent();
    expected.erase(expected.find(removed));
    EXPECT_EQ(view(), expected);
    // A second filter joins it: the callback meets only what the prefix lets in.
    g.cursor.FreeFilter();
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='ka*'"));
    std::vector<std::string> asked;
    g.cursor.ActivateFilter(EndsWithFilter(g, '7', &asked));
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
        std::set<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(g.cursor.RecordCount(), 300);
}

TEST_F(CursorFilters, RestrictedCallbackSeesOnlyWhatEarlierFiltersAccept) {
    GlossaryCursor g(*directory);
    InsertWords(g);
    std::vector<std::string> asked;
    auto seen = [&] { return std::set<std::string>(asked.begin(), asked.end()); };
    TFilter* callback = EndsWithFilter(g, 'k', &asked);
    TFilter* dotless = ExpressionFilter(g.cursor, "[ANAHTAR]='\xFD*'"); // goes before it
    g.cursor.ActivateFilter(dotless);
    g.cursor.ActivateFilter(callback);
    EXPECT_EQ(seen(), (std::set<std::string> { "\xFDl\xFDk", "Irmak" }));
    EXPECT_EQ(g.cursor.RecordCount(), 2);

    // The expression is replaced: the callback is asked about the records the new one lets
    // in, which it was never asked about, and about no other.
    asked.clear();
    TFilter* prefix = ExpressionFilter(g.cursor, "[ANAHTAR]='ka*'");
    g.cursor.ActivateFilter(prefix);
    g.cursor.FreeFilter(dotless);
    EXPECT_EQ(
        seen(), (std::set<std::string> { "kalem", "Kalemler", "KALEM", "kale", "kar", "Karpuz" }));
    EXPECT_EQ(g.cursor.RecordCount(), 0);
    asked.clear();
    g.cursor.FreeFilter(prefix);
    // (and about the record the cursor stands on, as navigation reaches it)
    std::set<std::string> now = seen();
    for (const char* word : { "ayna", "kitap", "ila\xE7", "\xDDnci", "zeytin", "elma" })
        EXPECT_EQ(now.count(word), 1u) << word;
    for (const char* word : { "kalem", "Karpuz", "Irmak" })
        EXPECT_EQ(now.count(word), 0u) << word;
    EXPECT_EQ(g.cursor.RecordCount(), 2);
    std::vector<std::string> words = g.Words();
    EXPECT_EQ(std::multiset<std::string>(words.begin(), words.end()),
        (std::multiset<std::string> { "\xFDl\xFDk", "Irmak" }));
    g.cursor.DeactivateFilter(callback);
    EXPECT_FALSE(g.cursor.FiltersActive());
    EXPECT_EQ(g.cursor.RecordCount(), int32_t(kWords.size()));
}

TEST_F(CursorFilters, AFilterThatAcceptsNothingGivesAnEmptyView) {
    GlossaryCursor g(*directory);
    InsertWords(g);
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='yok*'"));
    EXPECT_EQ(g.cursor.RecordCount(), 0);
    g.cursor.MoveFirst();
    EXPECT_EQ(g.cursor.ReadNext(g.record.data()), ZOLVEK_EOF);
    EXPECT_EQ(g.cursor.ReadCurrent(g.record.data()), ZOLVEK_NOCURRREC);
    EXPECT_EQ(g.cursor.SequenceNumber(), 0);
    EXPECT_EQ(g.cursor.TableRecordCount(), int32_t(kWords.size()));
}

TEST_F(CursorFilters, SmallViewsKeepASortedKeyList) {
    GlossaryCursor g(*directory);
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i)
        words.push_back((i % 97 == 0 ? "nadir" : "kelime") + std::to_string((i * 37) % 400));
    InsertWords(g, words);
    g.cursor.SelectIndex("INDEXX");
    // 5 of 400 records: above 1 %, no list.
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='nadir*'"));
    EXPECT_EQ(g.cursor.KeyListSize(), 0u);
    std::vector<std::string> walked = g.Words();
    engine.Settings().TableFilterIndexThreshhold = 2;
    g.cursor.FreeFilter();
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='nadir*'"));
    EXPECT_EQ(g.cursor.KeyListSize(), 5u);
    EXPECT_EQ(g.Words(), walked);
    EXPECT_EQ(walked.size(), 5u);
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
    // Positions by sequence number and by bookmark work from the list.
    g.cursor.MoveLast();
    ASSERT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
    int32_t last = g.cursor.SequenceNumber();
    std::vector<uint8_t> bookmark(g.cursor.BookmarkSize());
    g.cursor.GetBookmark(bookmark.data());
    g.cursor.MoveFirst();
    EXPECT_TRUE(g.cursor.MoveToSequence(last));
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), walked.back());
    g.cursor.MoveFirst();
    EXPECT_TRUE(g.cursor.GotoBookmark(bookmark.data()));
    // This cursor's changes keep the list in order.
    g.Insert("nadir0a");
    EXPECT_EQ(g.cursor.KeyListSize(), 6u);
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "nadir0a");
    g.DeleteCurrent();
    EXPECT_EQ(g.cursor.KeyListSize(), 5u);
    EXPECT_EQ(g.Words(), walked);
}

// A callback with its candidates (an answer found beforehand) is asked about those records only;
// records added after the answer (beyond its size) are rejected unread. The view is what the
// callback accepts.
TEST_F(CursorFilters, ACallbackWithCandidatesReadsOnlyThem) {
    GlossaryCursor g(*directory);
    std::map<std::string, uint32_t> numbers;
    for (const std::string& word : kWords)
        numbers[word] = g.Insert(word);
    auto answer = std::make_shared<TRecordsBitmap>();
    answer->SetSize(numbers["elma"]);
    for (const char* word : { "kalem", "kitap", "elma" })
        answer->SetBit(numbers[word]);
    g.Insert("kalemlik");
    std::set<uint32_t> asked;
    auto filter_of = [&](bool with_candidates) {
        TFilterDefinition definition;
        definition.callback = [&](void*, size_t, const uint8_t*, uint32_t record) {
            asked.insert(record);
            return answer->GetBit(record);
        };
        if (with_candidates)
            definition.candidates = answer;
        return g.cursor.CreateFilter(std::move(definition));
    };
    TFilter* filter = filter_of(true);
    g.cursor.ActivateFilter(filter);
    EXPECT_EQ(asked, (std::set<uint32_t> { numbers["kalem"], numbers["kitap"], numbers["elma"] }));
    EXPECT_EQ(g.cursor.RecordCount(), 3);
    std::vector<std::string> words = g.Words();
    EXPECT_EQ(std::multiset<std::string>(words.begin(), words.end()),
        (std::multiset<std::string> { "kalem", "kitap", "elma" }));
    g.cursor.FreeFilter(filter);

    // Without them the same callback is asked about every record.
    asked.clear();
    g.cursor.ActivateFilter(filter_of(false));
    EXPECT_EQ(asked.size(), kWords.size() + 1);
    EXPECT_EQ(g.cursor.RecordCount(), 3);
}

TEST_F(CursorFilters, ErrorsLeaveTheFiltersAndTheViewAsTheyWere) {
    GlossaryCursor g(*directory);
    InsertWords(g);
    g.cursor.SelectIndex("INDEXX");
    TFilter* filter = ExpressionFilter(g.cursor, "[ANAHTAR]='k*'");
    g.cursor.ActivateFilter(filter);
    g.cursor.MoveFirst();
    g.cursor.ReadNext(g.record.data());
    g.cursor.ReadNext(g.record.data());
    std::string current = g.Word(g.record);
    int32_t count = g.cursor.RecordCount();

    try {
        ExpressionFilter(g.cursor, "[ANAHTAR] = 'abc");
        ADD_FAILURE() << "a syntax error was accepted";
    } catch (const EZOLVEKEngineError& error) {
        EXPECT_EQ(error.Code(), ZOLVEK_INVALIDFILTER);
        EXPECT_NE(std::string(error.what()).find("at line 1, column 13"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(CodeOf([&] { ExpressionFilter(g.cursor, "[YOK] = 1"); }), ZOLVEK_INVALIDFILTER);
    EXPECT_EQ(CodeOf([&] { g.cursor.CreateFilter(TFilterDefinition()); }), ZOLVEK_INVALIDFILTER);
    EXPECT_EQ(g.cursor.FilterCount(), 1u);
    EXPECT_EQ(g.cursor.RecordCount(), count);
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), current);

    TFilter* spare = ExpressionFilter(g.cursor, "[ANAHTAR]='a*'");
    g.cursor.FreeFilter(spare);
    EXPECT_EQ(CodeOf([&] { g.cursor.ActivateFilter(spare); }), ZOLVEK_NOSUCHFILTER);
    EXPECT_EQ(CodeOf([&] { g.cursor.FreeFilter(spare); }), ZOLVEK_NOSUCHFILTER);
    for (int i = 1; i < 64; ++i)
        ExpressionFilter(g.cursor, "[ANAHTAR]='a*'");
    EXPECT_EQ(CodeOf([&] { ExpressionFilter(g.cursor, "[ANAHTAR]='a*'"); }), ZOLVEK_INTERNALLIMIT);
    EXPECT_EQ(g.cursor.RecordCount(), count);
}

TEST_F(CursorFilters, SequenceNumbersCountTheRecordsFiltersHide) {
    GlossaryCursor g(*directory);
    InsertWords(g); // primary order: the order of insertion
    // Hides kalem (1), KALEM (3) and everything from ayna (5) on but kar (6) and kitap (8).
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor,
        "[ANAHTAR] <> 'kalem' AND [ANAHTAR]='k*'"
        " AND [ANAHTAR] <> 'karpuz'"));
    g.cursor.MoveFirst();
    ASSERT_EQ(g.cursor.ReadNext(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "Kalemler");
    EXPECT_EQ(g.cursor.SequenceNumber(), 2);
    EXPECT_FALSE(g.cursor.MoveToSequence(1));
    EXPECT_TRUE(g.cursor.Bof());
    // A hidden position leads to the next visible record.
    EXPECT_FALSE(g.cursor.MoveToSequence(5));
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "kar");
    EXPECT_EQ(g.cursor.SequenceNumber(), 6);
    EXPECT_TRUE(g.cursor.MoveToSequence(8));
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "kitap");
    EXPECT_FALSE(g.cursor.MoveToSequence(9));
    EXPECT_TRUE(g.cursor.Eof());
    EXPECT_EQ(g.cursor.RecordCount(), 4);
}

TEST_F(CursorFilters, RangeAndFilterTogether) {
    GlossaryCursor g(*directory);
    InsertWords(g);
    g.cursor.SelectIndex("ANAHTAR"); // letter, then word
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR] <> 'kar'"));
    std::vector<uint8_t> bound(g.cursor.RecordSize(), 0);
    g.cursor.WriteFieldValue(kLetter, bound.data(), reinterpret_cast<const uint8_t*>("k"), 1);
    g.cursor.SetCursorRange(false, bound.data(), 1, bound.data(), 1);
    // k-words without "kar": kalem, Kalemler, KALEM, kale, Karpuz, kitap.
    EXPECT_EQ(g.cursor.RecordCount(), 6);
    EXPECT_EQ(g.Words().size(), 6u);
    g.cursor.SelectIndex("INDEXX"); // no range any more; the filter stays
    EXPECT_EQ(g.cursor.RecordCount(), int32_t(kWords.size()) - 1);
    g.cursor.ClearCursorRange();
    EXPECT_EQ(g.Words().size(), kWords.size() - 1);
}

TEST_F(CursorFilters, ChangesOfThisCursorKeepTheViewCurrent) {
    GlossaryCursor g(*directory);
    InsertWords(g);
    g.cursor.SelectIndex("INDEXX");
    std::vector<std::string> asked;
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='ka*'"));
    g.cursor.ActivateFilter(EndsWithFilter(g, 'z', &asked)); // Karpuz
    EXPECT_EQ(g.cursor.RecordCount(), 1);
    g.Insert("kabuz"); // accepted by both
    EXPECT_EQ(g.cursor.RecordCount(), 2);
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "kabuz");
    g.Insert("demiz"); // outside: the cursor stays in the view
    EXPECT_EQ(g.cursor.RecordCount(), 2);
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record).substr(0, 2), "ka");
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "kabuz", "Karpuz" }));
    // An edit that moves a record within the view, and one that takes it out.
    g.cursor.MoveFirst();
    g.cursor.ReadNext(g.record.data());
    g.Modify("kayuz");
    EXPECT_EQ(g.cursor.RecordCount(), 2);
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "kayuz");
    EXPECT_EQ(g.cursor.SequenceNumber(), 14); // of all 16 records
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "Karpuz", "kayuz" }));
    g.cursor.MoveFirst();
    g.cursor.ReadNext(g.record.data());
    g.Modify("karpuzlar");
    EXPECT_EQ(g.cursor.RecordCount(), 1);
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "kayuz" }));

    // Deleting the last record of the view: one fewer, no filter asked about the other
    // records, and the cursor after the previous visible one.
    g.Insert("kaz");
    EXPECT_EQ(g.Words(), (std::vector<std::string> { "kayuz", "kaz" }));
    g.cursor.MoveLast();
    ASSERT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
    ASSERT_EQ(g.Word(g.record), "kaz");
    asked.clear();
    g.DeleteCurrent();
    EXPECT_EQ(g.cursor.RecordCount(), 1);
    EXPECT_TRUE(g.cursor.Eof());
    EXPECT_LE(asked.size(), 2u); // only the records navigation reached
    EXPECT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), "kayuz");
}

TEST_F(CursorFilters, ChangesOfAnotherCursorAreSeenAtTheNextOperation) {
    GlossaryCursor g(*directory);
    InsertWords(g);
    g.cursor.SelectIndex("INDEXX");
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='k*'"));
    g.cursor.MoveFirst();
    g.cursor.ReadNext(g.record.data());
    g.cursor.ReadNext(g.record.data());
    std::string current = g.Word(g.record); // the second k-word
    ASSERT_EQ(g.cursor.RecordCount(), 7);

    GlossaryCursor other(*directory);
    other.Insert("kabak"); // before the current record, in the view
    other.Insert("armut"); // outside
    other.cursor.SelectIndex("INDEXX");
    other.cursor.MoveFirst();
    while (other.cursor.ReadNext(other.record.data()) == 0 && other.Word(other.record) != "kitap") {
    }
    other.DeleteCurrent(); // in the view, after the current record

    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), current);
    EXPECT_EQ(g.cursor.RecordCount(), 7);
    std::vector<std::string> words = g.Words();
    EXPECT_EQ(words.front(), "kabak");
    EXPECT_EQ(std::count(words.begin(), words.end(), "kitap"), 0);
}

TEST_F(CursorFilters, ChangesOfAnotherProcessAreSeenAtTheNextOperation) {
    session->Settings().StrictChangeDetection = true;
    GlossaryCursor g(*directory);
    InsertWords(g);
    g.cursor.SelectIndex("INDEXX");
    g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='ka*'"));
    g.cursor.MoveFirst();
    g.cursor.ReadNext(g.record.data());
    g.cursor.ReadNext(g.record.data());
    std::string current = g.Word(g.record);
    ASSERT_EQ(g.cursor.RecordCount(), 6);
    std::string path = dir.Path();
    ASSERT_EQ(RunInChild([path] {
        TDataEngine engine;
        engine.StartEngine();
        GlossaryCursor child(*engine.CreateSession()->OpenDirectory("db", path, false));
        child.Insert("Kabak");
        child.Insert("zil");
        for (const char* target : { "Karpuz", "ayna" }) {
            child.cursor.MoveFirst();
            while (child.cursor.ReadNext(child.record.data()) == 0) {
                if (child.Word(child.record) != target)
                    continue;
                if (std::string(target) == "ayna")
                    child.Modify("kaya");
                else
                    child.DeleteCurrent();
                break;
            }
        }
        return 0;
    }),
        0);
    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
    EXPECT_EQ(g.Word(g.record), current);
    EXPECT_EQ(g.cursor.RecordCount(), 7);
    std::vector<std::string> words = g.Words();
    std::multiset<std::string> set(words.begin(), words.end());
    EXPECT_EQ(set,
        (std::multiset<std::string> {
            "Kabak", "kale", "kalem", "Kalemler", "KALEM", "kar", "kaya" }));
}

// ---- Changes of others while a view is narrowed ----

// A change another party makes, found by key word in insertion order: insert `word`, delete
// the record holding it, or edit its key word (and its letter) to `to`.
struct ForeignChange {
    enum Kind { kInsert, kDelete, kEdit } kind;
    const char* word;
    const char* to = nullptr;
};

void ApplyChange(GlossaryCursor& party, const ForeignChange& change) {
    if (change.kind == ForeignChange::kInsert) {
        party.Insert(change.word);
        return;
    }
    party.cursor.MoveFirst();
    while (party.cursor.ReadNext(party.record.data()) == 0) {
        if (party.Word(party.record) == change.word)
            break;
    }
    if (party.Word(party.record) != change.word)
        throw std::runtime_error(std::string("no record holds ") + change.word);
    if (change.kind == ForeignChange::kDelete) {
        party.DeleteCurrent();
        return;
    }
    std::vector<uint8_t> image = party.record;
    if (party.cursor.ReadCurrent(image.data(), true) != 0)
        throw std::runtime_error("the record to edit is gone");
    std::string word = change.to;
    party.cursor.WriteFieldValue(
        kWord, image.data(), reinterpret_cast<const uint8_t*>(word.data()), word.size());
    party.cursor.WriteFieldValue(
        kLetter, image.data(), reinterpret_cast<const uint8_t*>(word.data()), 1);
    party.cursor.ModifyRecord(image.data());
}

// How the cursor's view is narrowed: a prefix the word index answers, a callback that reads
// every record, the range of the letter "k" on the index of letter and word, and that range
// with a filter.
enum class Narrowing { kPrefix, kCallback, kRange, kRangeAndFilter };

// Who changes the table, and how the cursor comes to see it: the next operation sees the
// changes of another cursor, and those of another process under strict change detection;
// without it, a refresh and the record lock that starts an edit check the table.
enum class Party {
    kAnotherCursor,
    kAnotherProcess,
    kAnotherProcessThenRefresh,
    kAnotherProcessThenLock
};

const char* PartyName(Party party) {
    switch (party) {
    case Party::kAnotherCursor:
        return "another cursor";
    case Party::kAnotherProcess:
        return "another process, strict change detection";
    case Party::kAnotherProcessThenRefresh:
        return "another process, then a refresh";
    case Party::kAnotherProcessThenLock:
        return "another process, then a record lock";
    }
    return "";
}

// Where the cursor stands afterwards: on a record, before the first record of the view (it
// stood there), after the last (it stood on the last one, which left), or nowhere (the view is
// empty).
enum class Landing { kOn, kBeforeFirst, kAfterLast, kEmpty };

struct ForeignChangeCase {
    const char* name;
    Narrowing narrowing;
    const char* current; // the record the cursor stands on before; none: before the first
    std::vector<ForeignChange> changes;
    std::vector<std::string> view; // the view afterwards, in order; its size is RecordCount
    // The current record afterwards (kBeforeFirst: the one after, kAfterLast: the one before).
    const char* lands_on;
    Landing landing = Landing::kOn;
};

// The views before any change (of kWords).
const std::map<Narrowing, std::vector<std::string>> kNarrowedViews = {
    { Narrowing::kPrefix, { "kale", "kalem", "KALEM", "Kalemler", "kar", "Karpuz" } },
    { Narrowing::kCallback, { "Irmak", "kalem", "KALEM", "kitap" } },
    { Narrowing::kRange, { "kale", "kalem", "KALEM", "Kalemler", "kar", "Karpuz", "kitap" } },
    { Narrowing::kRangeAndFilter, { "kale", "kalem", "KALEM", "Kalemler", "Karpuz", "kitap" } },
};

using FC = ForeignChange;

// A deleted record's slot goes to the next insert: "zebra" and "kavun" below take the slot of
// the record deleted just before them.
const std::vector<ForeignChangeCase> kForeignChangeCases = {
    { "inserts inside and outside, a delete outside", Narrowing::kPrefix, "Kalemler",
        { { FC::kInsert, "kaba" }, { FC::kInsert, "armut" }, { FC::kDelete, "ayna" } },
        { "kaba", "kale", "kalem", "KALEM", "Kalemler", "kar", "Karpuz" }, "Kalemler" },
    { "before the first record, one inserted before it and the first deleted", Narrowing::kPrefix,
        nullptr, { { FC::kInsert, "kaba" }, { FC::kDelete, "kale" } },
        { "kaba", "kalem", "KALEM", "Kalemler", "kar", "Karpuz" }, "kaba", Landing::kBeforeFirst },
    { "edits into and out of the view", Narrowing::kPrefix, "kar",
        { { FC::kEdit, "zeytin", "kavun" }, { FC::kEdit, "Karpuz", "parpuz" } },
        { "kale", "kalem", "KALEM", "Kalemler", "kar", "kavun" }, "kar" },
    { "an edit moves a record across the current one", Narrowing::kPrefix, "kalem",
        { { FC::kEdit, "Karpuz", "kaba" } },
        { "kaba", "kale", "kalem", "KALEM", "Kalemler", "kar" }, "kalem" },
    { "the current record deleted", Narrowing::kPrefix, "KALEM", { { FC::kDelete, "KALEM" } },
        { "kale", "kalem", "Kalemler", "kar", "Karpuz" }, "Kalemler" },
    { "the current record deleted, its slot reused outside", Narrowing::kPrefix, "kale",
        { { FC::kDelete, "kale" }, { FC::kInsert, "zebra" } },
        { "kalem", "KALEM", "Kalemler", "kar", "Karpuz" }, "kalem" },
    { "the current record, the last of the view, deleted", Narrowing::kPrefix, "Karpuz",
        { { FC::kDelete, "Karpuz" } }, { "kale", "kalem", "KALEM", "Kalemler", "kar" }, "kar",
        Landing::kAfterLast },
    { "the current record edited out of the view", Narrowing::kPrefix, "kale",
        { { FC::kEdit, "kale", "pale" } }, { "kalem", "KALEM", "Kalemler", "kar", "Karpuz" },
        "kalem" },
    // The cursor looks for the key it held, which is gone: it lands on the key after it.
    { "the current record edited within the view", Narrowing::kPrefix, "kale",
        { { FC::kEdit, "kale", "kayak" } },
        { "kalem", "KALEM", "Kalemler", "kar", "Karpuz", "kayak" }, "kalem" },
    { "the view emptied", Narrowing::kPrefix, "kar",
        { { FC::kDelete, "kale" }, { FC::kDelete, "kalem" }, { FC::kDelete, "KALEM" },
            { FC::kDelete, "Kalemler" }, { FC::kEdit, "kar", "zar" },
            { FC::kEdit, "Karpuz", "parpuz" } },
        {}, nullptr, Landing::kEmpty },
    { "a callback's view gains and loses records", Narrowing::kCallback, "kalem",
        { { FC::kInsert, "armut" }, { FC::kInsert, "ar" }, { FC::kEdit, "kitap", "kitaplar" },
            { FC::kEdit, "elma", "elmas" }, { FC::kDelete, "ayna" } },
        { "armut", "elmas", "Irmak", "kalem", "KALEM" }, "kalem" },
    { "a callback's current record edited out of its view", Narrowing::kCallback, "Irmak",
        { { FC::kEdit, "Irmak", "Irmaklar" } }, { "kalem", "KALEM", "kitap" }, "kalem" },
    { "a callback's current record deleted, its slot reused inside", Narrowing::kCallback, "kalem",
        { { FC::kDelete, "kalem" }, { FC::kInsert, "kavun" } },
        { "Irmak", "KALEM", "kavun", "kitap" }, "KALEM" },
    { "a callback's view emptied", Narrowing::kCallback, "kitap",
        { { FC::kDelete, "Irmak" }, { FC::kDelete, "kalem" }, { FC::kDelete, "KALEM" },
            { FC::kDelete, "kitap" } },
        {}, nullptr, Landing::kEmpty },
    { "a range gains and loses records", Narrowing::kRange, "kar",
        { { FC::kInsert, "kiraz" }, { FC::kInsert, "armut" }, { FC::kDelete, "elma" },
            { FC::kDelete, "kale" }, { FC::kEdit, "ayna", "kaya" },
            { FC::kEdit, "kitap", "sitap" } },
        { "kalem", "KALEM", "Kalemler", "kar", "Karpuz", "kaya", "kiraz" }, "kar" },
    { "the current record, the last of the range, deleted", Narrowing::kRange, "kitap",
        { { FC::kDelete, "kitap" } }, { "kale", "kalem", "KALEM", "Kalemler", "kar", "Karpuz" },
        "Karpuz", Landing::kAfterLast },
    { "the current record edited out of the range", Narrowing::kRange, "Kalemler",
        { { FC::kEdit, "Kalemler", "Salemler" } },
        { "kale", "kalem", "KALEM", "kar", "Karpuz", "kitap" }, "kar" },
    { "inside the range, outside the filter", Narrowing::kRangeAndFilter, "Karpuz",
        { { FC::kInsert, "kar" }, { FC::kInsert, "kiraz" }, { FC::kEdit, "kale", "kar" },
            { FC::kDelete, "elma" } },
        { "kalem", "KALEM", "Kalemler", "Karpuz", "kiraz", "kitap" }, "Karpuz" },
    { "the current record edited out of the filter, inside the range", Narrowing::kRangeAndFilter,
        "Karpuz", { { FC::kEdit, "Karpuz", "kar" } },
        { "kale", "kalem", "KALEM", "Kalemler", "kitap" }, "kitap" },
};

bool Ranged(Narrowing narrowing) {
    return narrowing == Narrowing::kRange || narrowing == Narrowing::kRangeAndFilter;
}

// Narrows the view of `g`. Without `filters` only the order and the range that sequence numbers
// count in: the range when it is alone, since with a filter active they count in the whole index.
void Narrow(GlossaryCursor& g, Narrowing narrowing, bool filters = true) {
    g.cursor.SelectIndex(Ranged(narrowing) ? "ANAHTAR" : "INDEXX");
    if (narrowing == Narrowing::kRange || (filters && narrowing == Narrowing::kRangeAndFilter)) {
        std::vector<uint8_t> bound(g.cursor.RecordSize(), 0);
        g.cursor.WriteFieldValue(kLetter, bound.data(), reinterpret_cast<const uint8_t*>("k"), 1);
        g.cursor.SetCursorRange(false, bound.data(), 1, bound.data(), 1);
    }
    if (!filters)
        return;
    if (narrowing == Narrowing::kPrefix) {
        g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR]='ka*'"));
    } else if (narrowing == Narrowing::kRangeAndFilter) {
        g.cursor.ActivateFilter(ExpressionFilter(g.cursor, "[ANAHTAR] <> 'kar'"));
    } else if (narrowing == Narrowing::kCallback) {
        TFilterDefinition five_letters;
        five_letters.callback = [&g](void*, size_t size, const uint8_t* record, uint32_t) {
            return g.Word(std::vector<uint8_t>(record, record + size)).size() == 5;
        };
        g.cursor.ActivateFilter(g.cursor.CreateFilter(std::move(five_letters)));
    }
}

// The sequence number the record holding `word` has in the view, taken by a fresh cursor.
int32_t FreshSequenceNumber(
    TDataDirectory& directory, const std::string& table, Narrowing narrowing, const char* word) {
    GlossaryCursor fresh(directory, table);
    Narrow(fresh, narrowing, false);
    fresh.cursor.MoveFirst();
    while (fresh.cursor.ReadNext(fresh.record.data()) == 0) {
        if (fresh.Word(fresh.record) == word)
            return fresh.cursor.SequenceNumber();
    }
    return 0;
}

int32_t TableCountAfter(const std::vector<ForeignChange>& changes) {
    int32_t count = int32_t(kWords.size());
    for (const ForeignChange& change : changes) {
        if (change.kind == ForeignChange::kInsert)
            ++count;
        else if (change.kind == ForeignChange::kDelete)
            --count;
    }
    return count;
}

// Whoever inserts, edits or deletes records inside and outside a narrowed view, the view, its
// count and the current record follow once the cursor has seen the change: a record that is
// still in the view stays current; when the current record left the view the cursor stands on
// the record after it, or after the last one when nothing follows.
TEST_F(CursorFilters, ViewsFollowTheChangesOfOthers) {
    int tables = 0;
    for (Party party : { Party::kAnotherCursor, Party::kAnotherProcess,
             Party::kAnotherProcessThenRefresh, Party::kAnotherProcessThenLock }) {
        session->Settings().StrictChangeDetection = party == Party::kAnotherProcess;
        for (const ForeignChangeCase& test : kForeignChangeCases) {
            // Before the first record nothing is shown, so there is no edit to start.
            if (party == Party::kAnotherProcessThenLock && test.current == nullptr)
                continue;
            // Filtered views evaluated into bitmaps or answered from the index, and small
            // views kept as sorted key lists (never with a range).
            for (bool key_list : { false, true }) {
                if (key_list && Ranged(test.narrowing))
                    continue;
                SCOPED_TRACE(::testing::Message()
                    << PartyName(party) << ": " << test.name << (key_list ? ", key list" : ""));
                engine.Settings().TableFilterIndexThreshhold = key_list ? 100 : 1;
                std::string table = "t" + std::to_string(++tables);
                CreateTable(table, GlossaryDefinition());
                GlossaryCursor g(*directory, table);
                InsertWords(g);
                Narrow(g, test.narrowing);
                ASSERT_EQ(g.Words(), kNarrowedViews.at(test.narrowing));
                ASSERT_EQ(g.cursor.KeyListSize() > 0, key_list);
                g.cursor.MoveFirst();
                if (test.current != nullptr) {
                    while (g.cursor.ReadNext(g.record.data()) == 0
                        && g.Word(g.record) != test.current) { }
                    ASSERT_EQ(g.Word(g.record), test.current);
                }
                std::vector<uint8_t> shown = g.record; // what the dataset shows

                if (party == Party::kAnotherCursor) {
                    GlossaryCursor other(*directory, table);
                    for (const ForeignChange& change : test.changes)
                        ApplyChange(other, change);
                } else {
                    std::string path = dir.Path();
                    ASSERT_EQ(RunInChild([&] {
                        TDataEngine engine;
                        engine.StartEngine();
                        GlossaryCursor child(
                            *engine.CreateSession()->OpenDirectory("db", path, false), table);
                        for (const ForeignChange& change : test.changes)
                            ApplyChange(child, change);
                        return 0;
                    }),
                        0);
                }
                if (party == Party::kAnotherProcessThenRefresh) {
                    g.cursor.RefreshCursor();
                } else if (party == Party::kAnotherProcessThenLock) {
                    // An edit of the record shown: refused when that record changed.
                    bool changed = std::any_of(
                        test.changes.begin(), test.changes.end(), [&](const ForeignChange& change) {
                            return change.kind != ForeignChange::kInsert
                                && std::string(change.word) == test.current;
                        });
                    EngineCode read = ZOLVEK_NOCURRREC;
                    EXPECT_EQ(CodeOf([&] { read = g.cursor.ReadCurrent(shown.data(), true); }),
                        changed ? ZOLVEK_KEYORRECDELETED : 0);
                    if (!changed) {
                        EXPECT_EQ(read, 0);
                        g.cursor.UnlockCurrent();
                    }
                }

                switch (test.landing) {
                case Landing::kOn:
                    ASSERT_EQ(g.cursor.ReadCurrent(g.record.data()), 0);
                    break;
                case Landing::kBeforeFirst:
                    EXPECT_EQ(g.cursor.ReadCurrent(g.record.data()), ZOLVEK_BOF);
                    ASSERT_EQ(g.cursor.ReadNext(g.record.data()), 0);
                    break;
                case Landing::kAfterLast:
                    EXPECT_EQ(g.cursor.ReadCurrent(g.record.data()), ZOLVEK_EOF);
                    ASSERT_EQ(g.cursor.ReadPrior(g.record.data()), 0);
                    break;
                case Landing::kEmpty:
                    EXPECT_EQ(g.cursor.ReadCurrent(g.record.data()), ZOLVEK_NOCURRREC);
                    EXPECT_EQ(g.cursor.ReadNext(g.record.data()), ZOLVEK_EOF);
                    break;
                }
                if (test.lands_on != nullptr) {
                    EXPECT_EQ(g.Word(g.record), test.lands_on);
                    EXPECT_EQ(g.cursor.SequenceNumber(),
                        FreshSequenceNumber(*directory, table, test.narrowing, test.lands_on));
                } else {
                    EXPECT_EQ(g.cursor.SequenceNumber(), 0);
                }
                EXPECT_EQ(g.cursor.RecordCount(), int32_t(test.view.size()));
                EXPECT_EQ(g.cursor.TableRecordCount(), TableCountAfter(test.changes));
                EXPECT_EQ(g.Words(), test.view);
            }
        }
    }
    session->Settings().StrictChangeDetection = false;
}

// A filter that asks about every record reads the records from the file in long runs past a
// cache of a few records. What this session changed must win over the file: records the cache
// still holds unwritten (an exclusive cursor writes when it must) and those written since.
TEST_F(CursorFilters, AScanOfEveryRecordSeesEveryChangeOfThisSession) {
    engine.Settings().MaxTableDataBufferSize = 4096;
    for (bool exclusive : { false, true }) {
        SCOPED_TRACE(exclusive);
        std::string table = exclusive ? "yerel" : "ortak";
        CreateTable(table, GlossaryDefinition());
        GlossaryCursor g(*directory, table, exclusive);
        const int kRecords = 3000;
        for (int i = 0; i < kRecords; ++i)
            g.Insert("kelime" + std::to_string(i));
        std::multiset<std::string> current;
        std::multiset<std::string> ending_in_z;
        g.cursor.SelectIndex("");
        g.cursor.MoveFirst();
        for (int i = 0; g.cursor.ReadNext(g.record.data()) == 0; ++i) {
            std::string word = g.Word(g.record);
            if (i % 7 == 3) {
                word += "z";
                g.Modify(word);
                ending_in_z.insert(word);
            }
            current.insert(word);
        }
        ASSERT_EQ(current.size(), size_t(kRecords));
        std::vector<std::string> asked;
        g.cursor.ActivateFilter(EndsWithFilter(g, 'z', &asked));
        // Every record once (the current one may be asked again when the view settles).
        EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
            std::set<std::string>(current.begin(), current.end()));
        EXPECT_EQ(g.cursor.RecordCount(), int32_t(ending_in_z.size()));
        std::vector<std::string> words = g.Words();
        EXPECT_EQ(std::multiset<std::string>(words.begin(), words.end()), ending_in_z);
    }
}

TEST_F(CursorFilters, ATableTheCacheHoldsIsScannedFromTheCacheTheSecondTime) {
    // A search over the whole table runs on every keystroke: when the record cache can hold
    // the table, only the first scan may read the file.
    engine.Settings().MaxTableDataBufferSize = 1 << 20;
    {
        GlossaryCursor writer(*directory);
        for (int i = 0; i < 1000; ++i)
            writer.Insert("kelime" + std::to_string(i));
    }
    GlossaryCursor g(*directory);
    g.cursor.Table().DiscardTableBuffers(false, false, false); // what opening read ahead
    g.cursor.ActivateFilter(EndsWithFilter(g, '7', nullptr));
    EXPECT_EQ(g.cursor.RecordCount(), 100);
    const uint64_t units_read = g.cursor.Table().DataFile().Stats().units_read;
    EXPECT_GT(units_read, 0u);
    g.cursor.FreeFilter();
    g.cursor.ActivateFilter(EndsWithFilter(g, '8', nullptr));
    EXPECT_EQ(g.cursor.RecordCount(), 100);
    EXPECT_EQ(g.cursor.Table().DataFile().Stats().units_read, units_read);
}

TEST_F(CursorFilters, ALongScanLetsWritersIn) {
    GlossaryCursor g(*directory);
    for (int i = 0; i < 400; ++i)
        g.Insert("kelime" + std::to_string(i));
    testing::Signal write_now;
    testing::Signal written;
    std::string path = dir.Path();
    testing::ChildProcess writer([&] {
        write_now.Wait();
        TDataEngine engine;
        engine.StartEngine();
        GlossaryCursor child(*engine.CreateSession()->OpenDirectory("db", path, false));
        child.Insert("yeni");
        written.Send();
        return 0;
    });
    // Halfway through the callback's scan the other process writes; the scan has given up
    // its read lock by then, so the write goes through while the scan waits for it.
    int seen = 0;
    bool writer_got_in = false;
    TFilterDefinition definition;
    definition.callback = [&](void*, size_t, const uint8_t*, uint32_t) {
        if (++seen == 200) {
            write_now.Send();
            writer_got_in = written.WaitFor(10'000);
        }
        return true;
    };
    g.cursor.ActivateFilter(g.cursor.CreateFilter(std::move(definition)));
    EXPECT_TRUE(writer_got_in);
    EXPECT_EQ(writer.Join(), 0);
    // The next operation sees the new record.
    EXPECT_EQ(g.cursor.RecordCount(), 401);
    EXPECT_EQ(g.Words().size(), 401u);
}

// The same scan in long runs: a record another process changes ahead of the scan, while the
// scan waits with its read lock given up, is judged as changed, not as the run read it.
TEST_F(CursorFilters, ALongScanJudgesWhatAnotherProcessChangedAheadOfIt) {
    GlossaryCursor g(*directory);
    for (int i = 0; i < 400; ++i)
        g.Insert("kelime" + std::to_string(i));
    testing::Signal write_now;
    testing::Signal written;
    std::string path = dir.Path();
    testing::ChildProcess writer([&] {
        write_now.Wait();
        TDataEngine engine;
        engine.StartEngine();
        GlossaryCursor child(*engine.CreateSession()->OpenDirectory("db", path, false));
        child.cursor.MoveFirst();
        while (child.cursor.ReadNext(child.record.data()) == 0) {
            if (child.Word(child.record) == "kelime350") {
                child.Modify("degisti");
                break;
            }
        }
        written.Send();
        return 0;
    });
    std::vector<std::string> asked;
    TFilterDefinition definition;
    definition.callback = [&](void*, size_t size, const uint8_t* record, uint32_t) {
        std::vector<uint8_t> image(record, record + size);
        asked.push_back(g.Word(image));
        if (asked.size() == 200) {
            write_now.Send();
            EXPECT_TRUE(written.WaitFor(10'000));
        }
        return asked.back() == "degisti";
    };
    g.cursor.ActivateFilter(g.cursor.CreateFilter(std::move(definition)));
    EXPECT_EQ(writer.Join(), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "kelime350"), 0);
    // (The record the view settles on may be asked again.)
    EXPECT_GE(std::count(asked.begin(), asked.end(), "degisti"), 1);
    EXPECT_EQ(g.cursor.RecordCount(), 1);
}

} // namespace
} // namespace zolvek
