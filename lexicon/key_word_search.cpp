/*
 * Builds and queries a sorted, upper-folded block of key words, so that the record callback's
 * accept rule can be answered without reading records. EndBuild folds each collected key word
 * through a byte table and sorts the entries by fold, then by record number. It lays them out
 * NUL-separated, with offsets_ and records_ running beside the block. Later UpdateRecord and
 * EraseRecord flag old entries in stale_ and keep new key words in changed_, which every query
 * scans after the block. Search answers a prefix by binary search and a "*" text by a memmem scan,
 * split over two threads for large blocks.
 */
#include "lexicon/key_word_search.h"

#include "db/base/side_tasks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace zendo::lexicon {

namespace {

// Key words from which a '*' search goes through the two halves of the block at once: far
// below, handing a half to another thread costs more than it saves.
constexpr size_t kEntriesSearchedInHalves = 100'000;

// The two alphabets pair byte for byte, and the static_assert below keeps them equally long so
// MakeLetterMap never reads past `to`.
constexpr std::string_view kLower = "abc\xE7"
                                    "defg\xF0"
                                    "h\xFD"
                                    "ijklmno\xF6"
                                    "pqrs\xFE"
                                    "tu\xFC"
                                    "vwxyz";
constexpr std::string_view kUpper = "ABC\xC7"
                                    "DEFG\xD0"
                                    "HI\xDD"
                                    "JKLMNO\xD6"
                                    "PQRS\xDE"
                                    "TU\xDC"
                                    "VWXYZ";
static_assert(kLower.size() == 32 && kUpper.size() == 32);

// Each letter of `from` becomes the letter at the same place in `to`; every other byte stays.
constexpr std::array<char, 256> MakeLetterMap(std::string_view from, std::string_view to) {
    std::array<char, 256> table {};
    // Starting from the identity makes every byte outside `from` map to itself.
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = char(i);
    for (size_t i = 0; i < from.size(); ++i)
        table[uint8_t(from[i])] = to[i];
    return table;
}

constexpr std::array<char, 256> kUpperFold = MakeLetterMap(kLower, kUpper);
// The fold undone for a key word written in small letters.
constexpr std::array<char, 256> kLowerOfFold = MakeLetterMap(kUpper, kLower);

// True when lowering the fold gives back the stored text exactly; then Stored() can rebuild it and
// no copy is kept. A key word holding any capital fails, since lowering its fold yields the small
// letter.
bool IsLowerOfFold(std::string_view stored, std::string_view folded) {
    if (stored.size() != folded.size())
        return false;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (kLowerOfFold[uint8_t(folded[i])] != stored[i])
            return false;
    }
    return true;
}

// Works byte by byte, so the result is exactly as long as the input; Stored() relies on that.
std::string UpperFold(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        c = kUpperFold[uint8_t(c)];
    return folded;
}

// What the record callback decides for a folded key word and folded typed text (the "*" kept).
bool Accepts(std::string_view typed, std::string_view key) {
    if (typed.empty() || typed == "*")
        return true;
    // A key word that begins with "*b" holds b: the second chance adds nothing.
    if (typed[0] == '*')
        return key.find(typed.substr(1)) != std::string_view::npos;
    return key.starts_with(typed);
}

} // namespace

const std::array<char, 256>& UpperFoldTable() {
    return kUpperFold;
}

std::string_view CallbackKeyWord(std::string_view stored) {
    // find gives npos when there is no NUL, and min then keeps the whole text: "ab\0c" gives "ab",
    // "abc" stays "abc".
    return stored.substr(0, std::min(stored.size(), stored.find('\0')));
}

void TKeyWordSearch::BeginBuild() {
    *this = TKeyWordSearch();
}

void TKeyWordSearch::AddRecord(uint32_t record, std::string_view key_word) {
    // No duplicate check here: a record added twice is settled in EndBuild.
    building_.emplace_back(std::string(CallbackKeyWord(key_word)), record);
}

bool TKeyWordSearch::EndBuild(const std::atomic<bool>* cancel) {
    // A null `cancel` means the build cannot be cancelled.
    auto cancelled = [&] { return cancel != nullptr && cancel->load(); };
    std::vector<std::pair<std::string, uint32_t>> entries;
    // Swapping empties building_, so the collected words are freed when EndBuild returns.
    entries.swap(building_);
    std::vector<std::string> folded(entries.size());
    size_t bytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        folded[i] = UpperFold(entries[i].first);
        // The +1 is each key word's NUL; the sum is folded_'s final size, which must fit the
        // uint32_t offsets.
        bytes += folded[i].size() + 1;
        record_slots_ = std::max(record_slots_, entries[i].second + 1);
    }
    if (cancelled() || bytes >= UINT32_MAX) {
        *this = TKeyWordSearch();
        return false;
    }
    std::vector<uint32_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = uint32_t(i);
    // Fold order is what FirstNotBelow's binary search needs; the record number orders equal
    // folds, so the layout is the same whatever order AddRecord saw.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return folded[a] != folded[b] ? folded[a] < folded[b]
                                      : entries[a].second < entries[b].second;
    });
    if (cancelled()) {
        *this = TKeyWordSearch();
        return false;
    }
    folded_.reserve(bytes);
    offsets_.reserve(order.size() + 1);
    records_.reserve(order.size());
    // Indexed directly by record number, hence sized to one past the highest.
    entry_of_.assign(record_slots_, kNone);
    for (uint32_t i : order) {
        uint32_t record = entries[i].second;
        if (entry_of_[record] != kNone) {
            // A record given twice keeps its last key word.
            stale_.resize(records_.size());
            Stale(record);
        }
        entry_of_[record] = uint32_t(records_.size());
        offsets_.push_back(uint32_t(folded_.size()));
        records_.push_back(record);
        folded_ += folded[i];
        folded_ += '\0';
        // Pushed in entry order, so written_otherwise_ stays ascending by entry, as Stored's
        // lower_bound needs.
        if (!IsLowerOfFold(entries[i].first, folded[i])) {
            written_otherwise_.push_back(
                { uint32_t(records_.size() - 1), uint32_t(written_otherwise_text_.size()) });
            written_otherwise_text_ += entries[i].first;
        }
        ++live_;
    }
    // The closing offset lets Folded(entry) read offsets_[entry + 1] for the last entry too.
    offsets_.push_back(uint32_t(folded_.size()));
    written_otherwise_.shrink_to_fit();
    written_otherwise_text_.shrink_to_fit();
    // Covers every entry; entries not flagged stay false.
    stale_.resize(records_.size());
    return true;
}

std::string TKeyWordSearch::Stored(size_t entry) const {
    const std::string_view folded = Folded(entry);
    auto found = std::lower_bound(written_otherwise_.begin(), written_otherwise_.end(), entry,
        [](const TWrittenOtherwise& held, size_t wanted) { return held.entry < wanted; });
    if (found != written_otherwise_.end() && found->entry == entry)
        return written_otherwise_text_.substr(found->offset, folded.size());
    std::string stored(folded);
    for (char& c : stored)
        c = kLowerOfFold[uint8_t(c)];
    return stored;
}

std::string_view TKeyWordSearch::Folded(size_t entry) const {
    // The -1 drops the NUL: offsets 0 and 4 over "ABC\0" give "ABC".
    return std::string_view(folded_).substr(
        offsets_[entry], offsets_[entry + 1] - offsets_[entry] - 1);
}

// Either path drops live_ by one. A record added after the build lies beyond entry_of_ and is
// found only in changed_; an unknown record changes nothing.
void TKeyWordSearch::Stale(uint32_t record) {
    if (record < entry_of_.size() && entry_of_[record] != kNone) {
        stale_[entry_of_[record]] = true;
        entry_of_[record] = kNone;
        --live_;
    }
    if (changed_.erase(record) > 0)
        --live_;
}

void TKeyWordSearch::UpdateRecord(uint32_t record, std::string_view key_word) {
    Stale(record);
    changed_[record] = std::string(CallbackKeyWord(key_word));
    // Grows the bitmap's size in Search for records numbered past the build; entry_of_ is not
    // grown, which is why Stale checks its size.
    record_slots_ = std::max(record_slots_, record + 1);
    ++live_;
}

void TKeyWordSearch::EraseRecord(uint32_t record) {
    Stale(record);
}

std::vector<TKeyWordSearch::THeld> TKeyWordSearch::RecordsWithKeyWord(
    std::string_view key_word) const {
    std::vector<THeld> held;
    const std::string folded = UpperFold(CallbackKeyWord(key_word));
    // Entries of equal fold are contiguous from FirstNotBelow; stale ones are skipped, and their
    // records' current key words come from changed_.
    for (size_t entry = FirstNotBelow(folded); entry < records_.size() && Folded(entry) == folded;
         ++entry) {
        if (!stale_[entry])
            held.push_back({ records_[entry], Stored(entry) });
    }
    for (const auto& [record, stored] : changed_) {
        if (UpperFold(stored) == folded)
            held.push_back({ record, stored });
    }
    return held;
}

size_t TKeyWordSearch::FirstNotBelow(std::string_view folded) const {
    size_t low = 0;
    size_t high = records_.size();
    // A lower bound: for folds "A","B","B","C" and "B", low ends at 1.
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (Folded(middle) < folded)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void TKeyWordSearch::Mark(size_t entry, zolvek::TRecordsBitmap& records) const {
    if (!stale_[entry])
        records.SetBit(records_[entry]);
}

void TKeyWordSearch::Search(std::string_view typed, zolvek::TRecordsBitmap& records) const {
    // Resized and cleared on every call, so nothing from earlier content survives.
    records.SetSize(record_slots_);
    records.ClearAll();
    const std::string folded = UpperFold(typed);
    // No key word holds a NUL (the callback's ends at the first).
    const bool possible = folded.find('\0') == std::string::npos;
    const size_t entries = records_.size();
    // A NUL in the typed text matches nothing, changed_ included, so the bitmap stays empty.
    if (!possible)
        return;
    // An empty text or a lone "*" marks every entry not flagged stale.
    if (folded.empty() || folded == "*") {
        for (size_t entry = 0; entry < entries; ++entry)
            Mark(entry, records);
    } else if (folded[0] == '*') {
        // One pass over the block: a hit cannot span two key words (the needle holds no NUL),
        // and the entries it falls in only grow, so the entry is found by walking on.
        const std::string_view needle = std::string_view(folded).substr(1);
        const std::string_view block(folded_);
        auto search = [&](size_t first_entry, size_t end_entry, zolvek::TRecordsBitmap& into) {
            const size_t end = offsets_[end_entry];
            size_t entry = first_entry;
            size_t at = offsets_[first_entry];
            while (at < end) {
                const void* found
                    = memmem(block.data() + at, end - at, needle.data(), needle.size());
                if (found == nullptr)
                    break;
                const size_t hit = size_t(static_cast<const char*>(found) - block.data());
                // Hits come in increasing order, so the entry only ever moves forward.
                while (offsets_[entry + 1] <= hit)
                    ++entry;
                Mark(entry, into);
                // Jumping to the next key word marks each entry at most once. Over "AAA\0BA\0"
                // (offsets 0, 4, 7) with needle "A": the hit at 0 marks entry 0 and jumps to 4;
                // the hit at 5 marks entry 1 and jumps to 7, the end.
                at = offsets_[entry + 1];
            }
        };
        if (entries < kEntriesSearchedInHalves) {
            search(0, entries, records);
        } else {
            // A glossary of millions of words: its two halves at once, each into a bitmap of
            // its own (a bit of one record may share a word with a bit of the other half's).
            zolvek::TRecordsBitmap second;
            second.SetSize(record_slots_);
            second.ClearAll();
            // Each half stops at offsets_[end_entry], an entry boundary, so no hit straddles the
            // split.
            const size_t middle = entries / 2;
            const std::array<std::function<void()>, 2> halves
                = { [&] { search(0, middle, records); }, [&] { search(middle, entries, second); } };
            // The second half writes only into `second`, which OrWith then merges into `records`.
            zolvek::RunSideBySide(halves);
            records.OrWith(second);
        }
    } else {
        // All keys beginning with the text sit together from FirstNotBelow in the sorted block.
        for (size_t entry = FirstNotBelow(folded);
             entry < entries && Folded(entry).starts_with(folded); ++entry)
            Mark(entry, records);
    }
    // Changed records are tested by Accepts against their present key words; their old block
    // entries are stale and were skipped.
    for (const auto& [record, stored] : changed_) {
        if (Accepts(folded, UpperFold(stored)))
            records.SetBit(record);
    }
}

size_t TKeyWordSearch::MemoryBytes() const {
    // Counts the capacities held; stale_ is packed bits, hence /8.
    return folded_.capacity() + written_otherwise_text_.capacity()
        + written_otherwise_.capacity() * sizeof(TWrittenOtherwise)
        + (offsets_.capacity() + records_.capacity() + entry_of_.capacity()) * sizeof(uint32_t)
        + stale_.capacity() / 8;
}

} // namespace zendo::lexicon
