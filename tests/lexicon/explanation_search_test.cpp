#include "glossary_fixture.h"
#include "lexicon/explanation_search.h"
#include "lexicon/glossary_source.h"
#include "lexicon/lexicon.h"
#include "lexicon/turkish_text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace zendo::lexicon::testing {
namespace {

class ExplanationSearchTest : public GlossaryFixture {
protected:
    TExplanationIndex index;

    void SetUp() override {
        GlossaryFixture::SetUp();
        InsertAll({
            { "ayna", "Görüntü yansıtan cam. Kitap okurken değil." },
            { "kitap", "Ciltli, basılı yapıt." },
            { "kitaplık", "Kitapların dizildiği raf; KİTAP dolabı." },
            { "raf", "Duvara takılan tahta." },
            { "ışık", "Aydınlık veren IŞIN." },
            { "Ankara", "Türkiye'nin başkenti; Ankara'da meclis var." },
        });
        Build();
    }

    void Build() {
        index.BeginBuild();
        ScanGlossary(*directory, "datalar", true, [&](const TGlossaryRecord& record) {
            index.AddRecord(record.record, record.key_word, record.explanation);
        });
        index.EndBuild();
    }

    std::vector<std::string> Rows(const std::string& text, size_t limit = 20) {
        TExplanationResult result = index.Search(Utf8ToCp1254(text), limit);
        std::vector<std::string> rows;
        for (const TExplanationHit& hit : result.rows)
            rows.push_back(Cp1254ToUtf8(hit.key_word));
        EXPECT_EQ(result.count, result.records.CountBits());
        EXPECT_EQ(rows.size(), std::min<size_t>(limit == 0 ? result.count : limit, result.count));
        return rows;
    }
};

TEST_F(ExplanationSearchTest, FindsWordsThatOccurOnlyInExplanations) {
    EXPECT_EQ(Rows("yansıtan"), (std::vector<std::string> { "ayna" }));
    EXPECT_EQ(Rows("tahta"), (std::vector<std::string> { "raf" }));
    EXPECT_TRUE(Rows("yansıtmayan").empty());
}

TEST_F(ExplanationSearchTest, RanksKeyWordMatchesFirst) {
    // "kitap" begins words of three records; the key words that hold it come first, in key-word
    // order, then the one that has it only in its explanation.
    EXPECT_EQ(Rows("kitap"), (std::vector<std::string> { "kitap", "kitaplık", "ayna" }));
    EXPECT_EQ(Rows("kitap", 1), (std::vector<std::string> { "kitap" }));
    // More typed words in the key word rank higher.
    EXPECT_EQ(Rows("kitap raf"), (std::vector<std::string> { "kitaplık" }));
}

TEST_F(ExplanationSearchTest, EveryTypedWordUnderTurkishCaseFolding) {
    EXPECT_EQ(Rows("IŞIN"), (std::vector<std::string> { "ışık" }));
    EXPECT_EQ(Rows("ışın aydınlık"), (std::vector<std::string> { "ışık" }));
    EXPECT_TRUE(Rows("isin").empty()); // ı and i are different letters
    EXPECT_TRUE(Rows("ışın tahta").empty());
    // The apostrophe separates the suffix: "Ankara'da" holds the word "ankara".
    EXPECT_EQ(Rows("başkent ankara"), (std::vector<std::string> { "Ankara" }));
    EXPECT_EQ(Rows("  ,;  ").size(), 0u);
    TExplanationResult nothing = index.Search("");
    EXPECT_TRUE(nothing.words.empty());
    EXPECT_EQ(nothing.count, 0u);
}

TEST_F(ExplanationSearchTest, TheAnswerFiltersTheGlossaryCursor) {
    TExplanationResult result = index.Search(Utf8ToCp1254("kitap"));
    ASSERT_EQ(result.count, 3u);
    writer->SelectIndex("INDEXX");
    zolvek::TFilter* filter = writer->CreateFilter(RecordsFilter(result.records));
    writer->ActivateFilter(filter);
    EXPECT_EQ(writer->RecordCount(), 3);
    std::vector<std::string> seen;
    std::vector<uint8_t> record(writer->RecordSize());
    writer->MoveFirst();
    while (writer->ReadNext(record.data()) == 0) {
        seen.push_back(Cp1254ToUtf8(std::string(zolvek::StringFieldValue(
            writer->GetFieldDescriptor(zolvek::kGlossaryWord), record.data()))));
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "ayna", "kitap", "kitaplık" }));
    writer->FreeFilter(filter);
    EXPECT_EQ(writer->RecordCount(), 6);
}

TEST_F(ExplanationSearchTest, FollowsChangedAndDeletedRecords) {
    uint32_t added = Insert("lamba", "Işık veren alet.");
    index.UpdateRecord(added, "lamba", Utf8ToCp1254("Işık veren alet."), zolvek::kTurkishLocale);
    EXPECT_EQ(Rows("veren"), (std::vector<std::string> { "ışık", "lamba" }));

    // The explanation of "raf" changes: the old words go, the new ones come.
    std::vector<TGlossaryRecord> raf;
    {
        TGlossaryKeys keys(*directory, "datalar");
        raf = keys.Find("raf");
    }
    ASSERT_EQ(raf.size(), 1u);
    index.UpdateRecord(
        raf[0].record, "raf", Utf8ToCp1254("Kitap koyulan yer."), zolvek::kTurkishLocale);
    EXPECT_TRUE(Rows("tahta").empty());
    EXPECT_EQ(Rows("kitap koyulan"), (std::vector<std::string> { "raf" }));
    // Changed twice: only the latest words count.
    index.UpdateRecord(raf[0].record, "raf", Utf8ToCp1254("Sergi yeri."), zolvek::kTurkishLocale);
    EXPECT_TRUE(Rows("koyulan").empty());
    EXPECT_EQ(Rows("sergi"), (std::vector<std::string> { "raf" }));

    index.EraseRecord(raf[0].record);
    EXPECT_TRUE(Rows("sergi").empty());
    EXPECT_EQ(index.RecordCount(), 6u);
    EXPECT_EQ(index.RecordsWithKeyWord("RAF").size(), 0u);
    EXPECT_EQ(index.RecordsWithKeyWord(Utf8ToCp1254("KİTAP")).size(), 1u);
    EXPECT_EQ(index.RecordsWithKeyWord("KITAP").size(), 0u); // I is the capital of ı
}

// A window that closes while the index is being finished does not wait for its sorts: a set
// cancel flag stops EndBuild, and the index answers nothing rather than half.
TEST(ExplanationIndexBuildTest, ABuildCancelledMeanwhileStopsAndAnswersNothing) {
    auto fill = [](TExplanationIndex& index) {
        index.BeginBuild();
        for (uint32_t record = 1; record <= 5000; ++record)
            index.AddRecord(record, "kelime" + std::to_string(record),
                "açıklama " + std::to_string(record) + " söz" + std::to_string(record % 97));
    };
    std::atomic<bool> cancel { true };
    TExplanationIndex cancelled;
    fill(cancelled);
    EXPECT_FALSE(cancelled.EndBuild(&cancel));
    EXPECT_EQ(cancelled.Search("kelime12", 5).count, 0u);
    cancel = false;
    TExplanationIndex finished;
    fill(finished);
    EXPECT_TRUE(finished.EndBuild(&cancel));
    EXPECT_GT(finished.Search("kelime12", 5).count, 0u);
}

// The search decided record by record: each typed word (a word that begins another typed word
// adds nothing) begins a word of the record's key word or explanation, after the fold.
struct TOracleRecord {
    std::string key_word;
    std::string explanation;
};

class Oracle {
public:
    explicit Oracle(const std::string& typed) {
        std::vector<std::string> words = FoldedWords(typed);
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
        for (const std::string& word : words) {
            bool covered = false;
            for (const std::string& other : words)
                covered = covered || (other != word && other.rfind(word, 0) == 0);
            if (!covered)
                needed_.push_back(word);
        }
    }
    bool Empty() const { return needed_.empty(); }
    // How many typed words begin a word of `text`.
    uint32_t Held(const std::string& text) const {
        const std::vector<std::string> words = FoldedWords(text);
        uint32_t held = 0;
        for (const std::string& typed : needed_) {
            held += std::any_of(words.begin(), words.end(),
                        [&](const std::string& w) { return w.rfind(typed, 0) == 0; })
                ? 1
                : 0;
        }
        return held;
    }
    bool Matches(const TOracleRecord& record) const {
        return !Empty() && Held(record.key_word + " " + record.explanation) == needed_.size();
    }
    std::set<uint32_t> Expected(const std::map<uint32_t, TOracleRecord>& records) const {
        std::set<uint32_t> out;
        for (const auto& [number, record] : records) {
            if (Matches(record))
                out.insert(number);
        }
        return out;
    }

private:
    std::vector<std::string> needed_;
};

// Glossary texts over the letters the fold treats apart (İ/ı/i/I, ğ/g, ş/s, ç/c, ö/o, ü/u,
// â/î/û), from a small vocabulary so that some words are in most records and others in few.
class TurkishTexts {
public:
    explicit TurkishTexts(uint32_t seed)
        : random_(seed) {
        const std::vector<std::string> letters
            = { "a", "A", "â", "Â", "i", "I", "İ", "ı", "î", "g", "ğ", "G", "Ğ", "s", "ş", "Ş", "c",
                  "ç", "Ç", "o", "ö", "Ö", "u", "ü", "Ü", "û", "k", "r", "e", "l" };
        for (const std::string& letter : letters)
            letters_.push_back(Utf8ToCp1254(letter));
        for (int i = 0; i < 40; ++i) {
            std::string word;
            for (size_t n = 1 + Below(5); n > 0; --n)
                word += letters_[Below(letters_.size())];
            vocabulary_.push_back(word);
        }
    }
    size_t Below(size_t n) { return n == 0 ? 0 : size_t(random_() % n); }
    // Early words of the vocabulary are common, late ones rare.
    std::string Word() {
        size_t a = Below(vocabulary_.size());
        size_t b = Below(vocabulary_.size());
        std::string word = vocabulary_[std::min(a, b)];
        if (Below(6) == 0)
            word += letters_[Below(letters_.size())];
        return word;
    }
    std::string Text(size_t words) {
        std::string text;
        const char* separators[] = { " ", ", ", "'", "; ", " - " };
        for (size_t i = 0; i < words; ++i) {
            if (i > 0)
                text += separators[Below(5)];
            text += Word();
        }
        return text;
    }
    std::string KeyWord() { return Text(1 + Below(2)); }
    std::string Explanation() { return Text(Below(12)); }
    // One to three typed words, the last often cut short, in either letter case.
    std::string Typed() {
        std::string typed;
        for (size_t n = 1 + Below(3); n > 0; --n) {
            std::string word = Word();
            if (Below(2) == 0)
                word = word.substr(0, 1 + Below(word.size()));
            if (Below(3) == 0)
                word = zolvek::Utf8ToCp1254(QStringUpper(zolvek::Cp1254ToUtf8(word)));
            typed += word + " ";
        }
        return typed;
    }

private:
    static std::string QStringUpper(const std::string& utf8) {
        // Upper case the Turkish way for the letters used here.
        std::string out;
        const std::vector<std::pair<std::string, std::string>> pairs = { { "i", "İ" }, { "ı", "I" },
            { "ğ", "Ğ" }, { "ş", "Ş" }, { "ç", "Ç" }, { "ö", "Ö" }, { "ü", "Ü" }, { "â", "Â" } };
        for (size_t i = 0; i < utf8.size();) {
            bool done = false;
            for (const auto& [lower, upper] : pairs) {
                if (utf8.compare(i, lower.size(), lower) == 0) {
                    out += upper;
                    i += lower.size();
                    done = true;
                    break;
                }
            }
            if (!done) {
                char c = utf8[i++];
                out += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
            }
        }
        return out;
    }

    std::mt19937 random_;
    std::vector<std::string> letters_;
    std::vector<std::string> vocabulary_;
};

std::set<uint32_t> Bits(const zolvek::TRecordsBitmap& bitmap) {
    std::set<uint32_t> out;
    uint32_t record = 0;
    while (bitmap.FindNext(record))
        out.insert(record);
    return out;
}

// Checks one search against the oracle: the records, the count, the key-word matches of the
// rows, and that the first rows asked for are the first of the whole ranking. Right after a
// build (`in_build_order`), rows without key-word matches follow the order the records were
// added in.
void CheckSearch(const TExplanationIndex& index, const std::map<uint32_t, TOracleRecord>& model,
    const std::string& typed, const std::map<uint32_t, size_t>* build_order = nullptr) {
    SCOPED_TRACE(zolvek::Cp1254ToUtf8(typed));
    const Oracle oracle(typed);
    const TExplanationResult all = index.Search(typed, 0);
    const std::set<uint32_t> expected = oracle.Expected(model);
    ASSERT_EQ(Bits(all.records), expected);
    ASSERT_EQ(all.count, expected.size());
    ASSERT_EQ(all.rows.size(), expected.size());
    for (size_t i = 0; i < all.rows.size(); ++i) {
        const TExplanationHit& hit = all.rows[i];
        ASSERT_EQ(model.count(hit.record), 1u);
        ASSERT_EQ(hit.key_word, model.at(hit.record).key_word.substr(0, 255));
        ASSERT_EQ(hit.key_word_matches, oracle.Held(model.at(hit.record).key_word));
        if (i > 0) {
            ASSERT_LE(hit.key_word_matches, all.rows[i - 1].key_word_matches);
            if (build_order != nullptr
                && hit.key_word_matches == all.rows[i - 1].key_word_matches) {
                ASSERT_LT(build_order->at(all.rows[i - 1].record), build_order->at(hit.record));
            }
        }
    }
    for (size_t limit : { size_t(1), size_t(3), size_t(20) }) {
        const TExplanationResult first = index.Search(typed, limit);
        ASSERT_EQ(first.count, all.count);
        ASSERT_EQ(first.rows.size(), std::min(limit, all.rows.size()));
        for (size_t i = 0; i < first.rows.size(); ++i)
            ASSERT_EQ(first.rows[i].record, all.rows[i].record) << "row " << i;
    }
}

// The index against the record-by-record search over random Turkish glossaries, after random
// additions, corrections and deletions; common words are held as bitmaps, rare ones as lists.
TEST(ExplanationIndexPropertyTest, AnswersWhatARecordByRecordSearchAnswers) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        TurkishTexts texts(seed);
        std::map<uint32_t, TOracleRecord> model;
        const size_t count = 50 + texts.Below(600);
        for (uint32_t i = 0; i < count; ++i)
            model[1 + i * 2 + uint32_t(texts.Below(2))] = { texts.KeyWord(), texts.Explanation() };
        // Added in key-word order, as the build scans them (ties by record number).
        std::vector<uint32_t> order;
        for (const auto& [number, record] : model)
            order.push_back(number);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return zolvek::CompareLocaleStrings(
                       zolvek::kTurkishLocale, model[a].key_word, model[b].key_word, true)
                < 0;
        });
        TExplanationIndex index;
        index.BeginBuild();
        std::map<uint32_t, size_t> build_order;
        for (uint32_t number : order) {
            build_order[number] = build_order.size();
            index.AddRecord(number, model[number].key_word, model[number].explanation);
        }
        ASSERT_TRUE(index.EndBuild());
        for (int query = 0; query < 20; ++query)
            CheckSearch(index, model, texts.Typed(), &build_order);
        for (int step = 0; step < 120; ++step) {
            const size_t kind = texts.Below(4);
            if (kind == 0 || model.empty()) { // a new record, or a number used again
                uint32_t number = 1 + uint32_t(texts.Below(count * 2 + 40));
                model[number] = { texts.KeyWord(), texts.Explanation() };
                index.UpdateRecord(number, model[number].key_word, model[number].explanation,
                    zolvek::kTurkishLocale);
            } else if (kind == 1) { // a corrected explanation
                auto at = std::next(model.begin(), ptrdiff_t(texts.Below(model.size())));
                at->second.explanation = texts.Explanation();
                index.UpdateRecord(
                    at->first, at->second.key_word, at->second.explanation, zolvek::kTurkishLocale);
            } else if (kind == 2) { // a deleted record
                auto at = std::next(model.begin(), ptrdiff_t(texts.Below(model.size())));
                index.EraseRecord(at->first);
                model.erase(at);
            }
            ASSERT_EQ(index.RecordCount(), model.size());
            CheckSearch(index, model, texts.Typed());
        }
    }
}

// The build cuts a record's texts into words sixty-four bytes at a time and hashes them eight
// letters at a time: words of every length (past the 255 letters a word keeps too), at every
// place of those stretches, with the key word ending at every place, against the oracle.
TEST(ExplanationIndexBuildTest, FindsEveryWordWhereverItsLettersFall) {
    std::mt19937 random(7);
    std::vector<std::string> letters;
    for (const char* letter : { "a", "A", "â", "i", "I", "İ", "ı", "î", "ğ", "Ğ", "ş", "Ş", "ç",
             "ö", "Ü", "û", "k", "9" })
        letters.push_back(Utf8ToCp1254(letter));
    auto word = [&](size_t length) {
        std::string text;
        while (text.size() < length)
            text += letters[random() % letters.size()];
        return text;
    };
    std::map<uint32_t, TOracleRecord> model;
    std::vector<std::string> typed;
    uint32_t number = 0;
    for (size_t length : { 1, 7, 8, 9, 17, 63, 64, 65, 200, 255, 256, 300 }) {
        for (size_t shift = 0; shift < 66; shift += 5) {
            TOracleRecord record;
            record.key_word = word(1 + (shift + length) % 70);
            record.explanation = std::string(shift, ' ') + word(length) + ",'"
                + word(length % 9 + 1) + std::string(shift % 3, '-') + word(length);
            typed.push_back(record.key_word);
            typed.push_back(FoldedWords(record.explanation).front());
            typed.push_back(FoldedWords(record.explanation).back());
            model[++number] = record;
        }
    }
    TExplanationIndex index;
    index.BeginBuild();
    for (const auto& [record, texts] : model) // added in any order: the ranks are not checked
        index.AddRecord(record, texts.key_word, texts.explanation);
    ASSERT_TRUE(index.EndBuild());
    for (const std::string& text : typed) {
        // A word, and where it is longer than the index keeps, its first 255 letters.
        std::string kept = text.substr(0, 255);
        SCOPED_TRACE(Cp1254ToUtf8(kept));
        const std::set<uint32_t> expected = Oracle(kept).Expected(model);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(Bits(index.Search(kept, 0).records), expected);
    }
}

// The same over texts of any bytes (every letter, digit and sign of the code page, and 0), cut
// as the record-by-record search cuts them.
TEST(ExplanationIndexBuildTest, FindsTheWordsOfTextsOfAnyBytes) {
    std::mt19937 random(11);
    auto text = [&](size_t most) {
        std::string bytes(random() % (most + 1), '\0');
        for (char& c : bytes)
            c = char(random() % 4 == 0 ? ' ' : random() % 256);
        return bytes;
    };
    std::map<uint32_t, TOracleRecord> model;
    for (uint32_t number = 1; number <= 150; ++number)
        model[number] = { text(40), text(400) };
    TExplanationIndex index;
    index.BeginBuild();
    for (const auto& [record, texts] : model)
        index.AddRecord(record, texts.key_word, texts.explanation);
    ASSERT_TRUE(index.EndBuild());
    for (uint32_t number = 1; number <= 150; number += 15) {
        for (const std::string& word :
            FoldedWords(model[number].key_word + " " + model[number].explanation)) {
            const std::string kept = word.substr(0, 255);
            SCOPED_TRACE(Cp1254ToUtf8(kept));
            const std::set<uint32_t> expected = Oracle(kept).Expected(model);
            ASSERT_EQ(expected.count(number), 1u);
            ASSERT_EQ(Bits(index.Search(kept, 0).records), expected);
        }
    }
}

// The lexicon's answer against the records of the table read one by one, while this process
// reports its changes and another process changes the table without telling it: until the
// rebuild the answer says it is not current; after it, it is current and right again.
class ExplanationLexiconTest : public GlossaryFixture {
protected:
    // The other program starts before this process opens the table: the table is made then.
    void SetUp() override { EngineFixture::SetUp(); }
    void OpenGlossary() {
        CreateTable(zolvek::kGlossaryTableName, zolvek::GlossaryDefinition());
        writer = std::make_unique<zolvek::TDataCursor>(*directory, zolvek::kGlossaryTableName);
        writer->OpenTable();
    }
    std::map<uint32_t, TOracleRecord> ReadAll() {
        std::map<uint32_t, TOracleRecord> records;
        ScanGlossary(*directory, "datalar", true, [&](const TGlossaryRecord& record) {
            records[record.record] = { record.key_word, record.explanation };
        });
        return records;
    }
    void Check(TLexicon& lexicon, TurkishTexts& texts) {
        const std::map<uint32_t, TOracleRecord> records = ReadAll();
        for (int query = 0; query < 10; ++query) {
            const std::string typed = texts.Typed();
            SCOPED_TRACE(zolvek::Cp1254ToUtf8(typed));
            const TExplanationResult result = lexicon.SearchExplanations(typed, 1);
            ASSERT_TRUE(result.current);
            ASSERT_EQ(Bits(result.records), Oracle(typed).Expected(records));
            ASSERT_EQ(result.count, result.records.CountBits());
        }
    }
};

TEST_F(ExplanationLexiconTest, AnswersWhatTheRecordsHoldWhileTheTableChanges) {
    zolvek::testing::Signal to_child;
    zolvek::testing::Signal to_parent;
    const std::string path = dir.Path();
    constexpr int kRounds = 4;
    zolvek::testing::ChildProcess other([&] {
        zolvek::TDataEngine engine;
        engine.StartEngine();
        zolvek::TDataSession* session = engine.CreateSession();
        to_child.Wait();
        zolvek::TDataDirectory* theirs = session->OpenDirectory("theirs", path, false);
        zolvek::TDataCursor cursor(*theirs, zolvek::kGlossaryTableName);
        cursor.OpenTable();
        TurkishTexts texts(777);
        std::vector<uint8_t> record(cursor.RecordSize());
        for (int round = 0; round < kRounds; ++round) {
            if (round > 0)
                to_child.Wait();
            // A new record, a corrected explanation and a deleted record.
            std::string key = texts.KeyWord();
            std::string text = texts.Explanation() + " " + texts.Word();
            cursor.InitNewRecord(record.data());
            cursor.WriteFieldValue(zolvek::kGlossaryWord, record.data(),
                reinterpret_cast<const uint8_t*>(key.data()), key.size());
            cursor.WriteFieldValue(zolvek::kGlossaryLetter, record.data(),
                reinterpret_cast<const uint8_t*>(key.data()), 1);
            cursor.OpenBlobField(
                zolvek::kGlossaryExplanation, record.data(), zolvek::TBlobBuffer::bmWrite);
            cursor.WriteBlobBytes(zolvek::kGlossaryExplanation, record.data(), 0,
                reinterpret_cast<const uint8_t*>(text.data()), text.size());
            cursor.InsertRecord(record.data());
            cursor.CloseBlobField(zolvek::kGlossaryExplanation, record.data());
            for (int kind = 0; kind < 2; ++kind) {
                cursor.MoveFirst();
                for (size_t n = texts.Below(20); n > 0; --n)
                    cursor.ReadNext(record.data());
                if (cursor.ReadNext(record.data()) != 0
                    || cursor.ReadCurrent(record.data(), true) != 0)
                    continue;
                if (kind == 1) {
                    cursor.DeleteRecord(record.data());
                    continue;
                }
                std::string corrected = texts.Explanation();
                cursor.OpenBlobField(
                    zolvek::kGlossaryExplanation, record.data(), zolvek::TBlobBuffer::bmWrite);
                cursor.TruncateBlobField(zolvek::kGlossaryExplanation, record.data(), 0);
                cursor.WriteBlobBytes(zolvek::kGlossaryExplanation, record.data(), 0,
                    reinterpret_cast<const uint8_t*>(corrected.data()), corrected.size());
                cursor.ModifyRecord(record.data());
                cursor.CloseBlobField(zolvek::kGlossaryExplanation, record.data());
            }
            to_parent.Send();
        }
        return 0;
    });
    OpenGlossary();
    TurkishTexts texts(42);
    for (int i = 0; i < 120; ++i)
        Insert(zolvek::Cp1254ToUtf8(texts.KeyWord()), zolvek::Cp1254ToUtf8(texts.Explanation()));
    TLexicon lexicon(*directory);
    lexicon.WaitUntilReady();
    Check(lexicon, texts);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // This process's own changes, reported as the window reports them.
        for (int n = 0; n < 3; ++n) {
            const std::string key = texts.KeyWord();
            Insert(zolvek::Cp1254ToUtf8(key), zolvek::Cp1254ToUtf8(texts.Explanation()));
            lexicon.KeyWordChanged(key);
        }
        Check(lexicon, texts);
        to_child.Send();
        ASSERT_TRUE(to_parent.WaitFor(20000));
        // The other program's, seen as the window sees them (it refreshes its table first): the
        // answer is not current until the rebuild is in.
        writer->RefreshCursor();
        EXPECT_FALSE(lexicon.SearchExplanations(texts.Typed(), 1).current);
        ASSERT_TRUE(lexicon.TableChangedElsewhere());
        lexicon.Rebuild();
        lexicon.WaitUntilReady();
        Check(lexicon, texts);
    }
    EXPECT_EQ(other.Join(), 0);
}

} // namespace
} // namespace zendo::lexicon::testing
