/*
 * Suggests key words for a typed word by a weighted, Turkish-aware edit distance and keeps an
 * index that narrows which key words get measured. QuarterDistance is a banded dynamic programme
 * in integer quarters that Closest and TurkishEditDistance share. BuildFrom folds, deduplicates
 * and groups the key words by a six-letter skeleton prefix, then lists hashed deletions of each
 * group's prefix in a sorted array. Add and Remove then adjust per-word record counts; a prefix
 * unseen at build time gets a new group whose deletions go into a separate multimap. Closest
 * hashes the deletions of the typed word's own prefix, gathers the matching groups, and measures
 * only their live members.
 */
#include "lexicon/did_you_mean.h"

#include "lexicon/build_cancel.h"
#include "lexicon/turkish_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>

namespace zendo::lexicon {

namespace {

// Costs in quarters, so that the dynamic programme adds integers.
constexpr int kConfusionCost = 1;
// One ordinary insertion, deletion, substitution or swap: 4 quarters, which is 1.0 after dividing
// by four.
constexpr int kEditCost = 4;
// People who type fast leave out vowels ("kalm" for "kalem"): a vowel the typed word lacks.
constexpr int kMissingVowelCost = 3;
// Group prefixes hold at most this many skeleton bytes, which lets PrefixKey pack one into 64 bits
// with its length.
constexpr size_t kPrefixLength = 6;
constexpr size_t kMaxDeletions = 2;
constexpr size_t kMaxLength = 256;

// The skeleton of each byte, looked up once for the process.
const std::array<char, 256>& SkeletonTable() {
    // Filled on first use and kept for the process, so the inner loop indexes an array instead of
    // calling SkeletonChar.
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t;
        for (int i = 0; i < 256; ++i)
            t[i] = SkeletonChar(char(i));
        return t;
    }();
    return table;
}

// Same byte costs 0; two bytes the skeleton table maps to the same character cost 1 quarter;
// anything else costs 4.
int SubstitutionCost(const std::array<char, 256>& skeleton, char a, char b) {
    if (a == b)
        return 0;
    return skeleton[uint8_t(a)] == skeleton[uint8_t(b)] ? kConfusionCost : kEditCost;
}

// Tested on the skeleton, so any byte whose skeleton is a, e, i, o or u counts as a vowel.
bool IsVowel(char c) {
    switch (SkeletonChar(c)) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
        return true;
    default:
        return false;
    }
}

// What a letter of the key word that the typed word lacks costs, by byte.
const std::array<int, 256>& MissingCosts() {
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t;
        for (int i = 0; i < 256; ++i)
            t[i] = IsVowel(char(i)) ? kMissingVowelCost : kEditCost;
        return t;
    }();
    return table;
}

// Optimal string alignment distance from a typed word to a key word (both folded), in
// quarters; stops above `bound`.
int QuarterDistance(std::string_view typed, std::string_view key, int bound) {
    // Every extra key letter costs at least 3 and every extra typed letter 4, so the length gap
    // alone gives a lower bound: typed "kalm" against key "kalem" gives least = 1 * 3.
    size_t n = typed.size();
    size_t m = key.size();
    int least = m > n ? int(m - n) * kMissingVowelCost : int(n - m) * kEditCost;
    if (least > bound)
        return bound + 1;
    // The rows are fixed arrays of kMaxLength + 1 ints, so a longer word is only compared for
    // exact equality.
    if (n >= kMaxLength || m >= kMaxLength)
        return typed == key ? 0 : bound + 1;
    // Rows over the typed word: two back (for swaps), the previous one and the current one.
    const std::array<char, 256>& skeleton = SkeletonTable();
    const std::array<int, 256>& missing = MissingCosts();
    int rows[3][kMaxLength + 1];
    int* before = rows[0];
    int* previous = rows[1];
    int* current = rows[2];
    previous[0] = 0;
    // Row zero builds the key's prefix entirely from letters the typed word lacks: for key "ka", 4
    // for 'k' and then 4 + 3 = 7.
    for (size_t j = 1; j <= m; ++j)
        previous[j] = previous[j - 1] + missing[uint8_t(key[j - 1])];
    for (size_t i = 1; i <= n; ++i) {
        // Column zero drops every typed letter so far, at full edit cost.
        current[0] = int(i) * kEditCost;
        int row_minimum = current[0];
        for (size_t j = 1; j <= m; ++j) {
            int cost
                = std::min({ previous[j] + kEditCost, current[j - 1] + missing[uint8_t(key[j - 1])],
                    previous[j - 1] + SubstitutionCost(skeleton, typed[i - 1], key[j - 1]) });
            // A swap of two neighbours, such as typed "ab" for key "ba", comes from two rows back
            // at one edit; equal letters are excluded because a substitution already covers them
            // at no cost.
            if (i > 1 && j > 1 && typed[i - 1] == key[j - 2] && typed[i - 2] == key[j - 1]
                && typed[i - 1] != key[j - 1])
                cost = std::min(cost, before[j - 2] + kEditCost);
            current[j] = cost;
            row_minimum = std::min(row_minimum, cost);
        }
        // Once every cell of a row exceeds the bound the search stops, and callers get bound + 1,
        // which they read as "too far".
        if (row_minimum > bound)
            return bound + 1;
        // The three row buffers rotate, so the finished row becomes "previous" and the oldest
        // becomes scratch, with no copying.
        int* spare = before;
        before = previous;
        previous = current;
        current = spare;
    }
    return previous[m];
}

int ToQuarters(double distance) {
    // The bound is floored to whole quarters, so 2.0 gives 8 and 0.3 gives 1; the tiny addend
    // keeps a product landing a hair under a whole number from dropping a quarter, and huge bounds
    // become 1 << 28 so nothing overflows.
    return distance >= 1e8 ? 1 << 28 : int(std::floor(distance * 4 + 1e-9));
}

uint32_t Hash(std::string_view text) {
    return uint32_t(std::hash<std::string_view> {}(text));
}

// Every distinct string that deleting at most kMaxDeletions letters makes of `text`.
std::vector<std::string> Deletions(const std::string& text) {
    // Round one deletes one letter from the word itself; round two deletes one more from each
    // result. For "ab" this yields "ab", "b", "a", "", "", and the sort plus unique reduces it to
    // four strings.
    std::vector<std::string> out { text };
    size_t begin = 0;
    for (size_t round = 0; round < kMaxDeletions; ++round) {
        size_t end = out.size();
        for (size_t i = begin; i < end; ++i) {
            for (size_t k = 0; k < out[i].size(); ++k) {
                std::string shorter = out[i];
                shorter.erase(k, 1);
                out.push_back(std::move(shorter));
            }
        }
        begin = end;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The hash of each string that deleting at most two letters makes of `text`, a string made in
// two ways twice (the index drops repeated pairs): for building, without a string each.
template <typename Visit> void ForEachDeletionHash(std::string_view text, Visit&& visit) {
    static_assert(kMaxDeletions == 2);
    std::array<char, kPrefixLength + 1> buffer {};
    const size_t n = std::min(text.size(), buffer.size());
    // Hashes of the prefix, of each one-letter deletion and of each pair: 1 + 6 + 15 = 22 for a
    // six-letter prefix. The query side hashes the strings from Deletions with the same Hash, so
    // both sides meet on equal hashes.
    visit(Hash(text.substr(0, n)));
    for (size_t i = 0; i < n; ++i) {
        size_t length = 0;
        for (size_t k = 0; k < n; ++k) {
            if (k != i)
                buffer[length++] = text[k];
        }
        visit(Hash(std::string_view(buffer.data(), length)));
        for (size_t j = i + 1; j < n; ++j) {
            length = 0;
            for (size_t k = 0; k < n; ++k) {
                if (k != i && k != j)
                    buffer[length++] = text[k];
            }
            visit(Hash(std::string_view(buffer.data(), length)));
        }
    }
}

std::string GroupPrefix(std::string_view key_word) {
    return Skeleton(key_word.substr(0, std::min(key_word.size(), kPrefixLength)));
}

// A group prefix (at most kPrefixLength bytes) as one number: its bytes from the highest byte
// down, its length in the lowest, so that different prefixes never share a key.
static_assert(kPrefixLength <= 7);
// Example: "ab" puts 'a' in bits 56 to 63, 'b' in bits 48 to 55 and 2 in the lowest byte;
// PrefixOfKey reverses this.
uint64_t PrefixKey(std::string_view prefix) {
    uint64_t key = prefix.size();
    for (size_t i = 0; i < prefix.size(); ++i)
        key |= uint64_t(uint8_t(prefix[i])) << (56 - 8 * i);
    return key;
}

std::string PrefixOfKey(uint64_t key) {
    // The length comes from the lowest byte, then each byte is read back from the top down.
    std::string prefix(size_t(key & 0xFF), '\0');
    for (size_t i = 0; i < prefix.size(); ++i)
        prefix[i] = char(uint8_t(key >> (56 - 8 * i)));
    return prefix;
}

} // namespace

double TurkishEditDistance(std::string_view typed, std::string_view key_word, double bound) {
    // Both sides are folded here, and the bound is turned into quarters so the result can be
    // compared with it; beyond the bound the result is the bound plus one quarter.
    std::string fa = Fold(typed);
    std::string fb = Fold(key_word);
    int quarters = QuarterDistance(fa, fb, ToQuarters(bound));
    return quarters / 4.0;
}

bool TKeyWordIndex::Build(
    const std::vector<std::string>& key_words, const std::atomic<bool>* cancel) {
    try {
        // A TBuildCancelled leaving BuildFrom is caught below, and the index is rebuilt empty.
        BuildFrom(key_words, cancel);
        return true;
    } catch (const TBuildCancelled&) {
        // A window that closed meanwhile: an empty index rather than half of one.
        BuildFrom({}, nullptr);
        return false;
    }
}

void TKeyWordIndex::BuildFrom(
    const std::vector<std::string>& key_words, const std::atomic<bool>* cancel) {
    // The fields are cleared first, so neither the build nor the emptying rebuild after a
    // cancellation keeps anything of the previous contents.
    TBuildCancel check(cancel);
    text_.clear();
    entries_.clear();
    live_words_ = 0;
    group_keys_.clear();
    group_start_.clear();
    members_.clear();
    added_members_.clear();
    added_group_keys_.clear();
    added_group_of_.clear();
    deletions_.clear();
    extra_deletions_.clear();
    std::vector<std::pair<std::string, uint32_t>> sorted;
    sorted.reserve(key_words.size());
    // Empty key words are skipped; each kept word carries its input position, which the stable
    // sort preserves among equal folds.
    for (uint32_t i = 0; i < key_words.size(); ++i) {
        check.Check();
        if (!key_words[i].empty())
            sorted.emplace_back(Fold(key_words[i]), i);
    }
    // Equal words (after folding) become one entry, with the first stored form.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
        // Checking inside the comparator lets a cancellation stop even a long sort.
        check.Check();
        return a.first < b.first;
    });
    // (prefix key, entry) of every entry, then grouped by key into the flat arrays.
    std::vector<std::pair<uint64_t, uint32_t>> keyed;
    // Each run of equal folded words becomes one entry whose record count is the length of the
    // run.
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j < sorted.size() && sorted[j].first == sorted[i].first)
            ++j;
        // The run's first element is the earliest input position, so its unfolded form is the one
        // stored.
        const std::string& stored = key_words[sorted[i].second];
        uint32_t entry = uint32_t(entries_.size());
        entries_.push_back({ uint32_t(text_.size()), uint32_t(j - i) });
        // Stored forms are cut to UINT16_MAX bytes; Stored finds each form's end at the next
        // entry's offset.
        text_.append(stored.substr(0, UINT16_MAX));
        // The group comes from the stored form's skeleton prefix, the same way Add, Remove,
        // Records and Closest derive it.
        keyed.emplace_back(PrefixKey(GroupPrefix(stored)), entry);
        ++live_words_;
        i = j;
    }
    // Swapping with an empty vector frees the memory at once, which matters at millions of
    // entries.
    std::vector<std::pair<std::string, uint32_t>>().swap(sorted);
    std::sort(keyed.begin(), keyed.end());
    members_.reserve(keyed.size());
    // Sorted pairs make each group's entries contiguous; a new group starts wherever the key
    // changes.
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i == 0 || keyed[i].first != keyed[i - 1].first) {
            group_keys_.push_back(keyed[i].first);
            group_start_.push_back(uint32_t(members_.size()));
        }
        members_.push_back(keyed[i].second);
    }
    // The closing offset lets group g's members run up to group_start_[g + 1] even for the last
    // group.
    group_start_.push_back(uint32_t(members_.size()));
    std::vector<std::pair<uint64_t, uint32_t>>().swap(keyed);
    group_keys_.shrink_to_fit();
    group_start_.shrink_to_fit();
    for (uint32_t group = 0; group < group_keys_.size(); ++group) {
        check.Check();
        IndexGroup(group, false);
    }
    // Millions of numbers: sorted by their bytes, sixteen bits a pass, from the lowest.
    {
        // Four stable counting passes of 16 bits each, starting from the lowest bits, leave the
        // whole 64-bit values sorted.
        std::vector<uint64_t> spare(deletions_.size());
        std::vector<uint32_t> counts(size_t(1) << 16);
        for (int shift = 0; shift < 64; shift += 16) {
            check.Check();
            std::fill(counts.begin(), counts.end(), 0);
            for (uint64_t value : deletions_)
                ++counts[(value >> shift) & 0xFFFF];
            // Turns the counts into start positions: counts {2, 1, 3} become {0, 2, 3}.
            uint32_t sum = 0;
            for (uint32_t& count : counts)
                sum += std::exchange(count, sum);
            for (uint64_t value : deletions_)
                spare[counts[(value >> shift) & 0xFFFF]++] = value;
            deletions_.swap(spare);
        }
    }
    // Equal (hash, group) pairs, produced when two deletions of one prefix give the same string,
    // sit next to each other and drop out here.
    deletions_.erase(std::unique(deletions_.begin(), deletions_.end()), deletions_.end());
    // Grown by doubling: up to half of each would stay unused (5 MB at 371,000 words).
    deletions_.shrink_to_fit();
    entries_.shrink_to_fit();
    text_.shrink_to_fit();
}

uint32_t TKeyWordIndex::GroupOf(uint64_t key) const {
    // Build groups are found by binary search over their sorted keys; groups that Add made are
    // found through the map.
    auto at = std::lower_bound(group_keys_.begin(), group_keys_.end(), key);
    if (at != group_keys_.end() && *at == key)
        return uint32_t(at - group_keys_.begin());
    auto added = added_group_of_.find(key);
    return added == added_group_of_.end() ? UINT32_MAX : added->second;
}

uint64_t TKeyWordIndex::GroupKey(uint32_t group) const {
    return group < group_keys_.size() ? group_keys_[group]
                                      : added_group_keys_[group - group_keys_.size()];
}

template <typename Visit> void TKeyWordIndex::ForEachMember(uint32_t group, Visit&& visit) const {
    // Build members come from the flat arrays; entries that Add placed in the same group follow
    // from added_members_, which is keyed by prefix and covers old and new groups alike.
    if (group < group_keys_.size()) {
        for (uint32_t i = group_start_[group]; i < group_start_[group + 1]; ++i)
            visit(members_[i]);
    }
    auto added = added_members_.find(GroupKey(group));
    if (added != added_members_.end()) {
        for (uint32_t entry : added->second)
            visit(entry);
    }
}

void TKeyWordIndex::IndexGroup(uint32_t group, bool into_extra) {
    // The prefix is rebuilt from the group's key, so Add and BuildFrom index the same bytes.
    const std::string prefix = PrefixOfKey(GroupKey(group));
    ForEachDeletionHash(prefix, [&](uint32_t hash) {
        if (into_extra)
            extra_deletions_.emplace(hash, group);
        else
            deletions_.push_back(uint64_t(hash) << 32 | group);
    });
}

void TKeyWordIndex::Add(std::string_view key_word) {
    if (key_word.empty())
        return;
    std::string folded = Fold(key_word);
    const uint64_t key = PrefixKey(GroupPrefix(key_word));
    uint32_t group = GroupOf(key);
    // An existing group may already hold this word, possibly with its records at zero after
    // Remove.
    if (group != UINT32_MAX) {
        uint32_t same = UINT32_MAX;
        ForEachMember(group, [&](uint32_t entry) {
            if (same == UINT32_MAX && Fold(Stored(entry)) == folded)
                same = entry;
        });
        if (same != UINT32_MAX) {
            // A count going from zero back to one revives the entry and writes the new spelling
            // over the old one, byte for byte.
            if (entries_[same].records++ == 0) {
                // The word came back, perhaps in another letter case: keep the new form, in
                // the old one's place (the fold keeps the number of letters).
                text_.replace(
                    entries_[same].offset, folded.size(), key_word.substr(0, folded.size()));
                ++live_words_;
            }
            return;
        }
    }
    // A new entry is listed only in added_members_; its deletions are indexed only when its group
    // is new.
    uint32_t entry = uint32_t(entries_.size());
    entries_.push_back({ uint32_t(text_.size()), 1 });
    text_.append(key_word.substr(0, UINT16_MAX));
    added_members_[key].push_back(entry);
    ++live_words_;
    if (group == UINT32_MAX) {
        group = uint32_t(group_keys_.size() + added_group_keys_.size());
        added_group_keys_.push_back(key);
        added_group_of_.emplace(key, group);
        IndexGroup(group, true);
    }
}

void TKeyWordIndex::Remove(std::string_view key_word) {
    // Remove only lowers a count, never below zero, and the entry stays in place, so Add can
    // revive it later.
    uint32_t group = GroupOf(PrefixKey(GroupPrefix(key_word)));
    if (group == UINT32_MAX)
        return;
    std::string folded = Fold(key_word);
    bool done = false;
    ForEachMember(group, [&](uint32_t entry) {
        TEntry& e = entries_[entry];
        // Only the first matching entry that still has records is decremented.
        if (!done && e.records > 0 && Fold(Stored(entry)) == folded) {
            if (--e.records == 0)
                --live_words_;
            done = true;
        }
    });
}

size_t TKeyWordIndex::Records(std::string_view key_word) const {
    uint32_t group = GroupOf(PrefixKey(GroupPrefix(key_word)));
    if (group == UINT32_MAX)
        return 0;
    std::string folded = Fold(key_word);
    size_t records = 0;
    bool found = false;
    // The first entry with an equal fold decides the answer, even when its count is zero.
    ForEachMember(group, [&](uint32_t entry) {
        if (!found && Fold(Stored(entry)) == folded) {
            records = entries_[entry].records;
            found = true;
        }
    });
    return records;
}

template <typename Visit>
void TKeyWordIndex::ForEachGroupNear(const std::string& prefix, Visit&& visit) const {
    std::vector<uint32_t> groups;
    // The typed prefix loses up to two letters here and the groups lose up to two at indexing
    // time, so up to two edits on each side still meet.
    for (const std::string& deletion : Deletions(prefix)) {
        uint32_t hash = Hash(deletion);
        // A group number occupies the low 32 bits, so hash << 32 is the smallest possible value
        // for that hash and lower_bound lands on its first pair.
        auto first = std::lower_bound(deletions_.begin(), deletions_.end(), uint64_t(hash) << 32);
        for (auto it = first; it != deletions_.end() && uint32_t(*it >> 32) == hash; ++it)
            groups.push_back(uint32_t(*it));
        auto [from, to] = extra_deletions_.equal_range(hash);
        for (auto it = from; it != to; ++it)
            groups.push_back(it->second);
    }
    // A group reached through several deletions is measured once.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    for (uint32_t group : groups)
        visit(group);
}

std::vector<TSuggestion> TKeyWordIndex::Closest(
    std::string_view typed, size_t count, double max_distance) const {
    struct TCandidate {
        int quarters;
        size_t length_gap;
        uint32_t entry;
    };
    std::vector<TCandidate> best;
    if (typed.empty() || count == 0 || entries_.empty())
        return {};
    std::string folded = Fold(typed);
    // The limit is in quarters, like every bound passed to QuarterDistance.
    int limit = ToQuarters(max_distance);
    // Orders from best to worst: fewer quarters, then the length closer to the typed word, then
    // the stored bytes.
    auto worse = [&](const TCandidate& a, const TCandidate& b) {
        if (a.quarters != b.quarters)
            return a.quarters < b.quarters;
        if (a.length_gap != b.length_gap)
            return a.length_gap < b.length_gap;
        return Stored(a.entry) < Stored(b.entry);
    };
    std::string candidate;
    ForEachGroupNear(GroupPrefix(typed), [&](uint32_t group) {
        ForEachMember(group, [&](uint32_t entry) {
            const TEntry& e = entries_[entry];
            if (e.records == 0)
                return;
            const std::string_view stored = Stored(entry);
            size_t gap = stored.size() > folded.size() ? stored.size() - folded.size()
                                                       : folded.size() - stored.size();
            // The bound: the worst of a full list, else the limit.
            int bound = best.size() == count ? best.back().quarters : limit;
            // The length gap times 3 is a lower bound on the distance, so hopeless words are
            // skipped before the dynamic programme.
            if (int(gap) * kMissingVowelCost > bound)
                return;
            candidate.assign(stored);
            for (char& c : candidate)
                c = FoldChar(c);
            // The bound tightens once the list is full, so later words can be cut off sooner.
            int quarters = QuarterDistance(folded, candidate, bound);
            if (quarters > bound)
                return;
            TCandidate found { quarters, gap, entry };
            // upper_bound places a candidate after its equals. With count 2 and the list full, an
            // insertion point of 2 means it would be dropped anyway, so the next line skips it.
            auto at = std::upper_bound(best.begin(), best.end(), found, worse);
            if (size_t(at - best.begin()) >= count)
                return;
            best.insert(at, found);
            if (best.size() > count)
                best.pop_back();
        });
    });
    std::vector<TSuggestion> out;
    for (const TCandidate& c : best)
        out.push_back({ std::string(Stored(c.entry)), c.quarters / 4.0 });
    return out;
}

size_t TKeyWordIndex::MemoryBytes() const {
    // Hash-map nodes are estimated as two pointers plus their payload, so the total is an estimate
    // rather than an exact count.
    size_t bytes = text_.capacity() + entries_.capacity() * sizeof(TEntry)
        + deletions_.capacity() * sizeof(uint64_t)
        + extra_deletions_.size() * (sizeof(void*) * 2 + 8)
        + group_keys_.capacity() * sizeof(uint64_t) + group_start_.capacity() * sizeof(uint32_t)
        + members_.capacity() * sizeof(uint32_t) + added_group_keys_.capacity() * sizeof(uint64_t)
        + added_group_of_.size() * (sizeof(void*) * 2 + 16)
        + added_members_.size() * (sizeof(void*) * 2 + 8 + sizeof(std::vector<uint32_t>));
    for (const auto& [key, members] : added_members_)
        bytes += members.capacity() * sizeof(uint32_t);
    return bytes;
}

} // namespace zendo::lexicon
