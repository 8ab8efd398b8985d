/*
 * Tests the Turkish text helpers, one-step suffix stripping under vowel harmony, the dictionary
 * stemmer's ordering, and the glossary lookups built on them. Each test writes its words in UTF-8
 * and converts them to CP1254 before calling the code, and converts results back so the
 * expectations read as plain text. GlossaryStems joins the shared stemmer with TGlossaryKeys, so a
 * stem is returned only when the glossary table holds it.
 */
#include "glossary_fixture.h"
#include "lexicon/glossary_source.h"
#include "lexicon/stems.h"
#include "lexicon/turkish_text.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace zendo::lexicon::testing {
namespace {

// The dictionary loads in about a third of a second: once for the whole program.
const TStemmer& Stemmer() {
    // A function-local static is built on the first call and shared by every test after that.
    static const TStemmer stemmer;
    return stemmer;
}

std::vector<std::string> Stems(const std::string& word) {
    return Utf8(Stemmer().Stems(Utf8ToCp1254(word)));
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(TurkishTextTest, FoldSkeletonAndWords) {
    EXPECT_EQ(Cp1254ToUtf8(Fold(Utf8ToCp1254("IŞIK İĞNE Kâr"))), "ışık iğne kar");
    // Skeleton goes further than Fold: ş, ç, ğ, ö, ü and ı lose their marks, so "ÇÖĞÜ" becomes
    // "cogu".
    EXPECT_EQ(Cp1254ToUtf8(Skeleton(Utf8ToCp1254("Şeker ÇÖĞÜ ılık"))), "seker cogu ilik");
    // Apostrophe, comma, hyphen, ellipsis and blanks all split words, and a digit counts as a word
    // of its own.
    EXPECT_EQ(Utf8(FoldedWords(Utf8ToCp1254("Ankara'da, 3 GÖZLÜK-çü… ok"))),
        (std::vector<std::string> { "ankara", "da", "3", "gözlük", "çü", "ok" }));
}

TEST(StemmerTest, SuffixStrippingFollowsVowelHarmony) {
    struct Case {
        const char* word;
        const char* stem;
        bool expected;
    } cases[] = {
        { "evlerde", "evler", true },
        { "evler", "ev", true },
        { "kitaplar", "kitap", true },
        { "kitabı", "kitap", true }, // softened consonant restored
        { "kitabı", "kitab", true },
        { "gözlükçü", "gözlük", true },
        { "kalemlik", "kalem", true },
        { "evlar", "ev", false }, // "lar" after a front vowel breaks harmony
        { "kitapler", "kitap", false },
        { "okuyor", "oku", true },
        { "kuşta", "kuş", true }, // t after a voiceless consonant
        { "kuşda", "kuş", false },
    };
    // Each case checks only whether one stem is among the results, since a word can yield several
    // (for "kitabı", both "kitap" and "kitab").
    for (const Case& c : cases) {
        std::vector<std::string> stems = Utf8(StripOneSuffix(Utf8ToCp1254(c.word)));
        EXPECT_EQ(Has(stems, c.stem), c.expected) << c.word << " -> " << c.stem;
    }
}

TEST(StemmerTest, ReachesTheStemsMostSpecificFirst) {
    std::vector<std::string> kitap = Stems("kitaplarımızdan");
    ASSERT_FALSE(kitap.empty());
    EXPECT_TRUE(Has(kitap, "kitap"));
    EXPECT_FALSE(Has(kitap, "kitaplarımızdan"));
    EXPECT_TRUE(Has(Stems("evlerde"), "ev"));
    std::vector<std::string> gozluk = Stems("gözlükçüler");
    auto at = [&](const std::string& s) { return std::find(gozluk.begin(), gozluk.end(), s); };
    ASSERT_NE(at("gözlükçü"), gozluk.end());
    ASSERT_NE(at("gözlük"), gozluk.end());
    // Comparing the iterators checks the order of the results: the longer stem "gözlükçü" comes
    // before "gözlük".
    EXPECT_LT(at("gözlükçü"), at("gözlük"));
    // What the dictionary lists as a word of its own is taken apart by the fallback.
    EXPECT_TRUE(Has(Stems("kitabımızdan"), "kitap"));
    // A verb reaches its infinitive.
    EXPECT_TRUE(Has(Stems("okuyorum"), "okumak"));
    EXPECT_TRUE(Stems("").empty());
}

class GlossaryStemsTest : public GlossaryFixture { };

TEST_F(GlossaryStemsTest, OffersOnlyTheStemsTheGlossaryHolds) {
    InsertAll({ { "Kitap", "book" }, { "ev", "house" }, { "gözlük", "glasses" },
        { "gözlükçü", "optician" }, { "okumak", "to read" }, { "evler", "houses" } });
    TGlossaryKeys keys(*directory, "datalar");
    auto stems = [&](const std::string& word) {
        return Utf8(GlossaryStems(Stemmer(), keys, Utf8ToCp1254(word)));
    };
    // The stored letter case comes back, so that the window can locate it.
    EXPECT_EQ(stems("kitaplarımızdan"), (std::vector<std::string> { "Kitap" }));
    EXPECT_EQ(stems("KİTAPLARIMIZDAN"), (std::vector<std::string> { "Kitap" }));
    // Both stems the glossary holds come back, the longer one first.
    EXPECT_EQ(stems("evlerde"), (std::vector<std::string> { "evler", "ev" }));
    EXPECT_EQ(stems("gözlükçüler"), (std::vector<std::string> { "gözlükçü", "gözlük" }));
    EXPECT_EQ(stems("okuyorum"), (std::vector<std::string> { "okumak" }));
    EXPECT_TRUE(stems("masalarda").empty());
    EXPECT_TRUE(stems("ev").empty()); // never the word itself
}

TEST_F(GlossaryStemsTest, KeyLookupIgnoresCaseUnderTheTurkishLocale) {
    InsertAll({ { "Işık", "light" }, { "iğne", "needle" }, { "iğne", "pin" }, { "iğneci", "" } });
    TGlossaryKeys keys(*directory, "datalar");
    // "IŞIK" folds to "ışık", which matches the stored "Işık"; the stored spelling is what comes
    // back.
    EXPECT_EQ(Cp1254ToUtf8(keys.StoredForm(Utf8ToCp1254("IŞIK"))), "Işık");
    // "isik" and "işık" differ from "ışık" in letters the fold keeps apart, so an empty string
    // means the key is not held.
    EXPECT_EQ(keys.StoredForm(Utf8ToCp1254("isik")), "");
    EXPECT_EQ(keys.StoredForm(Utf8ToCp1254("işık")), "");
    // Both records of the duplicated key word come back, in no set order, which is why the
    // explanations are sorted below.
    std::vector<TGlossaryRecord> found = keys.Find(Utf8ToCp1254("İĞNE"), true);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].record, found[1].record);
    std::vector<std::string> texts { found[0].explanation, found[1].explanation };
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string> { "needle", "pin" }));
    // Contains matches whole key words only, so the prefix "iğn" is not found even though "iğne"
    // is held.
    EXPECT_FALSE(keys.Contains(Utf8ToCp1254("iğn")));
    EXPECT_FALSE(keys.Contains(std::string(300, 'a')));
}

} // namespace
} // namespace zendo::lexicon::testing
