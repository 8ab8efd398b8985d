// The file of the search inside explanations beside the table ("datalar.aix"): loaded, it answers
// what a build answers; it is trusted only for the table as it stood at the build, never when
// damaged, never for an encrypted table, and it is never written through a symbolic link.
#include "db/base/bytes.h"
#include "glossary_fixture.h"
#include "lexicon/explanation_file.h"
#include "lexicon/explanation_search.h"
#include "lexicon/glossary_source.h"
#include "lexicon/lexicon.h"
#include "support/faulty_os.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <zlib.h>

namespace zendo::lexicon::testing {
namespace {

using zolvek::LoadU32;
using zolvek::StoreU32;
using zolvek::testing::ReadFileBytes;

// What a search answers, in full.
struct Answer {
    std::vector<uint32_t> records;
    uint32_t count = 0;
    std::vector<std::pair<uint32_t, std::string>> rows;
    std::vector<uint32_t> key_word_matches;
    bool current = false;
    bool operator==(const Answer&) const = default;
};

Answer AnswerOf(const TExplanationResult& result) {
    Answer answer;
    uint32_t record = 0;
    while (result.records.FindNext(record))
        answer.records.push_back(record);
    answer.count = result.count;
    for (const TExplanationHit& hit : result.rows) {
        answer.rows.emplace_back(hit.record, hit.key_word);
        answer.key_word_matches.push_back(hit.key_word_matches);
    }
    answer.current = result.current;
    return answer;
}

// Typed texts with Turkish letters, half words, several words, and a word no record holds.
const std::vector<std::string> kSearches
    = { "kitap", "KİTAP", "ışık", "IŞIK", "ış", "göz", "gözlük cam", "çiçek", "şeker tatlı", "bir",
          "bi", "değil", "â", "kâğıt", "ü", "yok yok", "ağaç", "Ağ", "ve bir" };

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class ExplanationFileTest : public GlossaryFixture {
protected:
    std::string file;

    void SetUp() override {
        GlossaryFixture::SetUp();
        file = directory->TableFileName(zolvek::kGlossaryTableName, kExplanationFileExtension);
        // Enough records that the common words are kept as bitmaps, the rare ones as lists.
        InsertAll({
            { "kitap", "Ciltli, basılı bir yapıt; okunur." },
            { "kitaplık", "Kitapların dizildiği bir raf; KİTAP dolabı." },
            { "ışık", "Aydınlık veren bir IŞIN; göz onunla görür." },
            { "Işıklı", "Işık veren, aydınlık." },
            { "gözlük", "Göz için cam; bir araç." },
            { "gözlükçü", "Gözlük satan kişi." },
            { "çiçek", "Bitkinin renkli bölümü; bir süs." },
            { "şeker", "Tatlı bir madde." },
            { "şekerci", "Şeker ve tatlı satan." },
            { "kâğıt", "Yazı için ince yaprak; bir kâğıt parçası." },
            { "ağaç", "Gövdeli bir bitki ve odun." },
            { "ağ", "İplikten örülmüş bir tuzak." },
            { "üzüm", "Asmanın meyvesi; bir tatlı yemiş." },
            { "öğretmen", "Ders veren kişi, değil mi." },
            { "İstanbul", "Büyük bir şehir ve liman." },
            { "ılık", "Ne sıcak ne soğuk; bir su." },
            { "bir", "Sayı." },
            { "ve", "Bağlaç." },
        });
    }

    TLexiconOptions Options() const {
        TLexiconOptions options;
        options.affix_file = "/nonexistent/tr_TR.aff"; // no stems needed here: quicker
        return options;
    }

    std::vector<Answer> Answers(TLexicon& lexicon) {
        std::vector<Answer> answers;
        for (const std::string& text : kSearches) {
            answers.push_back(AnswerOf(lexicon.SearchExplanations(Utf8ToCp1254(text), 5)));
            answers.push_back(AnswerOf(lexicon.SearchExplanations(Utf8ToCp1254(text), 0)));
        }
        return answers;
    }

    // A lexicon on the table, ready; whether it loaded its explanations from the file.
    std::unique_ptr<TLexicon> Start(bool& from_file) {
        auto lexicon = std::make_unique<TLexicon>(*directory, Options());
        lexicon->WaitUntilReady();
        from_file = lexicon->ExplanationsFromFile();
        return lexicon;
    }

    // Builds from the table and writes the file; the answers of that build.
    std::vector<Answer> BuildAndSave() {
        bool from_file = true;
        auto lexicon = Start(from_file);
        EXPECT_FALSE(from_file);
        EXPECT_TRUE(lexicon->WaitUntilSaved());
        return Answers(*lexicon);
    }
};

TEST_F(ExplanationFileTest, ALoadedIndexAnswersWhatABuildAnswers) {
    ASSERT_FALSE(std::filesystem::exists(file));
    std::vector<Answer> built = BuildAndSave();
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    // The searches find something, and a search with Turkish letters too.
    ASSERT_GT(built[0].count, 0u);
    ASSERT_GT(built[4].count, 0u);

    bool from_file = false;
    auto loaded = Start(from_file);
    EXPECT_TRUE(from_file);
    EXPECT_EQ(Answers(*loaded), built);
    EXPECT_FALSE(loaded->WaitUntilSaved()); // nothing to write
    EXPECT_FALSE(loaded->TableChangedElsewhere());

    // The window's own changes are taken in by the loaded index as by a built one.
    Insert("defter", "Yazı için kâğıtlar.");
    loaded->KeyWordChanged("defter");
    Change("şeker", "şeker", "Tuzlu değil.");
    loaded->KeyWordChanged(Utf8ToCp1254("şeker"));
    Delete("ağ");
    loaded->KeyWordChanged(Utf8ToCp1254("ağ"));
    EXPECT_FALSE(loaded->TableChangedElsewhere());
    TLexicon rebuilt(*directory, [&] {
        TLexiconOptions options = Options();
        options.keep_explanations_file = false;
        return options;
    }());
    rebuilt.WaitUntilReady();
    EXPECT_FALSE(rebuilt.ExplanationsFromFile());
    EXPECT_EQ(Answers(*loaded), Answers(rebuilt));
    EXPECT_TRUE(loaded->SearchExplanations("defter").current);

    // A change it is not told of, as after a build: the table changed elsewhere, the answer is
    // not current, and a rebuild (from the table: the file is stale) takes the change in.
    Insert("silgi", "Lastik bir araç.");
    EXPECT_TRUE(loaded->TableChangedElsewhere());
    EXPECT_FALSE(loaded->SearchExplanations("lastik").current);
    loaded->Rebuild();
    loaded->WaitUntilReady();
    EXPECT_FALSE(loaded->ExplanationsFromFile());
    EXPECT_FALSE(loaded->TableChangedElsewhere());
    TExplanationResult found = loaded->SearchExplanations("lastik");
    EXPECT_EQ(found.count, 1u);
    EXPECT_TRUE(found.current);
    EXPECT_TRUE(loaded->WaitUntilSaved());
}

// The index and its file image alone, over a larger random glossary of Turkish words: every
// search of a loaded image answers what the built index answers.
TEST(ExplanationFileImage, RoundTripsARandomGlossary) {
    const std::vector<std::string> words = { "kitap", "kitaplar", "ışık", "ılık", "İzmir", "göz",
        "gözlük", "çay", "çiçek", "şeker", "şiş", "ağ", "ağaç", "kâğıt", "âlim", "üzüm", "öğün",
        "bir", "ve", "değil", "su", "sular", "Işık", "KİTAP" };
    std::mt19937 random(24);
    TExplanationIndex built;
    built.BeginBuild();
    for (uint32_t record = 1; record <= 600; ++record) {
        if (record % 7 == 0)
            continue; // holes: deleted records
        std::string key = Utf8ToCp1254(words[random() % words.size()]) + std::to_string(record);
        std::string text;
        for (int n = int(random() % 12); n > 0; --n)
            text += Utf8ToCp1254(words[random() % words.size()]) + " ";
        built.AddRecord(record, key, text);
    }
    ASSERT_TRUE(built.EndBuild());
    TTableStamp stamp;
    stamp.change_count = 77;
    stamp.data_size = 123456;
    std::vector<uint8_t> image = built.FileImage(stamp);
    ASSERT_FALSE(image.empty());

    TExplanationIndex loaded;
    ASSERT_TRUE(loaded.LoadFileImage(image, stamp));
    EXPECT_EQ(loaded.RecordCount(), built.RecordCount());
    EXPECT_EQ(loaded.VocabularySize(), built.VocabularySize());
    for (const std::string& word : words) {
        for (const std::string& text : { word, word.substr(0, 2), word + " bir", "su " + word }) {
            SCOPED_TRACE(text);
            EXPECT_EQ(AnswerOf(loaded.Search(Utf8ToCp1254(text), 0)),
                AnswerOf(built.Search(Utf8ToCp1254(text), 0)));
            EXPECT_EQ(AnswerOf(loaded.Search(Utf8ToCp1254(text), 3)),
                AnswerOf(built.Search(Utf8ToCp1254(text), 3)));
        }
    }
    // Another stamp: refused. An index that changed since its build has no image.
    TTableStamp other = stamp;
    other.blob_size = 1;
    EXPECT_FALSE(loaded.LoadFileImage(image, other));
    EXPECT_EQ(loaded.Search("kitap").count, 0u);
    built.EraseRecord(1);
    EXPECT_TRUE(built.FileImage(stamp).empty());
    TTableStamp encrypted = stamp;
    encrypted.encrypted = true;
    ASSERT_TRUE(loaded.LoadFileImage(image, stamp));
    EXPECT_TRUE(loaded.FileImage(encrypted).empty());
    EXPECT_FALSE(loaded.LoadFileImage(image, encrypted));
}

// A table changed after the file was written, by a program that did not tell the lexicon, is
// not taken from the file: the index is built again, and the file written again for it.
TEST_F(ExplanationFileTest, AFileOfATableChangedSinceIsNotTrusted) {
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* found; // a search that finds the change
        const char* gone; // a search that the change makes find nothing
    };
    const std::vector<Case> cases = {
        { "an insert", [&] { Insert("defter", "Yazı için yapraklar."); }, "yapraklar", nullptr },
        // The record count stays as it was.
        { "an explanation rewritten", [&] { Change("şeker", "şeker", "Pancar özü."); }, "pancar",
            "madde" },
        { "a delete", [&] { Delete("ağ"); }, nullptr, "tuzak" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        BuildAndSave();
        const std::vector<uint8_t> before = ReadFileBytes(file);
        c.change();
        bool from_file = true;
        auto lexicon = Start(from_file);
        EXPECT_FALSE(from_file);
        if (c.found != nullptr) {
            EXPECT_EQ(lexicon->SearchExplanations(c.found).count, 1u);
        }
        if (c.gone != nullptr) {
            EXPECT_EQ(lexicon->SearchExplanations(c.gone).count, 0u);
        }
        EXPECT_TRUE(lexicon->WaitUntilSaved());
        EXPECT_NE(ReadFileBytes(file), before);
        auto again = Start(from_file);
        EXPECT_TRUE(from_file);
        EXPECT_EQ(Answers(*again), Answers(*lexicon));
    }
}

// The window takes a part in only when one of its services is asked for. A window that never
// asks (its user only looked words up) still leaves the file for the next start.
TEST_F(ExplanationFileTest, AWindowWhoseServicesAreNeverAskedForStillLeavesTheFile) {
    {
        TLexicon lexicon(*directory, Options());
        for (int wait = 0; wait < 600 && !std::filesystem::exists(file); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    bool from_file = false;
    auto later = Start(from_file);
    EXPECT_TRUE(from_file);
}

// Changes while the index is being built (by the window, reported, and by another program,
// not): whatever the timing, no file of an earlier state of the table is ever loaded later.
TEST_F(ExplanationFileTest, ChangesDuringABuildNeverLeaveAStaleFileTrusted) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const std::string word = "defter" + std::to_string(round);
        const std::string text = "yaprak" + std::to_string(round);
        {
            TLexicon lexicon(*directory, Options());
            Insert(word, text);
            if (round % 2 == 0)
                lexicon.KeyWordChanged(word);
            lexicon.WaitUntilReady();
            lexicon.WaitUntilSaved();
        }
        bool from_file = false;
        auto later = Start(from_file);
        EXPECT_EQ(later->SearchExplanations(text).count, 1u) << (from_file ? "loaded" : "built");
        // Each round's word, and "kâğıt", whose explanation holds "yaprak".
        EXPECT_EQ(later->SearchExplanations("yaprak").count, uint32_t(round + 2));
    }
}

// The regions of a file as its header gives them (the layout at the top of explanation_file.cpp).
struct Regions {
    uint32_t records, ranked, terms, key_terms, dense, terms_text, postings, keys_text;
    size_t records_at, by_rank_at, terms_at, key_terms_at, dense_at, terms_text_at, postings_at,
        keys_text_at, end;
};

Regions RegionsOf(const std::vector<uint8_t>& image) {
    Regions r {};
    const uint8_t* p = image.data() + 80;
    r.records = LoadU32(p);
    r.ranked = LoadU32(p + 4);
    r.terms = LoadU32(p + 8);
    r.key_terms = LoadU32(p + 12);
    r.dense = LoadU32(p + 16);
    r.terms_text = LoadU32(p + 20);
    r.postings = LoadU32(p + 24);
    r.keys_text = LoadU32(p + 28);
    const size_t words = (size_t(r.records) - 1 + 63) / 64;
    r.records_at = 128;
    r.by_rank_at = r.records_at + size_t(r.records) * 10;
    r.terms_at = r.by_rank_at + size_t(r.ranked) * 4;
    r.key_terms_at = r.terms_at + size_t(r.terms) * 14;
    r.dense_at = r.key_terms_at + size_t(r.key_terms) * 14;
    r.terms_text_at = r.dense_at + size_t(r.dense) * words * 8;
    r.postings_at = r.terms_text_at + r.terms_text;
    r.keys_text_at = r.postings_at + r.postings;
    r.end = r.keys_text_at + r.keys_text;
    return r;
}

void FixChecksum(std::vector<uint8_t>& image) {
    uLong crc = crc32(0, image.data() + 16, uInt(image.size() - 16));
    StoreU32(image.data() + 12, uint32_t(crc));
}

// The first term of a vocabulary region whose dense flag is `dense`.
size_t TermWith(const std::vector<uint8_t>& image, size_t at, uint32_t count, bool dense) {
    for (uint32_t i = 0; i < count; ++i) {
        if ((image[at + i * 14 + 13] == 1) == dense)
            return at + i * 14;
    }
    ADD_FAILURE() << "no such term";
    return at;
}

// Damaged files are refused, the index built from the table, and the file replaced by a good one.
TEST_F(ExplanationFileTest, ADamagedFileIsRefusedAndReplaced) {
    std::vector<Answer> built = BuildAndSave();
    const std::vector<uint8_t> good = ReadFileBytes(file);
    ASSERT_GE(good.size(), 128u);
    const Regions r = RegionsOf(good);
    ASSERT_EQ(r.end, good.size());
    ASSERT_GT(r.dense, 0u);
    ASSERT_GT(r.postings, 0u);
    ASSERT_GT(r.key_terms, 0u);
    ASSERT_GT(r.terms, 1u);

    using Image = std::vector<uint8_t>;
    struct Case {
        const char* name;
        std::function<void(Image&)> damage;
        bool fix_checksum; // the damage is consistent with the checksum
    };
    auto flip = [](size_t at) { return [at](Image& image) { image[at] ^= 0x20; }; };
    const size_t first_list = TermWith(good, r.terms_at, r.terms, false);
    const size_t first_dense = TermWith(good, r.terms_at, r.terms, true);
    const uint32_t first_ranked = LoadU32(good.data() + r.by_rank_at);
    const std::vector<Case> cases = {
        { "empty", [](Image& image) { image.clear(); }, false },
        { "cut inside the header", [](Image& image) { image.resize(100); }, false },
        { "one byte short", [](Image& image) { image.pop_back(); }, false },
        { "one byte more", [](Image& image) { image.push_back(0); }, true },
        { "magic", flip(0), false },
        { "version", [](Image& image) { StoreU32(image.data() + 8, 2); }, false },
        { "checksum", flip(12), false },
        { "stamp", flip(16), true },
        { "stamp's sizes", flip(56), true },
        { "reserved header bytes", flip(120), true },
        { "a count",
            [](Image& image) { StoreU32(image.data() + 88, LoadU32(image.data() + 88) + 1); },
            true },
        // A byte flipped in each region, the checksum left as it was.
        { "records", flip(r.records_at + 10), false },
        { "key-word order", flip(r.by_rank_at), false },
        { "words", flip(r.terms_at), false },
        { "key words' words", flip(r.key_terms_at + 1), false },
        { "bitmaps", flip(r.dense_at), false },
        { "words' letters", flip(r.terms_text_at), false },
        { "lists", flip(r.postings_at), false },
        { "key words' letters", flip(r.keys_text_at), false },
        { "last byte", flip(good.size() - 1), false },
        // Inconsistent content under a valid checksum: offsets and counts pointing outside.
        { "a word's letters outside",
            [&](Image& image) { StoreU32(image.data() + r.terms_at, r.terms_text); }, true },
        { "a key words' word outside",
            [&](Image& image) { StoreU32(image.data() + r.key_terms_at, 0xFFFFFFF0u); }, true },
        { "a list outside",
            [&](Image& image) { StoreU32(image.data() + first_list + 4, r.postings + 3); }, true },
        { "a list longer than it is",
            [&](Image& image) {
                StoreU32(image.data() + first_list + 8, LoadU32(image.data() + first_list + 8) + 1);
            },
            true },
        { "a bitmap outside",
            [&](Image& image) { StoreU32(image.data() + first_dense + 4, r.dense); }, true },
        { "a bitmap's count",
            [&](Image& image) {
                StoreU32(
                    image.data() + first_dense + 8, LoadU32(image.data() + first_dense + 8) - 1);
            },
            true },
        { "a record number outside",
            [&](Image& image) { StoreU32(image.data() + r.by_rank_at, r.records); }, true },
        { "a rank",
            [&](Image& image) {
                uint8_t* rank = image.data() + r.records_at + size_t(first_ranked) * 10 + 6;
                StoreU32(rank, LoadU32(rank) + 2);
            },
            true },
        { "record 0 live", [&](Image& image) { image[r.records_at + 5] = 1; }, true },
        { "a live flag", [&](Image& image) { image[r.records_at + 10 + 5] = 2; }, true },
        { "a key word outside",
            [&](Image& image) { StoreU32(image.data() + r.records_at + 10, r.keys_text); }, true },
        { "words out of order",
            [&](Image& image) {
                std::swap_ranges(image.begin() + ptrdiff_t(r.terms_at),
                    image.begin() + ptrdiff_t(r.terms_at + 14),
                    image.begin() + ptrdiff_t(r.terms_at + 14));
            },
            true },
        { "a word of no letters", [&](Image& image) { image[r.terms_at + 12] = 0; }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image damaged = good;
        c.damage(damaged);
        if (c.fix_checksum && damaged.size() > 16)
            FixChecksum(damaged);
        ASSERT_NE(damaged, good);
        WriteBytes(file, damaged);
        bool from_file = true;
        auto lexicon = Start(from_file);
        EXPECT_FALSE(from_file);
        EXPECT_EQ(Answers(*lexicon), built);
        EXPECT_TRUE(lexicon->WaitUntilSaved());
        EXPECT_EQ(ReadFileBytes(file), good);
    }
}

// An encrypted table's explanations are never written beside it in plain text, and a file found
// there is not loaded.
TEST_F(ExplanationFileTest, AnEncryptedTableNeverHasTheFile) {
    zolvek::TableDefinition definition = zolvek::GlossaryDefinition();
    definition.Encrypted = true;
    definition.Password = "gizli anahtar";
    CreateTable("gizli", definition);
    session->AddPassword("gizli anahtar");
    {
        zolvek::TDataCursor cursor(*directory, "gizli");
        cursor.OpenTable();
        std::vector<uint8_t> record(cursor.RecordSize());
        cursor.InitNewRecord(record.data());
        const std::string word = "kalem";
        cursor.WriteFieldValue(zolvek::kGlossaryWord, record.data(),
            reinterpret_cast<const uint8_t*>(word.data()), word.size());
        cursor.InsertRecord(record.data());
    }
    TLexiconOptions options = Options();
    options.table_name = "gizli";
    options.passwords = { "gizli anahtar" };
    const std::string secret = directory->TableFileName("gizli", kExplanationFileExtension);
    {
        TLexicon lexicon(*directory, options);
        lexicon.WaitUntilReady();
        EXPECT_EQ(lexicon.SearchExplanations("kalem").count, 1u);
        EXPECT_FALSE(lexicon.WaitUntilSaved());
        EXPECT_FALSE(std::filesystem::exists(secret));
    }
    // A file beside it that would pass for the table's as it stands: still not loaded.
    TGlossaryKeys keys(*directory, "gizli");
    TTableStamp stamp = keys.Stamp();
    ASSERT_TRUE(stamp.encrypted);
    stamp.encrypted = false;
    TExplanationIndex planted;
    planted.BeginBuild();
    planted.AddRecord(1, "kalem", "sahte");
    ASSERT_TRUE(planted.EndBuild());
    WriteBytes(secret, planted.FileImage(stamp));
    TLexicon lexicon(*directory, options);
    lexicon.WaitUntilReady();
    EXPECT_FALSE(lexicon.ExplanationsFromFile());
    EXPECT_EQ(lexicon.SearchExplanations("sahte").count, 0u);
    EXPECT_FALSE(lexicon.WaitUntilSaved());
}

// A symbolic link under the file's name is neither followed to read nor written through; the
// file gets the permissions of the data file.
TEST_F(ExplanationFileTest, ASymbolicLinkIsNotWrittenThrough) {
    BuildAndSave();
    const std::string elsewhere = file + ".elsewhere";
    std::filesystem::rename(file, elsewhere);
    const std::vector<uint8_t> kept = ReadFileBytes(elsewhere);
    std::filesystem::create_symlink(elsewhere, file);
    bool from_file = true;
    auto lexicon = Start(from_file);
    EXPECT_FALSE(from_file);
    EXPECT_FALSE(lexicon->WaitUntilSaved());
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(ReadFileBytes(elsewhere), kept);

    // A dangling link: nothing is made where it points.
    std::filesystem::remove(file);
    const std::string nowhere = file + ".nowhere";
    std::filesystem::create_symlink(nowhere, file);
    lexicon = Start(from_file);
    EXPECT_FALSE(lexicon->WaitUntilSaved());
    EXPECT_FALSE(std::filesystem::exists(nowhere));

    std::filesystem::remove(file);
    const std::string data
        = directory->TableFileName(zolvek::kGlossaryTableName, ".dat"); // the data file
    ASSERT_TRUE(std::filesystem::exists(data));
    ASSERT_EQ(::chmod(data.c_str(), 0640), 0);
    lexicon = Start(from_file);
    EXPECT_TRUE(lexicon->WaitUntilSaved());
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // No temporary file is left behind.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        entries += entry.path().string().find(".tmp") != std::string::npos ? 1 : 0;
    EXPECT_EQ(entries, 0u);
}

} // namespace
} // namespace zendo::lexicon::testing

namespace zendo::lexicon::testing {
namespace {

// A file that cannot be written (a folder the program may not write, a full disk, a sync that
// fails) is skipped without a word: the index answers, no temporary file stays behind, and the
// file already there stays as it was (stale, so never loaded).
TEST_F(ExplanationFileTest, AFileThatCannotBeWrittenIsSkipped) {
    BuildAndSave();
    const std::vector<uint8_t> old = ReadFileBytes(file);
    Insert("defter", "Yazı için yapraklar.");
    using zolvek::TOSCall;
    using zolvek::testing::TFaultyOSLayer;
    struct Case {
        const char* name;
        TOSCall call;
        int error;
    };
    const std::vector<Case> cases = { { "a read-only folder", TOSCall::Open, EROFS },
        { "a full disk", TOSCall::Write, ENOSPC }, { "a failing sync", TOSCall::Sync, EIO } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zolvek::testing::TFaultScope faults;
        faults->Arm({ c.call, 1, c.error, TFaultyOSLayer::TAction::FailFromThenOn, ".tmp" });
        bool from_file = true;
        auto lexicon = Start(from_file);
        EXPECT_FALSE(from_file);
        EXPECT_EQ(lexicon->SearchExplanations("yapraklar").count, 1u);
        EXPECT_FALSE(lexicon->WaitUntilSaved());
        EXPECT_TRUE(faults->Fired());
        EXPECT_EQ(ReadFileBytes(file), old);
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
        }
    }
}

// Several windows (here two processes) write the file while another reads it: each read meets
// one whole file, the old one or the new one.
TEST(ExplanationFileWrite, AReaderMeetsOneWholeFileWhileOthersWrite) {
    zolvek::testing::ScratchDir dir;
    const std::string path = (std::filesystem::path(dir.Path()) / "datalar.aix").string();
    const std::string model = (std::filesystem::path(dir.Path()) / "datalar.dat").string();
    WriteBytes(model, { 1 });
    const std::vector<uint8_t> small(200000, 'a');
    const std::vector<uint8_t> large(600000, 'b');
    ASSERT_TRUE(WriteExplanationFile(path, small, model));
    auto write_often = [&](bool first) {
        bool all = true;
        for (int i = 0; i < 150; ++i)
            all = WriteExplanationFile(path, (i % 2 == 0) == first ? small : large, model) && all;
        return all;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(write_often(true) ? 0 : 1);
    std::future<bool> writer = std::async(std::launch::async, write_often, false);
    size_t reads = 0;
    int status = 0;
    bool child_done = false;
    while (!child_done || reads < 50) {
        if (!child_done) {
            const pid_t done = waitpid(child, &status, WNOHANG);
            ASSERT_GE(done, 0);
            child_done = done == child;
        }
        std::optional<std::vector<uint8_t>> read = ReadExplanationFile(path);
        ASSERT_TRUE(read.has_value());
        ASSERT_TRUE(*read == small || *read == large) << read->size() << " bytes";
        ++reads;
    }
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// A window killed while it wrote leaves its new file under a name of its own: the next writer
// removes it when the process that made it no longer runs, and nothing else.
TEST(ExplanationFileWrite, TheNewFilesOfKilledWritersAreRemoved) {
    zolvek::testing::ScratchDir dir;
    const std::filesystem::path folder(dir.Path());
    const std::string path = (folder / "datalar.aix").string();
    const std::string model = (folder / "datalar.dat").string();
    WriteBytes(model, { 1 });
    // A process that has ended (and been waited for): its number names no process now.
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(ended, &status, 0), ended);
    const std::string killed = "datalar.aix." + std::to_string(ended) + "-0.tmp";
    const std::vector<std::string> kept = {
        "datalar.aix." + std::to_string(getpid()) + "-7.tmp", // this process, writing
        "datalar.aix.1-0.tmp", // a process that runs
        "other.aix." + std::to_string(ended) + "-0.tmp", // another table's
        "datalar.aix." + std::to_string(ended) + ".tmp", // not a name the writer makes
        "datalar.aix.x" + std::to_string(ended) + "-0.tmp",
        "datalar.aix.tmp",
    };
    WriteBytes((folder / killed).string(), std::vector<uint8_t>(1000, 'k'));
    for (const std::string& name : kept)
        WriteBytes((folder / name).string(), { 2 });
    ASSERT_TRUE(WriteExplanationFile(path, std::vector<uint8_t>(100, 'a'), model));
    EXPECT_FALSE(std::filesystem::exists(folder / killed));
    for (const std::string& name : kept)
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_EQ(ReadExplanationFile(path), std::vector<uint8_t>(100, 'a'));
}

} // namespace
} // namespace zendo::lexicon::testing
