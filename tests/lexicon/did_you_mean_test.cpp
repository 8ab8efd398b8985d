#include "glossary_fixture.h"
#include "lexicon/did_you_mean.h"
#include "lexicon/turkish_text.h"

#include "bench/dictionary.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace zendo::lexicon::testing {
namespace {

double Distance(const std::string& a, const std::string& b) {
    return TurkishEditDistance(Utf8ToCp1254(a), Utf8ToCp1254(b));
}

std::vector<std::string> Words(const std::vector<TSuggestion>& suggestions) {
    std::vector<std::string> out;
    for (const TSuggestion& s : suggestions)
        out.push_back(Cp1254ToUtf8(s.key_word));
    return out;
}

TEST(TurkishEditDistanceTest, TurkishConfusionsCostLittle) {
    struct Case {
        const char* typed;
        const char* key_word;
        double distance;
        double reverse; // with the roles swapped
    } cases[] = {
        { "seker", "şeker", 0.25, 0.25 },
        { "ilik", "ılık", 0.5, 0.5 },
        { "gozlukcu", "gözlükçü", 1.0, 1.0 }, // four confusions
        { "ŞEKER", "şeker", 0, 0 }, // letter case costs nothing
        { "KALEM", "kalem", 0, 0 },
        { "kar", "kâr", 0, 0 },
        { "kalm", "kalem", 0.75, 1 }, // a left-out vowel costs less than an extra one
        { "kalm", "kale", 1, 1 },
        { "kalme", "kalem", 1, 1 }, // neighbours swapped
        { "kelam", "kalem", 2, 2 },
        { "", "ev", 1.75, 2 },
        { "skr", "şeker", 1.75, 2.25 },
        { "kalemx", "kalem", 1, 1 },
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(Distance(c.typed, c.key_word), c.distance)
            << c.typed << " / " << c.key_word;
        EXPECT_DOUBLE_EQ(Distance(c.key_word, c.typed), c.reverse)
            << c.key_word << " / " << c.typed;
    }
    // Past the bound the answer only says so.
    EXPECT_GT(TurkishEditDistance("abcdef", "uvwxyz", 1.0), 1.0);
}

std::vector<std::string> Cp1254(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& text : texts)
        out.push_back(Utf8ToCp1254(text));
    return out;
}

TEST(KeyWordIndexTest, OffersTheClosestKeyWords) {
    TKeyWordIndex index;
    index.Build(Cp1254({ "kalem", "Şeker", "şekerci", "kelime", "kale", "kitap", "kalemlik",
        "seher", "zeki", "ışık", "Kalem" }));
    EXPECT_EQ(index.WordCount(), 10u); // "Kalem" and "kalem" are one word
    std::vector<std::string> kalm = Words(index.Closest(Utf8ToCp1254("kalm")));
    ASSERT_FALSE(kalm.empty());
    EXPECT_EQ(kalm.front(), "kalem");
    EXPECT_TRUE(std::find(kalm.begin(), kalm.end(), "kale") != kalm.end());
    std::vector<TSuggestion> seker = index.Closest(Utf8ToCp1254("seker"), 3);
    ASSERT_EQ(seker.size(), 3u);
    EXPECT_EQ(Cp1254ToUtf8(seker[0].key_word), "Şeker");
    EXPECT_DOUBLE_EQ(seker[0].distance, 0.25);
    EXPECT_EQ(Cp1254ToUtf8(seker[1].key_word), "seher");
    EXPECT_EQ(Cp1254ToUtf8(seker[2].key_word), "şekerci"); // 0.25 + c + a left-out i
    EXPECT_EQ(Words(index.Closest(Utf8ToCp1254("isik"), 1)), (std::vector<std::string> { "ışık" }));
    EXPECT_EQ(
        Words(index.Closest(Utf8ToCp1254("KİTAP"), 1)), (std::vector<std::string> { "kitap" }));
    EXPECT_TRUE(index.Closest(Utf8ToCp1254("xyzxyzq")).empty());
    EXPECT_TRUE(index.Closest("").empty());
    // A tighter limit leaves out what is further.
    for (const TSuggestion& s : index.Closest(Utf8ToCp1254("kalm"), 10, 1.0))
        EXPECT_LE(s.distance, 1.0);
}

TEST(KeyWordIndexTest, FollowsAddsAndRemoves) {
    TKeyWordIndex index;
    index.Build(Cp1254({ "şeker", "şeker", "kalem", "şiir" }));
    index.Remove(Utf8ToCp1254("Şeker"));
    EXPECT_EQ(
        Words(index.Closest(Utf8ToCp1254("seker"), 1)), (std::vector<std::string> { "şeker" }));
    index.Remove(Utf8ToCp1254("şeker")); // the last record with it
    EXPECT_TRUE(index.Closest(Utf8ToCp1254("seker"), 1, 0.5).empty());
    EXPECT_EQ(index.WordCount(), 2u);
    index.Add(Utf8ToCp1254("Şeker"));
    EXPECT_EQ(
        Words(index.Closest(Utf8ToCp1254("seker"), 1)), (std::vector<std::string> { "Şeker" }));
    // The word's new form took the old one's place: its neighbours are as they were.
    EXPECT_EQ(Words(index.Closest(Utf8ToCp1254("siir"), 1)), (std::vector<std::string> { "şiir" }));
    EXPECT_EQ(
        Words(index.Closest(Utf8ToCp1254("kalem"), 1)), (std::vector<std::string> { "kalem" }));
    // A word whose prefix no key word had before.
    index.Add(Utf8ToCp1254("zürafa"));
    EXPECT_EQ(
        Words(index.Closest(Utf8ToCp1254("zurafa"), 1)), (std::vector<std::string> { "zürafa" }));
    EXPECT_EQ(
        Words(index.Closest(Utf8ToCp1254("zrafa"), 1)), (std::vector<std::string> { "zürafa" }));
    index.Remove(Utf8ToCp1254("nothing"));
    EXPECT_EQ(index.WordCount(), 4u);
}

// Typed words with two random typing errors each, and whether the index finds what measuring
// every one of `words` finds.
void ExpectAgreesWithMeasuringEveryWord(
    const TKeyWordIndex& index, const std::vector<std::string>& words, std::mt19937& random) {
    const std::string letters = "abcçdefgğhıijklmnoöprsştuüvyz";
    std::vector<std::string> letters1254;
    for (char c : Utf8ToCp1254(letters))
        letters1254.push_back(std::string(1, c));
    for (int trial = 0; trial < 200; ++trial) {
        std::string typed = words[random() % words.size()];
        // Two random edits.
        for (int edit = 0; edit < 2 && typed.size() > 2; ++edit) {
            size_t at = random() % typed.size();
            switch (random() % 3) {
            case 0:
                typed.erase(at, 1);
                break;
            case 1:
                typed.insert(at, letters1254[random() % letters1254.size()]);
                break;
            default:
                typed[at] = letters1254[random() % letters1254.size()][0];
            }
        }
        double best = 1e9;
        for (const std::string& word : words)
            best = std::min(best, TurkishEditDistance(typed, word, 2.0));
        std::vector<TSuggestion> found = index.Closest(typed, 1);
        if (best > 2.0) {
            EXPECT_TRUE(found.empty()) << Cp1254ToUtf8(typed);
            continue;
        }
        ASSERT_FALSE(found.empty()) << Cp1254ToUtf8(typed);
        EXPECT_DOUBLE_EQ(found[0].distance, best) << Cp1254ToUtf8(typed);
    }
}

std::vector<std::string> RandomDictionaryWords(size_t count, std::mt19937& random) {
    std::vector<std::string> all = zolvek::bench::ReadDictionaryWords();
    EXPECT_GT(all.size(), 100000u) << "hunspell-tr";
    std::vector<std::string> words;
    for (size_t i = 0; i < count && !all.empty(); ++i)
        words.push_back(all[random() % all.size()]);
    return words;
}

// The index finds what measuring every key word finds, for typing errors in the first six
// letters (where the deletions guarantee it) and after them.
TEST(KeyWordIndexTest, AgreesWithMeasuringEveryWord) {
    std::mt19937 random(1055);
    std::vector<std::string> words = RandomDictionaryWords(4000, random);
    ASSERT_FALSE(words.empty());
    TKeyWordIndex index;
    index.Build(words);
    ExpectAgreesWithMeasuringEveryWord(index, words, random);
}

// The same for key words that came after the build, into the groups of the build and into new
// ones, and for words whose last record went: the index answers as one built from the words
// held now, and counts their records alike.
TEST(KeyWordIndexTest, AgreesWithMeasuringEveryWordAfterAddsAndRemoves) {
    std::mt19937 random(2611);
    std::vector<std::string> words = RandomDictionaryWords(4000, random);
    ASSERT_FALSE(words.empty());
    std::vector<std::string> built(words.begin(), words.begin() + 2000);
    TKeyWordIndex index;
    index.Build(built);
    for (size_t i = 2000; i < words.size(); ++i)
        index.Add(words[i]);
    // The first 500 words of the build lose every record they had, and so do the other words
    // of their fold (the index counts records by the folded word).
    std::set<std::string> gone;
    for (size_t i = 0; i < 500; ++i)
        gone.insert(Fold(words[i]));
    std::vector<std::string> held;
    std::map<std::string, size_t> records;
    for (const std::string& word : words) {
        if (gone.count(Fold(word)) == 0) {
            held.push_back(word);
            ++records[Fold(word)];
        }
    }
    for (const std::string& folded : gone) {
        for (size_t n = index.Records(folded); n > 0; --n)
            index.Remove(folded);
    }
    for (const std::string& word : held)
        EXPECT_EQ(index.Records(word), records[Fold(word)]) << Cp1254ToUtf8(word);
    TKeyWordIndex fresh;
    fresh.Build(held);
    EXPECT_EQ(index.WordCount(), fresh.WordCount());
    ExpectAgreesWithMeasuringEveryWord(index, held, random);
}

} // namespace
} // namespace zendo::lexicon::testing

namespace zendo::lexicon {
namespace {

// A window that closes while the index is being built does not wait for the build's sorts: a
// set cancel flag stops it, and the index stays empty rather than half built.
TEST(KeyWordIndexTest, ABuildCancelledMeanwhileStopsEmpty) {
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i)
        words.push_back("kelime" + std::to_string(i));
    std::atomic<bool> cancel { true };
    TKeyWordIndex index;
    EXPECT_FALSE(index.Build(words, &cancel));
    EXPECT_EQ(index.WordCount(), 0u);
    EXPECT_TRUE(index.Closest("kelime12").empty());
    cancel = false;
    EXPECT_TRUE(index.Build(words, &cancel));
    EXPECT_EQ(index.WordCount(), 5000u);
    ASSERT_FALSE(index.Closest("kelime12").empty());
    EXPECT_EQ(index.Closest("kelime12").front().key_word, "kelime12");
}

} // namespace
} // namespace zendo::lexicon
