// The search inside explanations: TExplanationIndex, an in-memory inverted index of the words of
// every record's key word and explanation, built by one scan of the glossary through the engine
// and kept current record by record. A search answers the records that hold every typed word
// as a bitmap of record numbers (for a filter of the glossary cursor) and their first rows,
// ranked: key words that hold more of the typed words first, then in key-word order.
//
// Words: maximal runs of 1254 letters and digits (see turkish_text.h), compared after the
// Turkish fold. A typed word matches every word of the record that begins with it ("kitap"
// matches "kitapları"): Turkish adds its endings, and the last word is often half typed. A
// record matches when each typed word occurs in its explanation or in its key word.
//
// Storage: the vocabulary sorted, each word with its record numbers either delta-coded as
// varints or, for a word that at least one record in eight holds, as a bitmap (which is then no
// larger), at eight bytes a word besides its letters and its list; the changes since the build
// in small side tables (records whose indexed words are stale, and the words of their present
// versions), which a rebuild folds in.
// Cost of a search: the union of the posting lists of the words each typed word begins (whole
// bitmap words for the common ones), an intersection and a bit count; the first rows come from
// the records whose key word holds a typed word and, when those are too few, from a walk in
// key-word order that stops at the last row asked for. No list of all matching records is made.
// Thread-safety: none; built on any thread (BeginBuild .. EndBuild), then used by one thread at a
// time.
#pragma once

#include <atomic>

#include "db/base/records_bitmap.h"
#include "db/cursor/cursor_filters.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zendo::lexicon {

struct TTableStamp;

struct TExplanationHit {
    uint32_t record = 0;
    std::string key_word;
    uint32_t key_word_matches = 0; // how many of the typed words the key word holds
};

struct TExplanationResult {
    std::vector<std::string> words; // the typed words, folded; none: nothing is searched
    zolvek::TRecordsBitmap records; // every matching record number
    uint32_t count = 0;
    std::vector<TExplanationHit> rows; // the first rows, ranked
    // The index had taken in every change of the table when it answered (set by TLexicon): the
    // records are then exactly those that hold the words now, and need not be read again.
    bool current = false;
};

// A record-callback filter for a cursor on the glossary that accepts exactly these records (a
// search result's `records`): the window's grid can show the answer in any of its sort orders.
// The cursor evaluates it by reading these records once (their candidates).
zolvek::TFilterDefinition RecordsFilter(const zolvek::TRecordsBitmap& records);

class TExplanationIndex {
public:
    // Building: records in key-word order (ScanGlossary's order: their rank), each once.
    void BeginBuild();
    void AddRecord(uint32_t record, std::string_view key_word, std::string_view explanation);
    // Sorts and packs what was added. With `cancel` set meanwhile it stops within a moment and
    // returns false, leaving an index that answers nothing (built again or thrown away).
    bool EndBuild(const std::atomic<bool>* cancel = nullptr);

    // A record that was added or changed (its present key word and explanation), or deleted.
    // `locale_id` orders a new key word among the others.
    void UpdateRecord(uint32_t record, std::string_view key_word, std::string_view explanation,
        uint32_t locale_id);
    void EraseRecord(uint32_t record);
    // The records the index holds with this key word (folded comparison).
    std::vector<uint32_t> RecordsWithKeyWord(std::string_view key_word) const;

    // The records that hold every word of `text`, with the first `row_limit` rows ranked
    // (0: all of them).
    TExplanationResult Search(std::string_view text, size_t row_limit = 20) const;

    // The index as built, as the image of its file beside the table (explanation_file.cpp), with
    // the table's stamp at the build; empty when it changed since the build (UpdateRecord,
    // EraseRecord) or the table is encrypted.
    std::vector<uint8_t> FileImage(const TTableStamp& stamp) const;
    // Takes the index from a file's image when the image is whole and consistent and holds
    // `stamp`; otherwise false, and the index answers nothing.
    bool LoadFileImage(std::span<const uint8_t> image, const TTableStamp& stamp);

    size_t RecordCount() const { return live_records_; }
    size_t VocabularySize() const { return text_words_.Size(); }
    size_t MemoryBytes() const;

private:
    // The words of the texts or of the key words, sorted, and where each word's records are.
    struct TVocabulary {
        // The words of the texts: where each word's letters begin in terms_text_, and one past
        // the last word's (a word's letters end where the next word's begin). The words of the
        // key words: the number of the text word with the same letters (every word of a key word
        // is a word of its record's text), one entry a word.
        std::vector<uint32_t> word;
        // Where each word's delta-coded record numbers begin in postings_, and one past the last
        // word's: a list ends where the next one begins. A word with a bitmap has an empty list.
        std::vector<uint32_t> list;
        // The words with a bitmap, ascending, each with its bitmap's number in dense_.
        std::vector<std::pair<uint32_t, uint32_t>> dense;

        size_t Size() const { return list.empty() ? 0 : list.size() - 1; }
        // The bitmap of a word whose list is empty.
        uint32_t DenseOf(uint32_t term) const;
        size_t MemoryBytes() const;
    };
    struct TRecordInfo {
        uint32_t key_offset = 0; // in keys_text_
        uint8_t key_length = 0;
        bool live = false;
        uint32_t rank = 0; // key-word order: 2 * position at the build; odd between
    };

    std::string_view TextWord(uint32_t term) const {
        return std::string_view(terms_text_)
            .substr(text_words_.word[term], text_words_.word[term + 1] - text_words_.word[term]);
    }
    std::string_view TermText(const TVocabulary& vocabulary, uint32_t term) const {
        return TextWord(&vocabulary == &key_words_ ? key_words_.word[term] : term);
    }
    std::string_view KeyWord(uint32_t record) const;
    TRecordInfo& Info(uint32_t record);
    void SetKeyWord(uint32_t record, std::string_view key_word);
    // Record numbers of the base terms beginning with `prefix` (key-word terms when
    // `key_words`), then the changed records' words, into `bitmap`.
    void Collect(const std::string& prefix, bool key_words, zolvek::TRecordsBitmap& bitmap) const;
    uint32_t RankOf(std::string_view key_word, uint32_t locale_id) const;
    // Appends to `rows` up to `wanted` records of `records` in key-word order (rank, then record
    // number), stopping there.
    void FirstInKeyWordOrder(
        const zolvek::TRecordsBitmap& records, size_t wanted, std::vector<uint32_t>& rows) const;
    void RemoveChanged(uint32_t record);
    bool DecodeFileImage(std::span<const uint8_t> image, const TTableStamp& stamp);

    // The built index: terms sorted; text words and key-word words separately.
    std::string terms_text_;
    TVocabulary text_words_;
    TVocabulary key_words_;
    std::vector<uint8_t> postings_;
    std::vector<zolvek::TRecordsBitmap> dense_;

    std::string keys_text_;
    std::vector<TRecordInfo> records_; // by record number
    std::vector<uint32_t> by_rank_; // record numbers in key-word order at the build
    size_t live_records_ = 0;

    // Changes since the build.
    zolvek::TRecordsBitmap stale_; // base postings of these records no longer hold
    std::unordered_map<uint32_t, std::vector<std::string>> changed_words_; // record -> words
    std::unordered_map<uint32_t, std::vector<std::string>> changed_key_words_;

    // Building only: each word's number, and the (word, record) pairs of the words of the
    // texts and of the key words, each pair once.
    struct TBuildingPair {
        uint32_t term;
        uint32_t record;
    };
    // The words met so far, numbered as met: their letters one after the other, and an open
    // addressing table of their numbers (plus one; 0 is free) beside their hashes (the high
    // half), at most half full. 21 million words go through it at 371,000 explanations: a node
    // per word and a std::string key made std::unordered_map the larger part of the build.
    // The common words come again and again: a small table of the words met lately, by hash,
    // answers most of them before the large one is asked.
    // A word of the record being added: its first `length` bytes (at most 255) in folded_.
    struct TCutWord {
        uint32_t start;
        uint32_t length;
        uint32_t hash;
        bool key_word; // a word of the key word
    };
    uint32_t TermNumber(const TCutWord& cut);
    uint32_t FindOrAddTerm(std::string_view word, uint32_t hash);
    // Folds the record's texts into folded_ and lists their words in cut_spans_, their slots
    // in the large table fetched.
    void CutWords(std::string_view key_word, std::string_view explanation);
    struct TRecentWord {
        static constexpr size_t kMaxLength = 23;
        uint32_t hash = 0;
        uint32_t id = 0;
        uint8_t length = 0; // 0: empty
        char text[kMaxLength] = {};
    };
    static constexpr size_t kRecentWords = 1024; // a power of two
    std::vector<TRecentWord> recent_words_;
    std::string building_text_;
    std::vector<uint32_t> building_starts_; // word number -> where its letters begin; one more
    std::vector<uint64_t> building_slots_; // hash << 32 | word number + 1; 0 is free
    std::vector<uint32_t> last_text_record_; // by word number: the last record that added it
    std::vector<uint32_t> last_key_record_;
    std::vector<TBuildingPair> text_pairs_;
    std::vector<TBuildingPair> key_pairs_;
    // The record being added: its texts folded (0 between words), a bit per byte that is a
    // word's, and its words.
    std::string folded_;
    std::vector<uint64_t> word_bits_;
    std::vector<uint32_t> word_edges_; // where its words begin, then where they end
    std::vector<TCutWord> cut_spans_;
};

} // namespace zendo::lexicon
