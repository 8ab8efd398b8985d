#include "lexicon/suffix_dictionary.h"

#include "db/base/locale.h"
#include "lexicon/turkish_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace zendo::lexicon {

namespace {

// hunspell takes flag 0 for its unset special flags, NEEDAFFIX among them: its analysis (and so
// stem()) passes over a word marked 0 unless a suffix follows, while spell() accepts it.
constexpr uint16_t kAffixOnly = 0;

std::vector<std::string_view> Tokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        if (end > at)
            tokens.push_back(line.substr(at, end - at));
        at = end;
    }
    return tokens;
}

// A flag of FLAG num: a decimal below hunspell's first reserved flag.
bool ParseFlag(std::string_view text, uint16_t* flag) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value >= 65510)
        return false;
    *flag = uint16_t(value);
    return true;
}

std::string ReadFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a text (without their line ends, the first without a byte order mark).
std::vector<std::string_view> Lines(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// UTF-8 to 1254, appended to `out`; false (and `out` as it was) when the text is not UTF-8 or
// has a character 1254 cannot spell.
bool AppendCp1254(std::string_view utf8, std::string* out) {
    // Code point -> 1254 byte for the bytes above 0x7F that the code page assigns.
    static const std::unordered_map<char32_t, char> kBytes = [] {
        std::unordered_map<char32_t, char> bytes;
        for (int i = 0x80; i < 0x100; ++i) {
            const char c = char(i);
            const std::u16string unicode = zolvek::Cp1254ToUtf16(std::string_view(&c, 1));
            if (unicode.size() == 1 && unicode[0] != u'?')
                bytes.emplace(char32_t(unicode[0]), c);
        }
        return bytes;
    }();
    const size_t old_size = out->size();
    for (size_t at = 0; at < utf8.size();) {
        const uint8_t lead = uint8_t(utf8[at]);
        if (lead < 0x80) {
            out->push_back(char(lead));
            ++at;
            continue;
        }
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        char32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        bool valid = length != 0 && at + length <= utf8.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const uint8_t next = uint8_t(utf8[at + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // An overlong form is no UTF-8: hunspell could never match its bytes.
        valid = valid && code >= (length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u);
        auto byte = valid ? kBytes.find(code) : kBytes.end();
        if (byte == kBytes.end()) {
            out->resize(old_size);
            return false;
        }
        out->push_back(byte->second);
        at += length;
    }
    return true;
}

// hunspell adds to a word with capitals after its first letter ("OpenOffice") a hidden form
// with its first letter capital and the rest small, which spell() and stem() then accept in
// some letter cases. It is never in small letters, as every input here is, unless the word
// begins with something that has no capital ("'sziAkara" hides "'sziakara"): a dictionary
// with capitals in a word that does not begin with a letter of the Turkish or the English
// alphabet (whose capitals are plain) is left to hunspell. tr_TR's words all begin so.
bool HiddenFormIsSmall(std::string_view word) {
    static const std::array<bool, 256> kPlainFirst = [] {
        std::array<bool, 256> plain {};
        for (char c = 'a'; c <= 'z'; ++c)
            plain[size_t(uint8_t(c))] = plain[size_t(uint8_t(c - 'a' + 'A'))] = true;
        // ç Ç ğ Ğ ı İ ö Ö ş Ş ü Ü â Â î Î û Û
        for (uint8_t c : { 0xE7, 0xC7, 0xF0, 0xD0, 0xFD, 0xDD, 0xF6, 0xD6, 0xFE, 0xDE, 0xFC, 0xDC,
                 0xE2, 0xC2, 0xEE, 0xCE, 0xFB, 0xDB })
            plain[c] = true;
        return plain;
    }();
    if (word.empty() || kPlainFirst[size_t(uint8_t(word[0]))])
        return false;
    std::string small(word);
    zolvek::LowerCaseLocale(zolvek::kTurkishLocale, small.data(), small.size());
    return small != word;
}

} // namespace

bool IsLettersAndApostrophes(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
        [](char c) { return c == '\'' || (IsWordChar(c) && (c < '0' || c > '9')); });
}

std::unique_ptr<TSuffixDictionary> TSuffixDictionary::Load(
    const std::string& affix_file, const std::string& dictionary_file) {
    std::unique_ptr<TSuffixDictionary> dictionary(new TSuffixDictionary);

    // The affix file: nothing but the code page, the flag kind, and plain suffix rules.
    // A header names a flag and how many of the lines after it are its rules; the code page
    // and the flag kind come before the first. A header whose rules fall short is declined.
    bool utf8 = false;
    bool numeric_flags = false;
    std::vector<std::pair<std::string, uint16_t>> rules;
    std::unordered_set<uint16_t> headed_flags;
    std::unordered_set<std::string> directives;
    uint16_t header_flag = 0;
    size_t rules_to_come = 0;
    const std::string affix_text = ReadFile(affix_file);
    for (std::string_view line : Lines(affix_text)) {
        std::vector<std::string_view> t = Tokens(line);
        if (rules_to_come > 0) {
            uint16_t flag = 0;
            std::string suffix;
            if (t.size() != 5 || t[0].data() != line.data() || t[0] != "SFX"
                || !ParseFlag(t[1], &flag) || flag != header_flag || t[2] != "0" || t[4] != "."
                || t[3] == "0" || t[3].find('/') != std::string_view::npos
                || !AppendCp1254(t[3], &suffix) || suffix.size() > 255
                || !IsLettersAndApostrophes(suffix))
                return nullptr;
            rules.emplace_back(std::move(suffix), flag);
            --rules_to_come;
            continue;
        }
        if (t.empty() || t[0][0] == '#')
            continue;
        if (t[0].data() != line.data())
            return nullptr; // hunspell knows its keywords only at the start of a line
        if (t[0] == "SET" || t[0] == "FLAG" || t[0] == "LANG" || t[0] == "TRY") {
            // Each once (hunspell takes a second one as an error), and before the rules. The
            // language only changes how capitals are tried; TRY serves suggestions.
            if (t.size() != 2 || !headed_flags.empty()
                || !directives.insert(std::string(t[0])).second)
                return nullptr;
            if (t[0] == "SET")
                utf8 = t[1] == "UTF-8";
            else if (t[0] == "FLAG")
                numeric_flags = t[1] == "num";
        } else if (t[0] == "SFX" && t.size() == 4 && (t[2] == "Y" || t[2] == "N") && utf8
            && numeric_flags && ParseFlag(t[1], &header_flag)
            && headed_flags.insert(header_flag).second) {
            auto [end, error]
                = std::from_chars(t[3].data(), t[3].data() + t[3].size(), rules_to_come);
            if (error != std::errc() || end != t[3].data() + t[3].size() || rules_to_come == 0
                || rules_to_come > 100'000)
                return nullptr;
        } else {
            return nullptr;
        }
    }
    if (rules_to_come > 0 || !utf8 || !numeric_flags)
        return nullptr;

    // The dictionary: a count, then a word with its flags on each line.
    const std::string dictionary_text = ReadFile(dictionary_file);
    // The arrays count in 32 bits (tr_TR's file is 9 MB).
    if (dictionary_text.size() > (size_t(1) << 30))
        return nullptr;
    const std::vector<std::string_view> lines = Lines(dictionary_text);
    // hunspell reads nothing of a dictionary whose count is not a number above 0 (it reads
    // the count as an int: a larger one wraps).
    size_t count = 0;
    if (lines.empty()
        || std::from_chars(lines[0].data(), lines[0].data() + lines[0].size(), count).ptr
            != lines[0].data() + lines[0].size()
        || count == 0 || count > size_t(std::numeric_limits<int>::max()))
        return nullptr;
    // The words in 1254, one after the other, and each entry's place among them.
    std::string words;
    struct TEntry {
        uint32_t start;
        uint32_t length;
        uint32_t flag_set;
    };
    std::vector<TEntry> entries;
    // Sets by the text that lists them: tr_TR's 371,000 words share 48,000 sets.
    std::unordered_map<std::string_view, uint32_t> flag_set_numbers;
    std::vector<std::vector<uint16_t>> flag_sets(1); // set 0: no flags
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty())
            continue;
        if (line.find_first_of(" \t\\") != std::string_view::npos || line[0] == '/')
            return nullptr;
        size_t slash = line.find('/');
        uint32_t flag_set = 0;
        if (slash != std::string_view::npos) {
            std::string_view list = line.substr(slash + 1);
            auto [at, added] = flag_set_numbers.try_emplace(list, uint32_t(flag_sets.size()));
            if (added) {
                // Numbers between commas, none of them empty (hunspell reads an empty one
                // as flag 0).
                std::vector<uint16_t> flags;
                for (bool more = true; more;) {
                    size_t comma = list.find(',');
                    more = comma != std::string_view::npos;
                    uint16_t flag = 0;
                    if (!ParseFlag(list.substr(0, comma), &flag))
                        return nullptr;
                    flags.push_back(flag);
                    if (more)
                        list.remove_prefix(comma + 1);
                }
                std::sort(flags.begin(), flags.end());
                flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
                flag_sets.push_back(std::move(flags));
            }
            flag_set = at->second;
        }
        const size_t start = words.size();
        if (!AppendCp1254(line.substr(0, slash), &words))
            continue;
        if (HiddenFormIsSmall(std::string_view(words).substr(start)))
            return nullptr;
        entries.push_back({ uint32_t(start), uint32_t(words.size() - start), flag_set });
    }
    flag_set_numbers = {};

    auto word_of = [&](const TEntry& entry) {
        return std::string_view(words).substr(entry.start, entry.length);
    };
    // By word, homonyms in the order of the file.
    std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
        const int order = word_of(a).compare(word_of(b));
        return order != 0 ? order < 0 : a.start < b.start;
    });
    TSuffixDictionary& d = *dictionary;
    d.word_count_ = uint32_t(entries.size());
    std::string_view previous;
    for (uint32_t entry = 0; entry < entries.size(); ++entry) {
        std::string_view word = word_of(entries[entry]);
        if (word.empty() || word.size() > 255)
            return nullptr;
        if (entry % kBlockSize == 0) {
            d.block_starts_.push_back(uint32_t(d.packed_words_.size()));
            d.packed_words_.push_back(uint8_t(word.size()));
        } else {
            size_t shared = 0;
            while (shared < previous.size() && shared < word.size()
                && previous[shared] == word[shared])
                ++shared;
            d.packed_words_.push_back(uint8_t(shared));
            d.packed_words_.push_back(uint8_t(word.size() - shared));
            word.remove_prefix(shared);
        }
        d.packed_words_.insert(d.packed_words_.end(), word.begin(), word.end());
        previous = word_of(entries[entry]);
    }
    d.packed_words_.shrink_to_fit();
    if (flag_sets.size() <= 0x10000) {
        d.small_flag_set_of_.reserve(entries.size());
        for (const TEntry& entry : entries)
            d.small_flag_set_of_.push_back(uint16_t(entry.flag_set));
    } else {
        d.flag_set_of_.reserve(entries.size());
        for (const TEntry& entry : entries)
            d.flag_set_of_.push_back(entry.flag_set);
    }
    for (const std::vector<uint16_t>& flags : flag_sets) {
        d.flag_set_starts_.push_back(uint32_t(d.flag_sets_.size()));
        d.flag_sets_.insert(d.flag_sets_.end(), flags.begin(), flags.end());
    }
    d.flag_set_starts_.push_back(uint32_t(d.flag_sets_.size()));

    // Each suffix back to front, sorted so: the rules a word's last letters allow are one range,
    // narrowed a letter at a time.
    for (auto& [suffix, flag] : rules)
        std::reverse(suffix.begin(), suffix.end());
    std::sort(rules.begin(), rules.end());
    rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
    for (const auto& [suffix, flag] : rules) {
        d.rules_.push_back({ uint32_t(d.suffix_text_.size()), uint16_t(suffix.size()), flag });
        d.suffix_text_ += suffix;
        d.longest_suffix_ = std::max(d.longest_suffix_, suffix.size());
    }
    return dictionary;
}

template <class Test> bool TSuffixDictionary::AnyEntry(std::string_view word, Test test) const {
    if (word_count_ == 0)
        return false;
    auto first_word = [&](uint32_t block) {
        const uint8_t* at = packed_words_.data() + block_starts_[block];
        return std::string_view(reinterpret_cast<const char*>(at + 1), at[0]);
    };
    // Start in the last block whose first word sorts before `word`: homonyms of a block's
    // first word may end the block before it.
    uint32_t low = 0;
    uint32_t high = uint32_t(block_starts_.size());
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (first_word(middle) < word)
            low = middle + 1;
        else
            high = middle;
    }
    const uint32_t block = low == 0 ? 0 : low - 1;
    char letters[256];
    size_t length = 0;
    size_t at = block_starts_[block];
    for (uint32_t entry = block * kBlockSize; entry < word_count_; ++entry) {
        if (entry % kBlockSize == 0) {
            length = packed_words_[at++];
            std::copy_n(&packed_words_[at], length, letters);
            at += length;
        } else {
            size_t shared = packed_words_[at];
            size_t rest = packed_words_[at + 1];
            std::copy_n(&packed_words_[at + 2], rest, letters + shared);
            length = shared + rest;
            at += 2 + rest;
        }
        std::string_view current(letters, length);
        if (current > word)
            return false;
        if (current == word && test(entry))
            return true;
    }
    return false;
}

uint32_t TSuffixDictionary::FlagSet(uint32_t entry) const {
    return small_flag_set_of_.empty() ? flag_set_of_[entry] : small_flag_set_of_[entry];
}

bool TSuffixDictionary::HasFlag(uint32_t entry, uint16_t flag) const {
    uint32_t set = FlagSet(entry);
    auto first = flag_sets_.begin() + flag_set_starts_[set];
    auto last = flag_sets_.begin() + flag_set_starts_[set + 1];
    return std::binary_search(first, last, flag);
}

template <class Visit>
bool TSuffixDictionary::ForEachSplit(std::string_view word, Visit visit) const {
    const size_t longest
        = std::min(longest_suffix_, word.size() - std::min<size_t>(word.size(), 1));
    // [first, last): the rules whose suffix ends the word so far. A suffix that ended at the
    // letter before sorts first and drops out.
    auto first = rules_.begin();
    auto last = rules_.end();
    for (size_t length = 1; length <= longest; ++length) {
        const uint8_t letter = uint8_t(word[word.size() - length]);
        auto letter_at = [&](const TRule& rule) {
            return rule.length < length ? -1 : int(uint8_t(suffix_text_[rule.start + length - 1]));
        };
        first = std::partition_point(
            first, last, [&](const TRule& rule) { return letter_at(rule) < letter; });
        last = std::partition_point(
            first, last, [&](const TRule& rule) { return letter_at(rule) == letter; });
        std::string_view root = word.substr(0, word.size() - length);
        for (auto rule = first; rule != last && rule->length == length; ++rule) {
            if (visit(root, rule->flag))
                return true;
        }
    }
    return false;
}

bool TSuffixDictionary::Spell(std::string_view word) const {
    if (word.empty())
        return false;
    if (AnyEntry(word, [](uint32_t) { return true; }))
        return true;
    return ForEachSplit(word, [&](std::string_view root, uint16_t flag) {
        return AnyEntry(root, [&](uint32_t entry) { return HasFlag(entry, flag); });
    });
}

std::vector<std::string> TSuffixDictionary::Stems(std::string_view word) const {
    std::vector<std::string> stems;
    if (word.empty())
        return stems;
    if (AnyEntry(word, [&](uint32_t entry) { return !HasFlag(entry, kAffixOnly); }))
        stems.emplace_back(word);
    ForEachSplit(word, [&](std::string_view root, uint16_t flag) {
        if (AnyEntry(root, [&](uint32_t entry) { return HasFlag(entry, flag); }))
            stems.emplace_back(root);
        return false;
    });
    std::sort(stems.begin(), stems.end());
    stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
    return stems;
}

size_t TSuffixDictionary::MemoryBytes() const {
    return packed_words_.capacity() + block_starts_.capacity() * sizeof(uint32_t)
        + small_flag_set_of_.capacity() * sizeof(uint16_t)
        + flag_set_of_.capacity() * sizeof(uint32_t)
        + flag_set_starts_.capacity() * sizeof(uint32_t) + flag_sets_.capacity() * sizeof(uint16_t)
        + suffix_text_.capacity() + rules_.capacity() * sizeof(TRule);
}

} // namespace zendo::lexicon
