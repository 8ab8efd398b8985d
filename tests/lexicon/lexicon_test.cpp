#include "glossary_fixture.h"
#include "lexicon/lexicon.h"

#include <gtest/gtest.h>

namespace zendo::lexicon::testing {
namespace {

class LexiconTest : public GlossaryFixture {
protected:
    // The closest key word, "" when none.
    std::string Closest(TLexicon& lexicon, const std::string& typed) {
        std::vector<std::string> words = DidYouMean(lexicon, typed);
        return words.empty() ? std::string() : words.front();
    }
    std::vector<std::string> DidYouMean(TLexicon& lexicon, const std::string& typed) {
        std::vector<std::string> words;
        for (const TSuggestion& s : lexicon.DidYouMean(Utf8ToCp1254(typed), 3))
            words.push_back(Cp1254ToUtf8(s.key_word));
        return words;
    }
    std::vector<std::string> Search(TLexicon& lexicon, const std::string& text) {
        std::vector<std::string> rows;
        for (const TExplanationHit& hit : lexicon.SearchExplanations(Utf8ToCp1254(text)).rows)
            rows.push_back(Cp1254ToUtf8(hit.key_word));
        return rows;
    }
};

TEST_F(LexiconTest, AnswersOnceBuiltAndFollowsTheWindowsChanges) {
    InsertAll({ { "kitap", "Ciltli yapıt." }, { "ev", "Oturulan yapı." }, { "gözlük", "Camlar." },
        { "gözlükçü", "Gözlük satan." }, { "kalem", "Yazı aracı." }, { "şeker", "Tatlı." } });
    TLexicon lexicon(*directory);
    lexicon.WaitUntilReady();
    ASSERT_TRUE(lexicon.Ready());
    EXPECT_EQ(Utf8(lexicon.Stems(Utf8ToCp1254("kitaplarımızdan"))),
        (std::vector<std::string> { "kitap" }));
    EXPECT_EQ(Utf8(lexicon.Stems(Utf8ToCp1254("evlerde"))), (std::vector<std::string> { "ev" }));
    EXPECT_EQ(Utf8(lexicon.Stems(Utf8ToCp1254("gözlükçüler"))),
        (std::vector<std::string> { "gözlükçü", "gözlük" }));
    EXPECT_EQ(Closest(lexicon, "kalm"), "kalem");
    EXPECT_EQ(Closest(lexicon, "seker"), "şeker");
    EXPECT_EQ(Search(lexicon, "gözlük"), (std::vector<std::string> { "gözlük", "gözlükçü" }));
    EXPECT_FALSE(lexicon.TableChangedElsewhere());
    // What the window offers when nothing matches: stems first, else the closest key words.
    using TKind = TLexicon::TOffer::TKind;
    TLexicon::TOffer stems = lexicon.Offer(Utf8ToCp1254("gözlükçüler"), 1);
    EXPECT_EQ(stems.kind, TKind::okStems);
    EXPECT_EQ(Utf8(stems.key_words), (std::vector<std::string> { "gözlükçü" }));
    TLexicon::TOffer closest = lexicon.Offer("seker");
    EXPECT_EQ(closest.kind, TKind::okDidYouMean);
    EXPECT_EQ(Utf8(closest.key_words).front(), "şeker");
    EXPECT_EQ(lexicon.Offer("qqqqqqqq").kind, TKind::okNothing);

    // The window adds a record and says so.
    Insert("kalemlik", "Kalem konan kutu.");
    lexicon.KeyWordChanged("kalemlik");
    EXPECT_FALSE(lexicon.TableChangedElsewhere());
    EXPECT_EQ(
        Utf8(lexicon.Stems("kalemlikler")), (std::vector<std::string> { "kalemlik", "kalem" }));
    EXPECT_EQ(Closest(lexicon, "kalemlk"), "kalemlik");
    EXPECT_EQ(Search(lexicon, "kutu"), (std::vector<std::string> { "kalemlik" }));

    // It renames a key word and corrects its explanation.
    Change("şeker", "şekerleme", "Tatlı bir yiyecek.");
    lexicon.KeyWordChanged(Utf8ToCp1254("şeker"));
    lexicon.KeyWordChanged(Utf8ToCp1254("şekerleme"));
    EXPECT_EQ(Search(lexicon, "yiyecek"), (std::vector<std::string> { "şekerleme" }));
    EXPECT_EQ(Closest(lexicon, "sekerleme"), "şekerleme");
    EXPECT_NE(Closest(lexicon, "seker"), "şeker");

    // It deletes one.
    Delete("ev");
    lexicon.KeyWordChanged("ev");
    EXPECT_TRUE(Search(lexicon, "oturulan").empty());
    EXPECT_TRUE(lexicon.Stems("evlerde").empty());
    EXPECT_FALSE(lexicon.TableChangedElsewhere());

    // A change it is not told of: the table changed elsewhere; a rebuild takes it in.
    Insert("defter", "Yazı için kağıtlar.");
    EXPECT_TRUE(lexicon.TableChangedElsewhere());
    EXPECT_TRUE(Search(lexicon, "kağıtlar").empty());
    lexicon.Rebuild();
    lexicon.WaitUntilReady();
    EXPECT_FALSE(lexicon.TableChangedElsewhere());
    EXPECT_EQ(Search(lexicon, "kağıt"), (std::vector<std::string> { "defter" }));
}

TEST_F(LexiconTest, ChangesReportedDuringTheBuildAreKept) {
    InsertAll({ { "kitap", "Ciltli yapıt." } });
    TLexicon lexicon(*directory);
    // Whether the build has read it yet or not, the record is there afterwards.
    Insert("defter", "Kağıtlar.");
    lexicon.KeyWordChanged("defter");
    lexicon.WaitUntilReady();
    EXPECT_EQ(Search(lexicon, "kağıt"), (std::vector<std::string> { "defter" }));
    EXPECT_EQ(Closest(lexicon, "defer"), "defter");
    EXPECT_EQ(lexicon.SearchExplanations(Utf8ToCp1254("defter")).count, 1u);
}

TEST_F(LexiconTest, StartsOnAnEmptyGlossary) {
    TLexicon lexicon(*directory);
    lexicon.WaitUntilReady();
    EXPECT_TRUE(DidYouMean(lexicon, "kalem").empty());
    EXPECT_EQ(lexicon.SearchExplanations("kalem").count, 0u);
    Insert("kalem", "Yazı aracı.");
    lexicon.KeyWordChanged("kalem");
    EXPECT_EQ(Closest(lexicon, "kalm"), "kalem");
    EXPECT_EQ(Search(lexicon, "yazı"), (std::vector<std::string> { "kalem" }));
    EXPECT_FALSE(lexicon.TableChangedElsewhere());
}

// Without the hunspell dictionary (either file) the stems stay empty and say why, while
// "did you mean" and the search inside explanations answer as ever.
TEST_F(LexiconTest, WithoutTheDictionaryDidYouMeanStillAnswers) {
    InsertAll({ { "kitap", "Ciltli yapıt." }, { "kalem", "Yazı aracı." }, { "şeker", "Tatlı." } });
    for (bool affix : { true, false }) {
        SCOPED_TRACE(affix ? "no affix file" : "no dictionary file");
        TLexiconOptions options;
        const std::string missing = dir.File(affix ? "none.aff" : "none.dic");
        (affix ? options.affix_file : options.dictionary_file) = missing;
        TLexicon lexicon(*directory, options);
        EXPECT_NO_THROW(lexicon.WaitUntilReady());
        ASSERT_TRUE(lexicon.Ready());
        EXPECT_FALSE(lexicon.Failed());
        EXPECT_NE(lexicon.StemmerError().find(missing), std::string::npos)
            << lexicon.StemmerError();
        EXPECT_TRUE(lexicon.Stems(Utf8ToCp1254("kitaplarımızdan")).empty());
        EXPECT_EQ(Closest(lexicon, "kalm"), "kalem");
        EXPECT_EQ(Closest(lexicon, "seker"), "şeker");
        using TKind = TLexicon::TOffer::TKind;
        TLexicon::TOffer offer = lexicon.Offer("kalm");
        EXPECT_EQ(offer.kind, TKind::okDidYouMean);
        EXPECT_EQ(Utf8(offer.key_words), (std::vector<std::string> { "kalem" }));
        EXPECT_TRUE(lexicon.ExplanationsReady());
        EXPECT_EQ(Search(lexicon, "aracı"), (std::vector<std::string> { "kalem" }));
    }
    // With it, the same lexicon has its stems.
    TLexicon whole(*directory);
    whole.WaitUntilReady();
    EXPECT_EQ(whole.StemmerError(), "");
    EXPECT_EQ(
        Utf8(whole.Stems(Utf8ToCp1254("kitaplarımızdan"))), (std::vector<std::string> { "kitap" }));
}

// A build that fails (here: the workers' sessions lack the encrypted table's password) raises
// its error once and is known as failed from then on, until a rebuild starts it again.
TEST_F(LexiconTest, AFailedBuildIsRaisedOnceAndKnownAfterwards) {
    zolvek::TableDefinition definition = zolvek::GlossaryDefinition();
    definition.Encrypted = true;
    definition.Password = "gizli anahtar";
    CreateTable("gizli", definition);
    session->AddPassword("gizli anahtar");
    TLexiconOptions options;
    options.table_name = "gizli";
    TLexicon lexicon(*directory, options);
    EXPECT_FALSE(lexicon.Failed());
    EXPECT_FALSE(lexicon.ExplanationsFailed());
    // One part's failure at a time, each once.
    EXPECT_THROW(lexicon.WaitUntilReady(), zolvek::EZOLVEKEngineError);
    EXPECT_THROW(lexicon.WaitUntilReady(), zolvek::EZOLVEKEngineError);
    EXPECT_NO_THROW(lexicon.WaitUntilReady());
    EXPECT_TRUE(lexicon.Failed());
    EXPECT_TRUE(lexicon.ExplanationsFailed());
    EXPECT_FALSE(lexicon.Ready());
    EXPECT_FALSE(lexicon.ExplanationsReady());
    EXPECT_TRUE(lexicon.DidYouMean("kalm").empty());
    EXPECT_EQ(lexicon.SearchExplanations("kalem").count, 0u);
    // A rebuild starts afresh (and fails again, the password still missing).
    lexicon.Rebuild();
    EXPECT_FALSE(lexicon.Failed());
    EXPECT_FALSE(lexicon.ExplanationsFailed());
    EXPECT_THROW(lexicon.WaitUntilReady(), zolvek::EZOLVEKEngineError);
    EXPECT_THROW(lexicon.WaitUntilReady(), zolvek::EZOLVEKEngineError);
    EXPECT_TRUE(lexicon.Failed());
    EXPECT_TRUE(lexicon.ExplanationsFailed());

    // Given the password, the workers read the table.
    options.passwords = { "gizli anahtar" };
    TLexicon with_password(*directory, options);
    EXPECT_NO_THROW(with_password.WaitUntilReady());
    EXPECT_TRUE(with_password.Ready());
    EXPECT_TRUE(with_password.ExplanationsReady());
    EXPECT_FALSE(with_password.Failed());
    EXPECT_FALSE(with_password.ExplanationsFailed());
}

TEST_F(LexiconTest, AMissingTableIsAnEngineError) {
    TLexiconOptions options;
    options.table_name = "yok";
    EXPECT_THROW(TLexicon(*directory, options), zolvek::EZOLVEKEngineError);
}

} // namespace
} // namespace zendo::lexicon::testing
