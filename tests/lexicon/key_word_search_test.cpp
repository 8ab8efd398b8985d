#include "db/base/locale.h"
#include "db/cursor/cursor.h"
#include "db/storage/glossary_table.h"
#include "db/storage/records.h"
#include "lexicon/glossary_source.h"
#include "lexicon/key_word_search.h"
#include "lexicon/lexicon.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <set>

namespace zendo::lexicon::testing {
namespace {

using zolvek::Utf8ToCp1254;

// The advanced mode's record callback, decided record by record as the window's help describes
// it: the fold turns each letter of the lower alphabet into the upper one at its place.
class Oracle {
public:
    Oracle() {
        const std::string lower = Utf8ToCp1254("abcçdefgğhıijklmnoöpqrsştuüvwxyz");
        const std::string upper = Utf8ToCp1254("ABCÇDEFGĞHIİJKLMNOÖPQRSŞTUÜVWXYZ");
        for (int i = 0; i < 256; ++i)
            fold_[size_t(i)] = char(i);
        for (size_t i = 0; i < lower.size(); ++i)
            fold_[uint8_t(lower[i])] = upper[i];
    }
    std::string Fold(const std::string& text) const {
        std::string out = text;
        for (char& c : out)
            c = fold_[uint8_t(c)];
        return out;
    }
    bool Accepts(const std::string& typed, const std::string& key) const {
        if (typed.empty() || typed == "*")
            return true;
        const std::string a = Fold(key);
        if (typed[0] == '*' && a.find(Fold(typed.substr(1))) != std::string::npos)
            return true;
        const std::string s = Fold(typed);
        return a.size() >= s.size() && a.compare(0, s.size(), s) == 0;
    }

private:
    std::array<char, 256> fold_ {};
};

// Key words and typed texts over the letters that the fold and the collation treat apart.
class Words {
public:
    explicit Words(uint32_t seed)
        : random_(seed) {
        for (const char* letter : { "a", "A", "â", "Â", "i", "I", "İ", "ı", "î", "g", "ğ", "G", "Ğ",
                 "s", "ş", "S", "Ş", "c", "ç", "C", "Ç", "o", "ö", "O", "Ö", "u", "ü", "U", "Ü",
                 "û", "k", "*", " ", "-" })
            letters_.push_back(Utf8ToCp1254(letter));
    }
    std::string KeyWord() {
        std::string word;
        size_t length = 1 + Below(7);
        while (word.size() < length)
            word += letters_[Below(letters_.size())];
        // The field keeps no trailing blank, and a key word has a first letter.
        while (!word.empty() && word.back() == ' ')
            word.pop_back();
        return word.empty() || word[0] == ' ' ? "k" + word : word;
    }
    // A prefix or a "*" search, mostly after a key word of `held`, its letters' case changed.
    std::string Typed(const std::vector<std::string>& held) {
        std::string typed;
        if (!held.empty() && Below(4) != 0) {
            const std::string& key = held[Below(held.size())];
            size_t start = Below(2) == 0 ? 0 : Below(key.size());
            typed = key.substr(start, 1 + Below(key.size() - start));
            for (char& c : typed) {
                if (Below(3) == 0)
                    c = Variant(c);
                if (Below(6) == 0)
                    c = letters_[Below(letters_.size())][0];
            }
        } else {
            typed = KeyWord().substr(0, 1 + Below(3));
        }
        if (Below(2) == 0)
            typed.insert(0, "*");
        if (Below(20) == 0)
            typed = Below(2) == 0 ? "" : "*";
        return typed;
    }
    // The other letter of a pair: the two cases, and dotted and dotless i crossed, which fold
    // apart.
    char Variant(char c) {
        for (const char* pair : { "aA", "âÂ", "iİ", "ıI", "iI", "ıİ", "gG", "ğĞ", "sS", "şŞ", "cC",
                 "çÇ", "oO", "öÖ", "uU", "üÜ", "ûU", "kK" }) {
            const std::string both = Utf8ToCp1254(pair);
            if (both[0] == c || both[1] == c)
                return both[0] == c ? both[1] : both[0];
        }
        return c;
    }
    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

private:
    std::mt19937 random_;
    std::vector<std::string> letters_;
};

std::set<uint32_t> Bits(const zolvek::TRecordsBitmap& bitmap) {
    std::set<uint32_t> out;
    uint32_t position = 0;
    while (bitmap.FindNext(position))
        out.insert(position);
    return out;
}

std::set<uint32_t> Expected(const Oracle& oracle, const std::map<uint32_t, std::string>& records,
    const std::string& typed) {
    std::set<uint32_t> out;
    for (const auto& [record, key] : records) {
        if (oracle.Accepts(typed, key))
            out.insert(record);
    }
    return out;
}

std::vector<std::string> Values(const std::map<uint32_t, std::string>& records) {
    std::vector<std::string> out;
    for (const auto& [record, key] : records)
        out.push_back(key);
    return out;
}

TEST(KeyWordSearchTest, AnswersWhatTheCallbackAcceptsAfterEveryChange) {
    const Oracle oracle;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        Words words(seed);
        std::map<uint32_t, std::string> model;
        TKeyWordSearch search;
        search.BeginBuild();
        const size_t count = words.Below(300);
        for (uint32_t record = 0; record < count; ++record) {
            // Record numbers with holes, and a NUL inside a stored word now and then (the
            // callback reads up to it).
            uint32_t number = 1 + record * 2 + uint32_t(words.Below(2));
            std::string key = words.KeyWord();
            if (words.Below(50) == 0)
                key += std::string(1, '\0') + "zz";
            model[number] = key.substr(0, key.find('\0'));
            search.AddRecord(number, key);
        }
        ASSERT_TRUE(search.EndBuild());
        for (int step = 0; step < 200; ++step) {
            switch (words.Below(4)) {
            case 0: { // a new record, or a number used again
                uint32_t number = 1 + uint32_t(words.Below(count * 2 + 20));
                std::string key = words.KeyWord();
                model[number] = key;
                search.UpdateRecord(number, key);
                break;
            }
            case 1: // a deleted one
                if (!model.empty()) {
                    auto at = std::next(model.begin(), ptrdiff_t(words.Below(model.size())));
                    search.EraseRecord(at->first);
                    model.erase(at);
                }
                break;
            default:
                break;
            }
            const std::string typed = words.Typed(Values(model));
            SCOPED_TRACE(typed);
            zolvek::TRecordsBitmap found;
            search.Search(typed, found);
            ASSERT_EQ(Bits(found), Expected(oracle, model, typed));
            ASSERT_EQ(search.RecordCount(), model.size());
            // The records held with a key word of one fold, each with its key word exactly as
            // stored (capitals, â î û and dotted or dotless i as written).
            if (!model.empty()) {
                const std::string& key
                    = std::next(model.begin(), ptrdiff_t(words.Below(model.size())))->second;
                std::set<std::pair<uint32_t, std::string>> expected;
                for (const auto& [record, stored] : model) {
                    if (oracle.Fold(stored) == oracle.Fold(key))
                        expected.insert({ record, stored });
                }
                std::set<std::pair<uint32_t, std::string>> held;
                for (const TKeyWordSearch::THeld& h : search.RecordsWithKeyWord(key))
                    held.insert({ h.record, h.key_word });
                ASSERT_EQ(held, expected) << key;
            }
        }
    }
}

// A glossary of more than 100,000 words is searched for '*' in two halves at once: the hits on
// both sides of the middle, the records of the two halves mixed in the bitmap's words, and
// changes since the build all come back as the record-by-record answer.
TEST(KeyWordSearchTest, ALargeGlossarySearchedInHalvesAnswersWhatTheCallbackAccepts) {
    const Oracle oracle;
    Words words(77);
    std::map<uint32_t, std::string> model;
    TKeyWordSearch search;
    search.BeginBuild();
    // Record numbers interleave over the halves of the build order, so that the records of both
    // halves share the bitmap's words.
    constexpr uint32_t kCount = 120'000;
    for (uint32_t i = 0; i < kCount; ++i) {
        uint32_t number = 1 + (i % 2 == 0 ? i / 2 : kCount / 2 + i / 2);
        std::string key = words.KeyWord();
        model[number] = key;
        search.AddRecord(number, key);
    }
    ASSERT_TRUE(search.EndBuild());
    for (int step = 0; step < 12; ++step) {
        if (step % 3 == 2) {
            uint32_t number = 1 + uint32_t(words.Below(kCount));
            std::string key = words.KeyWord();
            model[number] = key;
            search.UpdateRecord(number, key);
        }
        std::string typed = words.Typed(Values(model));
        if (typed.empty() || typed[0] != '*')
            typed = "*" + typed;
        SCOPED_TRACE(typed);
        zolvek::TRecordsBitmap found;
        search.Search(typed, found);
        ASSERT_EQ(Bits(found), Expected(oracle, model, typed));
    }
}

TEST(KeyWordSearchTest, FoldsAsTheAdvancedModeDoes) {
    TKeyWordSearch search;
    search.BeginBuild();
    const std::vector<std::string> keys
        = { "IĞDIR", "ığdır", "İğne", "iğne", "Âmâ", "âmâ", "*yıldız", "kar", "KARAR", "şeker" };
    for (size_t i = 0; i < keys.size(); ++i)
        search.AddRecord(uint32_t(i + 1), Utf8ToCp1254(keys[i]));
    ASSERT_TRUE(search.EndBuild());
    auto found = [&](const std::string& typed) {
        zolvek::TRecordsBitmap bitmap;
        search.Search(Utf8ToCp1254(typed), bitmap);
        return Bits(bitmap);
    };
    // ı and I fold together, i and İ together, and the two pairs apart; â and Â are no letters
    // of the fold: each matches only itself.
    EXPECT_EQ(found("ığ"), (std::set<uint32_t> { 1, 2 }));
    EXPECT_EQ(found("iğ"), (std::set<uint32_t> { 3, 4 }));
    EXPECT_EQ(found("âm"), (std::set<uint32_t> { 6 }));
    EXPECT_EQ(found("Âm"), (std::set<uint32_t> { 5 }));
    EXPECT_TRUE(found("am").empty());
    EXPECT_EQ(found("*AR"), (std::set<uint32_t> { 8, 9 }));
    EXPECT_EQ(found("*YIL"), (std::set<uint32_t> { 7 }));
    // The "*" is a letter of the prefix as well: "*y" finds the key word that begins with it.
    EXPECT_EQ(found("**y"), (std::set<uint32_t> { 7 }));
    EXPECT_EQ(found("*").size(), keys.size());
    EXPECT_EQ(found("").size(), keys.size());
    EXPECT_TRUE(found(std::string("k\0", 2)).empty());
}

// The lexicon's answer against the records of the table, while this process reports its changes
// and another process changes the table without telling it.
class KeyWordCandidatesTest : public zolvek::testing::EngineFixture {
protected:
    // Every record of the table with its key word.
    static std::map<uint32_t, std::string> ReadAll(zolvek::TDataCursor& cursor) {
        std::map<uint32_t, std::string> records;
        std::vector<uint8_t> record(cursor.RecordSize());
        const zolvek::FieldDescriptor& field = cursor.GetFieldDescriptor(zolvek::kGlossaryWord);
        cursor.MoveFirst();
        while (cursor.ReadNext(record.data()) == 0) {
            std::string_view key = zolvek::StringFieldValue(field, record.data());
            records[cursor.CurrentRecordNumber()] = std::string(key.substr(0, key.find('\0')));
        }
        return records;
    }
    static void Write(
        zolvek::TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& key_word) {
        cursor.WriteFieldValue(zolvek::kGlossaryWord, record.data(),
            reinterpret_cast<const uint8_t*>(key_word.data()), key_word.size());
        cursor.WriteFieldValue(zolvek::kGlossaryLetter, record.data(),
            reinterpret_cast<const uint8_t*>(key_word.data()), 1);
    }
    // One random change; returns the key words it touched (for a correction, old and new).
    static std::vector<std::string> Change(zolvek::TDataCursor& cursor, Words& words) {
        std::vector<uint8_t> record(cursor.RecordSize());
        std::map<uint32_t, std::string> records = ReadAll(cursor);
        size_t kind = records.empty() ? 0 : words.Below(3);
        if (kind == 0) {
            std::string key = words.KeyWord();
            cursor.InitNewRecord(record.data());
            Write(cursor, record, key);
            cursor.InsertRecord(record.data());
            return { key };
        }
        // The n-th record in the index's order.
        size_t n = words.Below(records.size());
        cursor.MoveFirst();
        for (size_t i = 0; i <= n; ++i)
            EXPECT_EQ(cursor.ReadNext(record.data()), 0);
        EXPECT_EQ(cursor.ReadCurrent(record.data(), true), 0);
        const zolvek::FieldDescriptor& field = cursor.GetFieldDescriptor(zolvek::kGlossaryWord);
        std::string old_key(zolvek::StringFieldValue(field, record.data()));
        if (kind == 1) {
            cursor.DeleteRecord(record.data());
            return { old_key };
        }
        std::string key = words.KeyWord();
        Write(cursor, record, key);
        cursor.ModifyRecord(record.data());
        return { old_key, key };
    }

    void Check(TLexicon& lexicon, zolvek::TDataCursor& reader, Words& words, bool must_answer) {
        const Oracle oracle;
        const std::map<uint32_t, std::string> records = ReadAll(reader);
        for (int query = 0; query < 25; ++query) {
            const std::string typed = words.Typed(Values(records));
            SCOPED_TRACE(typed);
            std::shared_ptr<const zolvek::TRecordsBitmap> found = lexicon.KeyWordCandidates(typed);
            if (must_answer) {
                ASSERT_NE(found, nullptr);
            }
            // Without an answer the window reads every record itself.
            if (found != nullptr) {
                ASSERT_EQ(Bits(*found), Expected(oracle, records, typed));
            }
        }
    }
};

TEST_F(KeyWordCandidatesTest, AnswersWhatTheCallbackAcceptsWhileTheTableChanges) {
    zolvek::testing::Signal to_child;
    zolvek::testing::Signal to_parent;
    const std::string path = dir.Path();
    constexpr int kRounds = 6;
    // Another program, started before this process opens the table: on each signal it makes a
    // few changes of its own.
    zolvek::testing::ChildProcess other([&] {
        zolvek::TDataEngine engine;
        engine.StartEngine();
        zolvek::TDataSession* session = engine.CreateSession();
        to_child.Wait();
        zolvek::TDataDirectory* theirs = session->OpenDirectory("theirs", path, false);
        zolvek::TDataCursor cursor(*theirs, zolvek::kGlossaryTableName);
        cursor.OpenTable();
        cursor.SelectIndex("INDEXX");
        Words words(777);
        for (int round = 0; round < kRounds; ++round) {
            if (round > 0)
                to_child.Wait();
            for (size_t n = 1 + words.Below(4); n > 0; --n)
                Change(cursor, words);
            to_parent.Send();
        }
        return 0;
    });
    CreateTable(zolvek::kGlossaryTableName, zolvek::GlossaryDefinition());
    zolvek::TDataCursor writer(*directory, zolvek::kGlossaryTableName);
    writer.OpenTable();
    writer.SelectIndex("INDEXX");
    Words words(42);
    for (int i = 0; i < 150; ++i) {
        std::vector<uint8_t> record(writer.RecordSize());
        writer.InitNewRecord(record.data());
        Write(writer, record, words.KeyWord());
        writer.InsertRecord(record.data());
    }
    TLexicon lexicon(*directory);
    lexicon.WaitUntilReady();
    Check(lexicon, writer, words, true);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // This process's changes, reported as the window reports them: answered at once.
        for (int n = 0; n < 6; ++n) {
            for (const std::string& key : Change(writer, words))
                lexicon.KeyWordChanged(key);
            Check(lexicon, writer, words, true);
        }
        // The other program's: no answer that misses them; a rebuild takes them in.
        to_child.Send();
        ASSERT_TRUE(to_parent.WaitFor(20000));
        Check(lexicon, writer, words, false);
        EXPECT_EQ(lexicon.KeyWordCandidates("*"), nullptr);
        ASSERT_TRUE(lexicon.TableChangedElsewhere());
        lexicon.Rebuild();
        lexicon.WaitUntilReady();
        Check(lexicon, writer, words, true);
    }
    EXPECT_EQ(other.Join(), 0);
}

} // namespace
} // namespace zendo::lexicon::testing
