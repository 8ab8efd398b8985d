// "Did you mean": TKeyWordIndex answers the key words closest to a typed word under
// TurkishEditDistance, a weighted edit distance in which the letters that people type without
// a Turkish keyboard cost little (ı/i, ş/s, ğ/g, ü/u, ö/o, ç/c, and â î û for a i u: 0.25),
// letter case nothing, a vowel that the typed word lacks 0.75 (fast typists drop vowels:
// "kalm"), and every other insertion, deletion, substitution or swap of two neighbours 1.
//
// The index is a deletion index (as SymSpell) over the "skeletons" of the key words, in which
// those letter pairs coincide: the key words are grouped by the first six letters of their
// skeleton, and every string that deleting at most two letters makes of a group's prefix
// points to the group. A typed word looks up the deletions of its own prefix, and only the
// members of the groups found are measured. Two plain edits within the first six letters are
// always found; edits after them are found because the prefix still matches. Six letters, not
// seven: a third fewer groups and deletions (31 MB instead of 44 at 371,000 words) for a few
// more members measured per word typed.
// Thread-safety: none; built on any thread, then used by one thread at a time.
#pragma once

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zendo::lexicon {

// The weighted distance from a typed word to a key word (1254 texts, folded first); symmetric
// but for the missing vowels. Returns a value above `bound` as soon as the distance is known
// to exceed it.
double TurkishEditDistance(std::string_view typed, std::string_view key_word, double bound = 1e9);

struct TSuggestion {
    std::string key_word; // as the glossary stores it (the first stored form of equal words)
    double distance = 0;
};

class TKeyWordIndex {
public:
    TKeyWordIndex() = default;

    // Replaces the contents with these key words (repeats count once each). With `cancel` set
    // meanwhile it stops within a moment and returns false, leaving an empty index.
    bool Build(
        const std::vector<std::string>& key_words, const std::atomic<bool>* cancel = nullptr);
    // After the glossary gained a record with this key word / lost one.
    void Add(std::string_view key_word);
    void Remove(std::string_view key_word);

    // At most `count` key words within `max_distance` of `typed`, closest first (ties: the
    // length nearer to the typed word's, then the key word's bytes). The typed word itself, when
    // it is a key word, comes first at distance 0.
    std::vector<TSuggestion> Closest(
        std::string_view typed, size_t count = 5, double max_distance = 2.0) const;

    // The records the index counts for this key word (folded comparison).
    size_t Records(std::string_view key_word) const;
    // Distinct key words held (with at least one record).
    size_t WordCount() const { return live_words_; }
    size_t GroupCount() const { return group_keys_.size() + added_group_keys_.size(); }
    // The heap bytes of the index, roughly.
    size_t MemoryBytes() const;

private:
    struct TEntry {
        // Of the stored form in text_: the forms lie one after another, each entry's up to
        // the next one's (a word that comes back in another letter case has as many letters).
        uint32_t offset;
        uint32_t records; // how many records hold the word; 0: removed
    };

    std::string_view Stored(uint32_t entry) const {
        const uint32_t end
            = entry + 1 < entries_.size() ? entries_[entry + 1].offset : uint32_t(text_.size());
        return std::string_view(text_).substr(entries_[entry].offset, end - entries_[entry].offset);
    }
    void BuildFrom(const std::vector<std::string>& key_words, const std::atomic<bool>* cancel);
    // A group's number by its prefix's key (see PrefixKey in the source): the groups of the
    // build first, then those that Add made; UINT32_MAX when there is none.
    uint32_t GroupOf(uint64_t key) const;
    uint64_t GroupKey(uint32_t group) const;
    void IndexGroup(uint32_t group, bool into_extra);
    template <typename Visit> void ForEachMember(uint32_t group, Visit&& visit) const;
    template <typename Visit> void ForEachGroupNear(const std::string& prefix, Visit&& visit) const;

    std::string text_; // the stored forms, one after the other
    std::vector<TEntry> entries_;
    size_t live_words_ = 0;
    // The groups of the build, in flat arrays: their prefix keys sorted, and the members of
    // group g at members_[group_start_[g]] up to members_[group_start_[g + 1]].
    std::vector<uint64_t> group_keys_;
    std::vector<uint32_t> group_start_;
    std::vector<uint32_t> members_;
    // What Add brought after the build: members by prefix key (of old groups and new ones), and
    // the new groups, numbered on from the build's.
    std::unordered_map<uint64_t, std::vector<uint32_t>> added_members_;
    std::vector<uint64_t> added_group_keys_;
    std::unordered_map<uint64_t, uint32_t> added_group_of_;
    // (hash of a deletion << 32 | group), sorted; groups made after Build go to extra_.
    std::vector<uint64_t> deletions_;
    std::unordered_multimap<uint32_t, uint32_t> extra_deletions_;
};

} // namespace zendo::lexicon
