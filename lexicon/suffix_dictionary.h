// TSuffixDictionary reads a hunspell dictionary whose affix file has plain suffix rules only
// (each appends a suffix to any word and strips nothing, as tr_TR's 6,465 rules do) and answers
// spell() and stem() as hunspell does, from a few flat arrays: 5.7 MB for tr_TR's 371,000
// words where hunspell's hash table takes 26 MB. Load() declines any other affix file.
// Thread-safety: none needed; nothing changes after Load().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zendo::lexicon {

// Whether `text` is letters and apostrophes only, as Turkish dictionary words and suffixes
// are (true for ""): the stems ask the dictionary about no other words, and a suffix of other
// characters is left to hunspell, which reads some of them its own ways.
bool IsLettersAndApostrophes(std::string_view text);

class TSuffixDictionary {
public:
    // The dictionary of the two files, or null when the affix file uses anything but plain
    // suffix rules, the dictionary's words carry anything but flags, or either file is not
    // UTF-8 as the affix file must declare. Words that Windows-1254 cannot spell are left out
    // (no 1254 text can match them). A file that cannot be read raises std::runtime_error.
    static std::unique_ptr<TSuffixDictionary> Load(
        const std::string& affix_file, const std::string& dictionary_file);

    // Whether `word` (1254, exactly as given) is a dictionary word, or one with a suffix that
    // the word's flags allow.
    bool Spell(std::string_view word) const;
    // The dictionary words (1254) that `word` is made of: itself when listed and not marked
    // as an affix-only entry, and every word that one of its allowed suffixes turns into it.
    std::vector<std::string> Stems(std::string_view word) const;

    size_t WordCount() const { return word_count_; }
    size_t MemoryBytes() const;

private:
    TSuffixDictionary() = default;
    // Whether one of the entries spelt `word` (several when homonyms) passes `test(entry)`.
    template <class Test> bool AnyEntry(std::string_view word, Test test) const;
    uint32_t FlagSet(uint32_t entry) const;
    bool HasFlag(uint32_t entry, uint16_t flag) const;
    // Calls visit(root, flag) for every split of `word` into a non-empty root and a suffix of
    // the rules; stops when visit returns true, and returns whether it did.
    template <class Visit> bool ForEachSplit(std::string_view word, Visit visit) const;

    // The words sorted by byte, in blocks of kBlockSize entries. A block's first word is kept
    // whole (its length, then its letters); each later one as the number of letters it shares
    // with the word before, the number of its other letters, and those letters. Sorted
    // Turkish words share long beginnings: 1.8 MB of letters for tr_TR instead of 4.3.
    static constexpr uint32_t kBlockSize = 16;
    std::vector<uint8_t> packed_words_;
    std::vector<uint32_t> block_starts_; // block -> where it begins in packed_words_
    uint32_t word_count_ = 0;
    // entry -> its set of flags; two bytes each while there are few enough sets, else four.
    std::vector<uint16_t> small_flag_set_of_;
    std::vector<uint32_t> flag_set_of_;
    std::vector<uint32_t> flag_set_starts_; // set -> where its flags begin; one more
    std::vector<uint16_t> flag_sets_; // each set's flags, sorted
    // The rules sorted by suffix read back to front: (where that reversed suffix begins in
    // suffix_text_, its length, its flag).
    struct TRule {
        uint32_t start;
        uint16_t length;
        uint16_t flag;
    };
    std::string suffix_text_;
    std::vector<TRule> rules_;
    size_t longest_suffix_ = 0;
};

} // namespace zendo::lexicon
