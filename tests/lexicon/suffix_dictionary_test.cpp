// TSuffixDictionary against libhunspell itself, on the real Turkish dictionary and on small
// dictionaries that put homonyms on the edges of the blocks; the affix files it must leave to
// hunspell; and what TStemmer asks of either.
#include "db/base/locale.h"
#include "lexicon/stems.h"
#include "lexicon/suffix_dictionary.h"
#include "lexicon/turkish_text.h"

#include <gtest/gtest.h>
#include <hunspell/hunspell.hxx>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <unistd.h>

namespace zendo::lexicon::testing {
namespace {

using zolvek::Cp1254ToUtf8;
using zolvek::Utf8ToCp1254;

// Every difference between the two readings of the words (1254, small letters), up to ten.
std::vector<std::string> Differences(
    Hunspell& hunspell, const TSuffixDictionary& ours, const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& word : words) {
        if (word.empty())
            continue; // hunspell calls nothing a word; the stems never ask
        std::string utf8 = Cp1254ToUtf8(word);
        std::set<std::string> expected;
        for (const std::string& stem : hunspell.stem(utf8))
            expected.insert(Utf8ToCp1254(stem));
        std::vector<std::string> stems = ours.Stems(word);
        std::set<std::string> got(stems.begin(), stems.end());
        bool spelt = hunspell.spell(utf8);
        if (got != expected || got.size() != stems.size() || ours.Spell(word) != spelt) {
            out.push_back(utf8);
            if (out.size() == 10)
                break;
        }
    }
    return out;
}

std::string Lower(std::string word) {
    zolvek::LowerCaseLocale(zolvek::kTurkishLocale, word.data(), word.size());
    return word;
}

TEST(SuffixDictionaryTest, ReadsTheTurkishDictionaryAsHunspellDoes) {
    Hunspell hunspell(kTurkishAffixFile, kTurkishDictionaryFile);
    std::unique_ptr<TSuffixDictionary> ours
        = TSuffixDictionary::Load(kTurkishAffixFile, kTurkishDictionaryFile);
    ASSERT_NE(ours, nullptr) << "the Turkish rules are plain suffixes";
    EXPECT_EQ(ours->WordCount(), 371169u);
    EXPECT_LT(ours->MemoryBytes(), 8'000'000u);

    // The suffix of every rule, by flag.
    std::vector<std::string> suffixes(65536);
    std::vector<std::string> all_suffixes;
    std::ifstream affixes(kTurkishAffixFile);
    for (std::string line; std::getline(affixes, line);) {
        char flag[16];
        char strip[16];
        char suffix[128];
        char condition[16];
        if (std::sscanf(line.c_str(), "SFX %15s %15s %127s %15s", flag, strip, suffix, condition)
            == 4) {
            suffixes[size_t(std::atoi(flag))] = Utf8ToCp1254(suffix);
            all_suffixes.push_back(Utf8ToCp1254(suffix));
        }
    }
    ASSERT_GT(all_suffixes.size(), 6000u);

    // A twentieth of the words (the words marked 0 among them), each with the suffixes of its
    // flags, one suffix it lacks, and pieces of it; random letters; the suffixes alone.
    std::mt19937 random(24);
    std::vector<std::string> words;
    std::ifstream dictionary(kTurkishDictionaryFile);
    std::string line;
    std::getline(dictionary, line);
    for (size_t n = 0; std::getline(dictionary, line); ++n) {
        if (n % 20 != 0)
            continue;
        size_t slash = line.find('/');
        std::string word = Lower(Utf8ToCp1254(line.substr(0, slash)));
        words.push_back(word);
        if (slash != std::string::npos) {
            std::string flags = line.substr(slash + 1);
            for (size_t at = 0; at < flags.size();) {
                size_t comma = std::min(flags.find(',', at), flags.size());
                words.push_back(
                    word + suffixes[size_t(std::atoi(flags.substr(at, comma).c_str()))]);
                at = comma + 1;
            }
        }
        words.push_back(word + all_suffixes[random() % all_suffixes.size()]);
        words.push_back(word.substr(0, word.size() - 1));
        words.push_back(word.substr(random() % word.size()));
    }
    const std::string letters = Utf8ToCp1254("abcçdefgğhıijklmnoöprsştuüvyzâ'");
    for (int i = 0; i < 5000; ++i) {
        std::string word;
        for (size_t length = 1 + random() % 6; word.size() < length;)
            word += letters[random() % letters.size()];
        words.push_back(word);
    }
    for (size_t i = 0; i < all_suffixes.size(); i += 3)
        words.push_back(all_suffixes[i]);
    EXPECT_EQ(Differences(hunspell, *ours, words), std::vector<std::string>());
}

class SmallDictionaryTest : public ::testing::Test {
protected:
    std::filesystem::path folder_;
    std::string affix_file_;
    std::string dictionary_file_;

    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path()
            / ("zendo-suffix-dictionary-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        affix_file_ = (folder_ / "t.aff").string();
        dictionary_file_ = (folder_ / "t.dic").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The dictionary's count first, unless the first entry is empty or a number of its own.
    void Write(const std::string& affixes, const std::vector<std::string>& entries) {
        std::ofstream(affix_file_, std::ios::binary) << affixes;
        std::ofstream dictionary(dictionary_file_, std::ios::binary);
        if (entries.empty()
            || (!entries[0].empty()
                && entries[0].find_first_not_of("0123456789") != std::string::npos))
            dictionary << entries.size() << "\n";
        for (const std::string& entry : entries)
            dictionary << entry << "\n";
    }
};

constexpr const char* kPlainRules = "SET UTF-8\nFLAG num\n"
                                    "SFX 0 N 1\nSFX 0 0 a .\n"
                                    "SFX 1 Y 1\nSFX 1 0 lar .\n"
                                    "SFX 2 N 2\nSFX 2 0 ı .\nSFX 2 0 da .\n";

TEST_F(SmallDictionaryTest, HomonymsOnTheEdgesOfBlocksAsHunspell) {
    // 40 words with every word twice or three times, some marked 0 (a suffix must follow),
    // so that homonyms begin and end blocks of every shape.
    const char* flags[] = { "", "/0", "/1", "/2", "/0,1", "/1,2", "/0,2" };
    std::vector<std::string> entries;
    std::vector<std::string> words;
    for (int i = 0; entries.size() < 40; ++i) {
        std::string word
            = std::string(1, char('b' + i % 20)) + "e" + std::string(size_t(i / 20), 'k');
        words.push_back(Utf8ToCp1254(word));
        for (int copy = 0; copy < 2 + i % 2; ++copy)
            entries.push_back(word + flags[(i + copy * 3) % 7]);
    }
    std::sort(entries.begin(), entries.end());
    Write(kPlainRules, entries);
    std::unique_ptr<TSuffixDictionary> ours
        = TSuffixDictionary::Load(affix_file_, dictionary_file_);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->WordCount(), entries.size());
    Hunspell hunspell(affix_file_.c_str(), dictionary_file_.c_str());
    std::vector<std::string> inputs;
    for (const std::string& word : words) {
        for (const char* suffix : { "", "a", "lar", "\xFD", "da", "lara", "x" })
            inputs.push_back(word + suffix);
    }
    inputs.insert(inputs.end(), { "a", "lar", "b", "aa", "zz" });
    EXPECT_EQ(Differences(hunspell, *ours, inputs), std::vector<std::string>());
}

TEST_F(SmallDictionaryTest, LeavesOutWordsThat1254CannotSpell) {
    // ç written overlong (no UTF-8: no 1254 text meets its bytes), ŵ (no 1254 letter), a word
    // cut inside a letter.
    Write(kPlainRules,
        { "kitap/1", "k\xE0\x83\xA7/1", "\xC5\xB5ord/1", "ka\xC4", "ka\xC4\x9F\xC4\xB1t/1" });
    std::unique_ptr<TSuffixDictionary> ours
        = TSuffixDictionary::Load(affix_file_, dictionary_file_);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->WordCount(), 2u);
    Hunspell hunspell(affix_file_.c_str(), dictionary_file_.c_str());
    const std::vector<std::string> inputs { "kitaplar", Utf8ToCp1254("kç"), Utf8ToCp1254("kçlar"),
        "word", "ka", Utf8ToCp1254("kağıtlar") };
    EXPECT_EQ(Differences(hunspell, *ours, inputs), std::vector<std::string>());
    EXPECT_TRUE(ours->Spell(Utf8ToCp1254("kağıtlar")));
}

TEST_F(SmallDictionaryTest, LeavesOtherRulesToHunspell) {
    struct Case {
        const char* what;
        std::string affixes;
        std::string entry;
    } cases[] = {
        { "prefix", std::string(kPlainRules) + "PFX 3 Y 1\nPFX 3 0 ön .\n", "ek/3" },
        { "strip", "SET UTF-8\nFLAG num\nSFX 1 Y 1\nSFX 1 p bı .\n", "kitap/1" },
        { "condition", "SET UTF-8\nFLAG num\nSFX 1 Y 1\nSFX 1 0 lar [^e]\n", "kitap/1" },
        { "continuation", "SET UTF-8\nFLAG num\nSFX 1 Y 1\nSFX 1 0 lar/2 .\n", "kitap/1" },
        { "morphology", "SET UTF-8\nFLAG num\nSFX 1 Y 1\nSFX 1 0 lar . is:pl\n", "kitap/1" },
        { "letter flags", "SET UTF-8\nSFX A Y 1\nSFX A 0 lar .\n", "kitap/A" },
        { "other code page", "SET ISO8859-9\nFLAG num\nSFX 1 Y 1\nSFX 1 0 lar .\n", "kitap/1" },
        { "compounds", std::string(kPlainRules) + "COMPOUNDFLAG 1\n", "kitap/1" },
        { "fields in the dictionary", kPlainRules, "kitap/1\tpo:noun" },
        { "flag past the last", kPlainRules, "kitap/65510" },
        { "flag not a number", kPlainRules, "kitap/1,x" },
        { "an empty flag", kPlainRules, "kitap/1," },
        { "no flags after the slash", kPlainRules, "kitap/" },
        { "a word of 256 letters", kPlainRules, std::string(256, 'k') + "/1" },
        { "capitals after an apostrophe first", kPlainRules, "'sziAkara/2" },
        { "a dot in a suffix", "SET UTF-8\nFLAG num\nSFX 1 Y 1\nSFX 1 0 .\xC4\xB1 .\n", "aba/1" },
        { "a header with fewer rules than it counts",
            "SET UTF-8\nFLAG num\nSFX 1 Y 2\nSFX 1 0 lar .\n", "kitap/1" },
        { "two headers of one flag", std::string(kPlainRules) + "SFX 1 Y 1\nSFX 1 0 ler .\n",
            "kitap/1" },
        { "the flag kind after the rules", std::string(kPlainRules) + "FLAG long\n", "kitap/1" },
        { "the code page twice", "SET UTF-8\n" + std::string(kPlainRules), "kitap/1" },
        { "a header after a tab", "SET UTF-8\nFLAG num\n\tSFX 1 Y 1\nSFX 1 0 lar .\n", "kitap/1" },
        { "a suffix of 256 letters",
            "SET UTF-8\nFLAG num\nSFX 1 Y 1\nSFX 1 0 " + std::string(256, 'a') + " .\n",
            "kitap/1" },
    };
    for (const Case& c : cases) {
        Write(c.affixes, { c.entry, "ev/1" });
        EXPECT_EQ(TSuffixDictionary::Load(affix_file_, dictionary_file_), nullptr) << c.what;
        // TStemmer reads them through hunspell, which knows the words.
        TStemmer stemmer(affix_file_, dictionary_file_);
        EXPECT_EQ(stemmer.MemoryBytes(), 0u) << c.what;
        EXPECT_TRUE(stemmer.IsWord("ev")) << c.what;
    }
    // Without its count first, or with one that overflows an int, hunspell reads nothing of a
    // dictionary; neither does TStemmer.
    for (const char* count : { "", "37116918030" }) {
        Write(kPlainRules, { count, "ev/1" });
        EXPECT_EQ(TSuffixDictionary::Load(affix_file_, dictionary_file_), nullptr) << count;
        EXPECT_FALSE(TStemmer(affix_file_, dictionary_file_).IsWord("ev")) << count;
    }
    // Through hunspell, the prefix is understood.
    Write(cases[0].affixes, { "ek/3" });
    EXPECT_TRUE(TStemmer(affix_file_, dictionary_file_).IsWord(Utf8ToCp1254("önek")));
}

TEST_F(SmallDictionaryTest, AsksTheDictionaryOnlyAboutWordsOfLetters) {
    Write(kPlainRules, { "kitap/1", "e'siz", "ev/1" });
    TStemmer stemmer(affix_file_, dictionary_file_);
    ASSERT_GT(stemmer.MemoryBytes(), 0u);
    EXPECT_TRUE(stemmer.IsWord("kitaplar"));
    EXPECT_TRUE(stemmer.IsWord("e'siz"));
    // hunspell would take a number, a trailing dot, a leading blank and a hyphenated pair.
    for (const char* word : { "1990", "kitap.", " kitap", "kitap-ev", "" }) {
        EXPECT_FALSE(stemmer.IsWord(word)) << word;
        EXPECT_TRUE(stemmer.DictionaryStems(word).empty()) << word;
    }
    EXPECT_EQ(
        stemmer.DictionaryStems(Utf8ToCp1254("KİTAPLAR")), std::vector<std::string> { "kitap" });
    // A missing file is an error, not an empty dictionary.
    EXPECT_THROW(
        TSuffixDictionary::Load(affix_file_ + ".none", dictionary_file_), std::runtime_error);
}

} // namespace
} // namespace zendo::lexicon::testing
