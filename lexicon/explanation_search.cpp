/*
 * Builds and searches an in-memory index of the folded words of each record's key word and
 * explanation. A build is BeginBuild, then AddRecord per record, then EndBuild: AddRecord numbers
 * each cut word through a hash table and notes one word-record pair per record, and EndBuild sorts
 * the words and packs each word's records as delta varints or as a bitmap. UpdateRecord and
 * EraseRecord later mark records stale and keep their present words aside, and Collect lays these
 * over the packed postings. Search intersects the prefix matches of the typed words and ranks the
 * rows by key-word matches, then by key-word order.
 */
#include "lexicon/explanation_search.h"

#include "db/base/bytes.h"
#include "db/base/locale.h"
#include "lexicon/build_cancel.h"
#include "lexicon/turkish_text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace zendo::lexicon {

namespace {

// Longer words are cut to this many bytes, both when indexed and when typed, so two words that
// share their first 255 bytes are one word. It is also the most that a uint8_t length can hold.
constexpr size_t kMaxWordLength = 255;

// Seven bits per byte, low bits first, with the high bit set on every byte but the last. For
// example, 300 becomes 0xAC 0x02. Collect decodes these bytes.
void AppendVarint(std::vector<uint8_t>& out, uint32_t value) {
    while (value >= 0x80) {
        out.push_back(uint8_t(value | 0x80));
        value >>= 7;
    }
    out.push_back(uint8_t(value));
}

// The distinct folded words of a text, each cut to kMaxWordLength bytes.
template <typename Visit>
void ForEachFoldedWord(std::string_view text, std::string& word, Visit&& visit) {
    // The same `word` buffer is reused for every word, so `visit` must copy what it keeps.
    ForEachWord(text, [&](size_t start, size_t length) {
        word.assign(text.substr(start, std::min(length, kMaxWordLength)));
        for (char& c : word)
            c = FoldChar(c);
        visit(word);
    });
}

// Words from both texts go into one list, which is then sorted and rid of duplicates. So a word
// that appears twice after folding, or in both texts, is listed once.
std::vector<std::string> DistinctWords(std::string_view first, std::string_view second = {}) {
    std::vector<std::string> words;
    std::string word;
    auto add = [&](const std::string& w) { words.push_back(w); };
    ForEachFoldedWord(first, word, add);
    ForEachFoldedWord(second, word, add);
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// Each byte's fold when it is a word character; 0 when it separates words (no letter folds to
// 0).
const std::array<uint8_t, 256>& FoldedWordBytes() {
    // Merges the word-character table and the fold table into one table, so CutWords needs a
    // single lookup per byte. The function-local static is built once, on first use.
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> bytes {};
        for (size_t c = 0; c < 256; ++c)
            bytes[c] = WordCharTable()[c] ? uint8_t(FoldTable()[c]) : 0;
        return bytes;
    }();
    return table;
}

// An empty prefix matches every text.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// The bitmap is copied into shared storage that the callback and `candidates` both hold. The
// filter therefore stays valid after the caller's bitmap is gone.
zolvek::TFilterDefinition RecordsFilter(const zolvek::TRecordsBitmap& records) {
    auto accepted = std::make_shared<zolvek::TRecordsBitmap>();
    accepted->Assign(records);
    zolvek::TFilterDefinition definition;
    definition.callback = [accepted](void*, size_t, const uint8_t*, uint32_t record_number) {
        return accepted->GetBit(record_number);
    };
    definition.candidates = accepted;
    return definition;
}

// Assigning a default object also drops the stale marks and the changed-word maps from any earlier
// build.
void TExplanationIndex::BeginBuild() {
    *this = TExplanationIndex();
}

// The cache is direct-mapped on the low bits of the hash, so kRecentWords must be a power of two.
// A hit needs an equal hash, length and bytes. Only words up to TRecentWord::kMaxLength are
// cached; longer words go to FindOrAddTerm every time.
uint32_t TExplanationIndex::TermNumber(const TCutWord& cut) {
    // This view points into folded_, so it is valid only until the next CutWords.
    const std::string_view word(folded_.data() + cut.start, cut.length);
    TRecentWord& recent = recent_words_[cut.hash & (kRecentWords - 1)];
    if (recent.hash == cut.hash && recent.length == word.size()
        && std::memcmp(recent.text, word.data(), word.size()) == 0)
        return recent.id;
    const uint32_t id = FindOrAddTerm(word, cut.hash);
    if (word.size() <= TRecentWord::kMaxLength) {
        recent.hash = cut.hash;
        recent.id = id;
        recent.length = uint8_t(word.size());
        std::memcpy(recent.text, word.data(), word.size());
    }
    return id;
}

// Open addressing with linear probing over a power-of-two table. Each slot packs the hash into its
// high 32 bits and the word number plus one into its low bits, so 0 marks an empty slot. The
// letters are compared only when the hash matches.
uint32_t TExplanationIndex::FindOrAddTerm(std::string_view word, uint32_t hash) {
    size_t mask = building_slots_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint64_t taken = building_slots_[slot];
        if (taken == 0)
            break;
        if (uint32_t(taken >> 32) != hash)
            continue;
        const uint32_t id = uint32_t(taken) - 1;
        if (std::string_view(building_text_)
                .substr(building_starts_[id], building_starts_[id + 1] - building_starts_[id])
            == word)
            return id;
    }
    // building_starts_ begins as {0}, so its size minus one is the number of words so far. The new
    // word's last-record entries are 0, and AddRecord never indexes record 0, so 0 means no record
    // yet.
    const uint32_t id = uint32_t(building_starts_.size() - 1);
    building_text_.append(word);
    building_starts_.push_back(uint32_t(building_text_.size()));
    last_text_record_.push_back(0);
    last_key_record_.push_back(0);
    const uint64_t entry = (uint64_t(hash) << 32) | (id + 1);
    // The table is kept at most half full. With 65536 slots it takes 32768 words; the 32769th word
    // doubles it.
    if (size_t(id + 1) * 2 <= building_slots_.size()) {
        // Only the new word needs a slot.
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            if (building_slots_[slot] == 0) {
                building_slots_[slot] = entry;
                return id;
            }
        }
    }
    // After the swap, building_slots_ is the zeroed table of twice the size and `old` holds the
    // previous entries. The new entry is appended to `old` so that it is placed along with them.
    std::vector<uint64_t> old(building_slots_.size() * 2, 0);
    old.swap(building_slots_);
    old.push_back(entry);
    mask = building_slots_.size() - 1;
    for (uint64_t taken : old) {
        if (taken == 0)
            continue;
        size_t slot = (taken >> 32) & mask;
        while (building_slots_[slot] != 0)
            slot = (slot + 1) & mask;
        building_slots_[slot] = taken;
    }
    return id;
}

// Words never span the two texts, because the byte between them folds to 0. Record-level dedup and
// the key-word flag rely on the spans this produces.
void TExplanationIndex::CutWords(std::string_view key_word, std::string_view explanation) {
    // The two texts are folded into one buffer, a blank between them, with a bit for each
    // byte that belongs to a word; the words are then found sixty-four bytes at a time from
    // those bits. A byte at a time, the end of every word was a branch taken the wrong way.
    const size_t size = key_word.size() + 1 + explanation.size();
    const size_t blocks = (size + 63) / 64;
    // The buffer only grows, so one allocation serves all later records. The 8 spare bytes let an
    // 8-byte load start at any word byte without reading past the buffer.
    if (folded_.size() < blocks * 64 + 8)
        folded_.resize(blocks * 64 + 8);
    word_bits_.resize(blocks);
    const std::array<uint8_t, 256>& letters = FoldedWordBytes();
    uint8_t* const folded = reinterpret_cast<uint8_t*>(folded_.data());
    auto fold = [&](std::string_view text, size_t at) {
        for (char c : text)
            folded[at++] = letters[uint8_t(c)];
    };
    fold(key_word, 0);
    folded[key_word.size()] = 0;
    fold(explanation, key_word.size() + 1);
    // The tail of the last block is zeroed so that it reads as separators and sets no bits.
    std::fill(folded + size, folded + blocks * 64 + 8, 0);
    for (size_t block = 0; block < blocks; ++block) {
        uint64_t bits = 0;
        for (unsigned eighth = 0; eighth < 8; ++eighth) {
            // The high bit of each byte that is not 0, then those eight bits in a row.
            const uint64_t eight = zolvek::LoadU64(folded + block * 64 + eighth * 8);
            const uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
            // For each byte, adding 0x7f to its low seven bits sets the high bit when any of them
            // is set, and the OR adds bytes whose own high bit is set. For example, 0x00 gives no
            // bit, while 0x41 and 0x80 both do. The multiply then moves byte i's bit to position
            // 56+i, with every product on a distinct bit so nothing carries. As the edge search
            // below reads it, bit i of the block mask stands for the byte at block*64+i.
            const uint64_t nonzero = (((eight & low7) + low7) | eight) & ~low7;
            bits |= (((nonzero >> 7) * 0x0102040810204080ull) >> 56) << (eighth * 8);
        }
        word_bits_[block] = bits;
    }

    const size_t slot_mask = building_slots_.size() - 1;
    auto add_word = [&](size_t start, size_t end) {
        // `end` is the word's true end, while the hash and the stored length use the capped
        // length. A word counts as a key-word word only when it ends within the key word; the
        // separator makes straddling impossible.
        const size_t length = std::min(end - start, kMaxWordLength);
        // Eight folded letters at a time; the bytes past the word are masked off.
        uint64_t hash = 0x9e3779b97f4a7c15ull ^ length;
        for (size_t at = 0; at < length; at += 8) {
            uint64_t eight = zolvek::LoadU64(folded + start + at);
            if (length - at < 8)
                eight &= (uint64_t(1) << (8 * (length - at))) - 1;
            hash = (hash ^ eight) * 0xbf58476d1ce4e5b9ull;
            hash ^= hash >> 31;
        }
        // The 64 bits are folded to 32 for FindOrAddTerm and the recent-word cache.
        const uint32_t short_hash = uint32_t(hash >> 32) ^ uint32_t(hash);
        // The large table's slot is fetched now, while the rest of the record is cut.
        __builtin_prefetch(&building_slots_[short_hash & slot_mask]);
        cut_spans_.push_back(
            { uint32_t(start), uint32_t(length), short_hash, end <= key_word.size() });
    };
    // Where words begin and end (one past their last byte), from the bits: one loop round a
    // word, with no branch that depends on the letters.
    word_edges_.resize(2 * (blocks * 32 + 1));
    // A word and its separator take at least two bytes, so a block holds at most 32 word starts.
    // Each array gets blocks*32+1 entries: starts first, ends after them.
    uint32_t* const begins = word_edges_.data();
    uint32_t* const ends = begins + blocks * 32 + 1;
    size_t begun = 0;
    size_t ended = 0;
    uint64_t before = 0; // the last bit of the block before
    for (size_t block = 0; block < blocks; ++block) {
        const uint64_t bits = word_bits_[block];
        const uint64_t after = block + 1 < blocks ? word_bits_[block + 1] & 1 : 0;
        // A start is a set bit whose previous bit is clear, and `before` carries the previous
        // block's top bit into bit 0. An end is a set bit whose next bit is clear, and `after`
        // carries the next block's bit 0 into bit 63. For example, bits 0110 give a start at 1 and
        // an end at 3. Starts and ends come out in order, so the k-th start pairs with the k-th
        // end, even for a word that crosses blocks.
        uint64_t first = bits & ~((bits << 1) | before);
        uint64_t last = bits & ~((bits >> 1) | (after << 63));
        before = bits >> 63;
        const uint32_t base = uint32_t(block * 64);
        for (; first != 0; first &= first - 1)
            begins[begun++] = base + uint32_t(std::countr_zero(first));
        for (; last != 0; last &= last - 1)
            ends[ended++] = base + uint32_t(std::countr_zero(last)) + 1;
    }
    for (size_t word = 0; word < begun; ++word)
        add_word(begins[word], ends[word]);
}

// Grows the table so that any record number is valid; new entries are default, not live, with rank
// 0.
TExplanationIndex::TRecordInfo& TExplanationIndex::Info(uint32_t record) {
    if (record >= records_.size())
        records_.resize(size_t(record) + 1);
    return records_[record];
}

std::string_view TExplanationIndex::KeyWord(uint32_t record) const {
    if (record >= records_.size())
        return {};
    const TRecordInfo& info = records_[record];
    // The record's key word as last set, never longer than 255 bytes.
    return std::string_view(keys_text_).substr(info.key_offset, info.key_length);
}

void TExplanationIndex::SetKeyWord(uint32_t record, std::string_view key_word) {
    // The text is appended each time and the record's entry points at the new copy.
    key_word = key_word.substr(0, 255);
    TRecordInfo& info = Info(record);
    info.key_offset = uint32_t(keys_text_.size());
    info.key_length = uint8_t(key_word.size());
    keys_text_.append(key_word);
}

// Record 0 is skipped because 0 stands for no record in the last-record arrays. Build records get
// even ranks 2, 4, 6, … in call order. RankOf binary-searches by_rank_ by key word, so records
// should be added in key-word order.
void TExplanationIndex::AddRecord(
    uint32_t record, std::string_view key_word, std::string_view explanation) {
    if (record == 0)
        return;
    SetKeyWord(record, key_word);
    TRecordInfo& info = Info(record);
    if (!info.live)
        ++live_records_;
    info.live = true;
    by_rank_.push_back(record);
    info.rank = uint32_t(2 * by_rank_.size());
    // Fold the texts and cut them into words, then note each word's number (a word met for
    // the first time gets the next) with the record, once per record: the postings are sorted
    // out at the end, in one pass over these pairs.
    if (building_slots_.empty()) {
        building_starts_.assign(1, 0);
        building_slots_.assign(1 << 16, 0);
        recent_words_.assign(kRecentWords, TRecentWord {});
    }
    cut_spans_.clear();
    CutWords(key_word, explanation);
    for (const TCutWord& cut : cut_spans_) {
        const uint32_t id = TermNumber(cut);
        // A word seen again in the same record adds no second pair, since a record is added once
        // per build.
        if (last_text_record_[id] != record) {
            last_text_record_[id] = record;
            text_pairs_.push_back({ id, record });
        }
        if (cut.key_word && last_key_record_[id] != record) {
            last_key_record_[id] = record;
            key_pairs_.push_back({ id, record });
        }
    }
}

// Returns false when cancelled, in which case the searchable parts are emptied. The build buffers
// are freed either way. Record 0 is never used, so the record count is the table size minus one.
bool TExplanationIndex::EndBuild(const std::atomic<bool>* cancel) {
    // The sorts and the packing of a large glossary take seconds: a window that closes
    // meanwhile is not kept waiting for them.
    TBuildCancel check(cancel);
    const uint32_t slots = uint32_t(records_.empty() ? 0 : records_.size() - 1);
    const uint32_t term_count
        = uint32_t(building_starts_.empty() ? 0 : building_starts_.size() - 1);
    bool finished = true;
    try {
        std::vector<std::string_view> text_of(term_count);
        for (uint32_t id = 0; id < term_count; ++id)
            text_of[id] = std::string_view(building_text_)
                              .substr(building_starts_[id],
                                  building_starts_[id + 1] - building_starts_[id]);
        std::vector<uint32_t> order(term_count);
        for (uint32_t id = 0; id < term_count; ++id)
            order[id] = id;
        // The words are sorted by their folded bytes, which Collect's prefix search needs.
        // Checking inside the comparator lets a cancel cut the sort short by throwing.
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            check.Check();
            return text_of[a] < text_of[b];
        });
        // Each word's number among the text words, for the key words' words that share it.
        std::vector<uint32_t> text_word_of(term_count, 0);
        auto encode
            = [&](std::vector<TBuildingPair>& pairs, TVocabulary& vocabulary, bool key_words) {
                  // The records of each word, word by word in the order they were added.
                  std::vector<uint32_t> first(size_t(term_count) + 1, 0);
                  for (const TBuildingPair& pair : pairs)
                      ++first[size_t(pair.term) + 1];
                  for (uint32_t id = 0; id < term_count; ++id)
                      first[size_t(id) + 1] += first[id];
                  std::vector<uint32_t> records(pairs.size());
                  {
                      std::vector<uint32_t> next(first.begin(), first.end() - 1);
                      for (const TBuildingPair& pair : pairs) {
                          check.Check();
                          records[next[pair.term]++] = pair.record;
                      }
                  }
                  // The pairs are freed as soon as they are spread out, which lowers peak memory.
                  std::vector<TBuildingPair>().swap(pairs);
                  // Words without pairs, as most words are in the key-word set, get no entry. So a
                  // vocabulary term number is not the build word number.
                  for (uint32_t id : order) {
                      check.Check();
                      const auto begin = records.begin() + ptrdiff_t(first[id]);
                      const auto end = records.begin() + ptrdiff_t(first[size_t(id) + 1]);
                      if (begin == end)
                          continue;
                      const uint32_t count = uint32_t(end - begin);
                      // A word that one record in eight holds takes no more room as a bitmap, which
                      // a search then unites or intersects word by word.
                      const bool dense = size_t(count) * 8 >= slots && slots > 0;
                      const uint32_t term = uint32_t(vocabulary.list.size());
                      // A key word's word is a word of its record's text too: its letters are kept
                      // once.
                      if (key_words) {
                          vocabulary.word.push_back(text_word_of[id]);
                      } else {
                          text_word_of[id] = term;
                          vocabulary.word.push_back(uint32_t(terms_text_.size()));
                          terms_text_.append(text_of[id]);
                      }
                      // list[term] is the word's offset in postings_. A dense word's range is
                      // empty, which is how Collect knows to look its bitmap up. `dense` gets
                      // terms in increasing order, so DenseOf can binary-search it.
                      vocabulary.list.push_back(uint32_t(postings_.size()));
                      if (dense) {
                          vocabulary.dense.emplace_back(term, uint32_t(dense_.size()));
                          zolvek::TRecordsBitmap& bitmap = dense_.emplace_back();
                          bitmap.SetSize(slots);
                          for (auto it = begin; it != end; ++it)
                              bitmap.SetBit(*it);
                      } else {
                          // The records of a word are distinct, so each delta is at least 1. For
                          // example, records 5, 9 and 300 store deltas 5, 4 and 291, as bytes 05
                          // 04 A3 02.
                          std::sort(begin, end);
                          uint32_t previous = 0;
                          for (auto it = begin; it != end; ++it) {
                              AppendVarint(postings_, *it - previous);
                              previous = *it;
                          }
                      }
                  }
                  // A closing offset makes list[term+1] valid for the last term. For text words,
                  // `word` holds offsets into terms_text_ and gets a closing one too. For key
                  // words, it holds text-vocabulary term numbers.
                  vocabulary.list.push_back(uint32_t(postings_.size()));
                  if (!key_words)
                      vocabulary.word.push_back(uint32_t(terms_text_.size()));
              };
        text_words_.word.reserve(size_t(term_count) + 1);
        text_words_.list.reserve(size_t(term_count) + 1);
        encode(text_pairs_, text_words_, false);
        encode(key_pairs_, key_words_, true);
    } catch (const TBuildCancelled&) {
        // Half an index answers wrongly: none answers nothing.
        finished = false;
        text_words_ = TVocabulary();
        key_words_ = TVocabulary();
        std::vector<uint8_t>().swap(postings_);
        std::vector<zolvek::TRecordsBitmap>().swap(dense_);
        std::string().swap(terms_text_);
    }
    // The build buffers are freed whether or not the build finished.
    std::string().swap(building_text_);
    std::vector<uint32_t>().swap(building_starts_);
    std::vector<uint64_t>().swap(building_slots_);
    std::vector<TRecentWord>().swap(recent_words_);
    std::vector<uint32_t>().swap(last_text_record_);
    std::vector<uint32_t>().swap(last_key_record_);
    std::vector<TBuildingPair>().swap(text_pairs_);
    std::vector<TBuildingPair>().swap(key_pairs_);
    std::vector<TCutWord>().swap(cut_spans_);
    std::string().swap(folded_);
    std::vector<uint64_t>().swap(word_bits_);
    std::vector<uint32_t>().swap(word_edges_);
    postings_.shrink_to_fit();
    terms_text_.shrink_to_fit();
    for (TVocabulary* vocabulary : { &text_words_, &key_words_ }) {
        vocabulary->word.shrink_to_fit();
        vocabulary->list.shrink_to_fit();
        vocabulary->dense.shrink_to_fit();
    }
    keys_text_.shrink_to_fit();
    records_.shrink_to_fit();
    by_rank_.shrink_to_fit();
    // No record has changed since the build: every stale bit is clear.
    stale_.SetSize(uint32_t(records_.size()));
    return finished;
}

void TExplanationIndex::RemoveChanged(uint32_t record) {
    changed_words_.erase(record);
    changed_key_words_.erase(record);
}

// This is an upper bound, so equal key words place after the build's. The odd result 2*low+1 falls
// between the even ranks of build positions low-1 and low. For example, with ranks 2 "a", 4 "c"
// and 6 "e", the key word "d" gets low 2 and rank 5.
uint32_t TExplanationIndex::RankOf(std::string_view key_word, uint32_t locale_id) const {
    // The first record of the build order whose key word sorts after this one.
    size_t low = 0;
    size_t high = by_rank_.size();
    while (low < high) {
        size_t middle = (low + high) / 2;
        if (zolvek::CompareLocaleStrings(locale_id, KeyWord(by_rank_[middle]), key_word, true) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    return uint32_t(2 * low + 1);
}

// The record's packed postings stop counting through its stale bit. Its present words, folded, are
// kept in the two maps, which Collect consults. A record past the build grows records_, and stale_
// with it.
void TExplanationIndex::UpdateRecord(
    uint32_t record, std::string_view key_word, std::string_view explanation, uint32_t locale_id) {
    if (record == 0)
        return;
    uint32_t rank = RankOf(key_word, locale_id);
    SetKeyWord(record, key_word);
    TRecordInfo& info = Info(record);
    if (!info.live)
        ++live_records_;
    info.live = true;
    info.rank = rank;
    if (stale_.Size() < records_.size())
        stale_.SetSize(uint32_t(records_.size()));
    stale_.SetBit(record);
    changed_words_[record] = DistinctWords(key_word, explanation);
    changed_key_words_[record] = DistinctWords(key_word);
}

// An unknown or already erased record is ignored. The stale bit drops its packed postings, and
// clearing its changed words keeps Collect from adding it back.
void TExplanationIndex::EraseRecord(uint32_t record) {
    if (record == 0 || record >= records_.size() || !records_[record].live)
        return;
    records_[record].live = false;
    --live_records_;
    stale_.SetBit(record);
    RemoveChanged(record);
}

// A linear scan over live records that folds each stored key word byte by byte and compares it
// with the folded argument.
std::vector<uint32_t> TExplanationIndex::RecordsWithKeyWord(std::string_view key_word) const {
    std::string folded = Fold(key_word);
    std::vector<uint32_t> out;
    for (uint32_t record = 1; record < records_.size(); ++record) {
        if (!records_[record].live)
            continue;
        std::string_view key = KeyWord(record);
        if (key.size() != folded.size())
            continue;
        bool equal = true;
        for (size_t i = 0; i < key.size() && equal; ++i)
            equal = FoldChar(key[i]) == folded[i];
        if (equal)
            out.push_back(record);
    }
    return out;
}

// Returns UINT32_MAX when the term has no bitmap, which Collect's bound check rejects.
uint32_t TExplanationIndex::TVocabulary::DenseOf(uint32_t term) const {
    auto found = std::lower_bound(dense.begin(), dense.end(), std::make_pair(term, uint32_t(0)));
    return found != dense.end() && found->first == term ? found->second : UINT32_MAX;
}

// Counts capacities, not sizes. The bitmaps' own words are counted by the index's MemoryBytes.
size_t TExplanationIndex::TVocabulary::MemoryBytes() const {
    return (word.capacity() + list.capacity()) * sizeof(uint32_t)
        + dense.capacity() * sizeof(dense[0]);
}

// ORs into `bitmap`, which the caller sizes. The words are sorted by bytes, so all words with the
// prefix follow the first word not below it. For example, "kit" among "kalem", "kitap", "kitaplar"
// and "kol" starts at "kitap" and stops at "kol".
void TExplanationIndex::Collect(
    const std::string& prefix, bool key_words, zolvek::TRecordsBitmap& bitmap) const {
    const TVocabulary& vocabulary = key_words ? key_words_ : text_words_;
    uint32_t low = 0;
    uint32_t high = uint32_t(vocabulary.Size());
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (TermText(vocabulary, middle) < prefix)
            low = middle + 1;
        else
            high = middle;
    }
    bool any_stale = !changed_words_.empty() || stale_.CountBits() > 0;
    const uint8_t* postings = postings_.data();
    for (uint32_t term = low;
         term < vocabulary.Size() && StartsWith(TermText(vocabulary, term), prefix); ++term) {
        const uint8_t* p = postings + vocabulary.list[term];
        const uint8_t* end = postings + vocabulary.list[term + 1];
        if (p == end) {
            const uint32_t dense = vocabulary.DenseOf(term);
            if (dense < dense_.size())
                bitmap.OrWith(dense_[dense]);
            continue;
        }
        uint32_t record = 0;
        while (p < end) {
            uint32_t delta = 0;
            int shift = 0;
            uint8_t byte;
            do {
                byte = *p++;
                delta |= uint32_t(byte & 0x7F) << shift;
                shift += 7;
            } while ((byte & 0x80) && p < end);
            record += delta;
            bitmap.SetBit(record);
        }
    }
    if (!any_stale)
        return;
    // Base postings of changed records no longer count; their present words do.
    zolvek::TRecordsBitmap fresh;
    // The mask is sized to the target both before and after taking stale_'s bits, so once inverted
    // it keeps every record that is not stale.
    fresh.SetSize(bitmap.Size());
    fresh.Assign(stale_);
    fresh.SetSize(bitmap.Size());
    fresh.Invert();
    bitmap.AndWith(fresh);
    const auto& changed = key_words ? changed_key_words_ : changed_words_;
    // A changed record is added back only when one of its present words begins with the prefix.
    for (const auto& [record, words] : changed) {
        for (const std::string& word : words) {
            if (StartsWith(word, prefix)) {
                bitmap.SetBit(record);
                break;
            }
        }
    }
}

// Every typed word is matched as a prefix, and a record must match all of them.
TExplanationResult TExplanationIndex::Search(std::string_view text, size_t row_limit) const {
    TExplanationResult result;
    result.words = DistinctWords(text);
    // A word that begins another typed word adds nothing: "kitap kitaplar" is "kitaplar".
    std::vector<std::string> needed;
    for (const std::string& word : result.words) {
        bool covered = false;
        for (const std::string& other : result.words)
            covered = covered || (other != word && StartsWith(other, word));
        if (!covered)
            needed.push_back(word);
    }
    uint32_t slots = uint32_t(records_.empty() ? 0 : records_.size() - 1);
    result.records.SetSize(slots);
    if (needed.empty())
        return result;
    zolvek::TRecordsBitmap word_records;
    for (size_t i = 0; i < needed.size(); ++i) {
        // The first word collects straight into the result; each later word collects into a
        // cleared scratch bitmap that is then intersected with it. An empty intersection ends the
        // loop early.
        zolvek::TRecordsBitmap& target = i == 0 ? result.records : word_records;
        if (i > 0) {
            target.SetSize(slots);
            target.ClearAll();
        }
        Collect(needed[i], false, target);
        if (i > 0)
            result.records.AndWith(target);
        if (result.records.CountBits() == 0)
            break;
    }
    result.count = result.records.CountBits();
    if (result.count == 0)
        return result;

    // Rank: the key words that hold more typed words first, then key-word order. Only the
    // records whose key word holds a typed word are ranked one by one (the key words are short,
    // so they are few); the rest follow in key-word order, as far as rows are asked for.
    const size_t limit = row_limit == 0 ? result.count : std::min<size_t>(row_limit, result.count);
    std::vector<zolvek::TRecordsBitmap> in_key_word(needed.size());
    zolvek::TRecordsBitmap held;
    held.SetSize(slots);
    for (size_t i = 0; i < needed.size(); ++i) {
        in_key_word[i].SetSize(slots);
        // Each bitmap holds the matching records whose key word has a word beginning with that
        // typed word.
        Collect(needed[i], true, in_key_word[i]);
        in_key_word[i].AndWith(result.records);
        held.OrWith(in_key_word[i]);
    }
    struct TRanked {
        uint32_t matches;
        uint32_t rank;
        uint32_t record;
    };
    std::vector<TRanked> ranked;
    uint32_t record = 0;
    while (held.FindNext(record)) {
        uint32_t matches = 0;
        for (const auto& bitmap : in_key_word)
            matches += bitmap.GetBit(record) ? 1 : 0;
        ranked.push_back({ matches, records_[record].rank, record });
    }
    // More matches come first, then the lower rank, which is key-word order. The record number
    // breaks ties, such as two updates placed between the same build records.
    auto before = [](const TRanked& a, const TRanked& b) {
        if (a.matches != b.matches)
            return a.matches > b.matches;
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.record < b.record;
    };
    const size_t rows = std::min(limit, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + ptrdiff_t(rows), ranked.end(), before);
    result.rows.reserve(limit);
    for (size_t i = 0; i < rows; ++i) {
        result.rows.push_back(
            { ranked[i].record, std::string(KeyWord(ranked[i].record)), ranked[i].matches });
    }
    // Matching records whose key word holds no typed word fill the remaining rows with 0 matches.
    if (result.rows.size() < limit) {
        zolvek::TRecordsBitmap rest;
        rest.Assign(held);
        rest.Invert();
        rest.AndWith(result.records);
        std::vector<uint32_t> more;
        FirstInKeyWordOrder(rest, limit - result.rows.size(), more);
        for (uint32_t next : more)
            result.rows.push_back({ next, std::string(KeyWord(next)), 0 });
    }
    return result;
}

// Appends up to `wanted` records of `records` to `rows` in rank order.
void TExplanationIndex::FirstInKeyWordOrder(
    const zolvek::TRecordsBitmap& records, size_t wanted, std::vector<uint32_t>& rows) const {
    if (wanted == 0)
        return;
    using TRanked = std::pair<uint32_t, uint32_t>; // rank, record
    const uint32_t count = records.CountBits();
    // For example, with 1000 build records, 50 matches give 800 ≤ 1000, so the matches are sorted
    // directly instead of walking the whole build order.
    if (size_t(count) * 16 <= by_rank_.size()) {
        // Few: each is looked at once.
        std::vector<TRanked> ranked;
        ranked.reserve(count);
        uint32_t record = 0;
        while (records.FindNext(record))
            ranked.emplace_back(records_[record].rank, record);
        const size_t n = std::min(wanted, ranked.size());
        std::partial_sort(ranked.begin(), ranked.begin() + ptrdiff_t(n), ranked.end());
        for (size_t i = 0; i < n; ++i)
            rows.push_back(ranked[i].second);
        return;
    }
    // Many: the walk in the build's key-word order soon meets them. A record changed since the
    // build has an odd rank between two of the build's and is no longer at its old place.
    std::vector<TRanked> changed;
    uint32_t record = 0;
    while (stale_.FindNext(record)) {
        if (record < records_.size() && records_[record].live && records_[record].rank % 2 == 1
            && records.GetBit(record))
            changed.emplace_back(records_[record].rank, record);
    }
    std::sort(changed.begin(), changed.end());
    size_t next_changed = 0;
    for (size_t i = 0; i < by_rank_.size() && rows.size() < wanted; ++i) {
        // The build record at position i has rank 2(i+1) unless an update has given it an odd
        // rank. The equality test skips such records, since they are met among the changed ones
        // instead.
        const uint32_t rank = uint32_t(2 * (i + 1));
        // A changed record goes before the first build rank above its own; for example, rank 5
        // goes before the record of rank 6.
        while (next_changed < changed.size() && changed[next_changed].first < rank
            && rows.size() < wanted)
            rows.push_back(changed[next_changed++].second);
        if (rows.size() == wanted)
            return;
        const uint32_t at = by_rank_[i];
        if (records_[at].rank == rank && records.GetBit(at))
            rows.push_back(at);
    }
    // Changed records that rank after the last build record come last.
    while (next_changed < changed.size() && rows.size() < wanted)
        rows.push_back(changed[next_changed++].second);
}

// An estimate made from capacities. Each changed record adds a fixed 64 bytes besides its words'
// strings.
size_t TExplanationIndex::MemoryBytes() const {
    size_t bytes = terms_text_.capacity() + postings_.capacity() + keys_text_.capacity()
        + text_words_.MemoryBytes() + key_words_.MemoryBytes()
        + records_.capacity() * sizeof(TRecordInfo) + by_rank_.capacity() * sizeof(uint32_t)
        + stale_.AllocatedWords() * 8 + dense_.capacity() * sizeof(zolvek::TRecordsBitmap);
    for (const zolvek::TRecordsBitmap& bitmap : dense_)
        bytes += bitmap.AllocatedWords() * 8;
    for (const auto& [record, words] : changed_words_) {
        bytes += 64;
        for (const std::string& word : words)
            bytes += sizeof(std::string) + word.capacity();
    }
    return bytes;
}

} // namespace zendo::lexicon
