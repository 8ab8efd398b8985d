// A hunspell affix file and dictionary as TSuffixDictionary::Load reads them. Whatever it
// takes, it must answer as libhunspell answers on the same two files: spell() and stem() of
// every word of the dictionary (in small letters), of each with every suffix of the rules,
// and of the pieces of both; whatever it declines is libhunspell's to read.
//
// Input: the affix file, a zero byte, the dictionary.
#include "db/base/locale.h"
#include "lexicon/suffix_dictionary.h"
#include "lexicon/turkish_text.h"

#include <hunspell/hunspell.hxx>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace zendo::lexicon;

namespace {

// An unnamed file with these bytes, open until the object goes.
struct TMemoryFile {
    int fd = -1;
    explicit TMemoryFile(std::string_view bytes) {
        fd = memfd_create("suffix-dictionary", 0);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            abort();
    }
    ~TMemoryFile() { close(fd); }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = std::min(text.find('\n', at), text.size());
        lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Words of small letters and apostrophes only: the stems ask about no others (hunspell reads
// numbers, dots and hyphens its own ways, and tries capitals in small letters too).
void Compare(Hunspell& hunspell, const TSuffixDictionary& ours, const std::string& word) {
    if (word.empty() || Fold(word) != word || !IsLettersAndApostrophes(word))
        return;
    const std::string utf8 = zolvek::Cp1254ToUtf8(word);
    std::set<std::string> expected;
    for (const std::string& stem : hunspell.stem(utf8))
        expected.insert(zolvek::Utf8ToCp1254(stem));
    const std::vector<std::string> stems = ours.Stems(word);
    const std::set<std::string> got(stems.begin(), stems.end());
    if (ours.Spell(word) != hunspell.spell(utf8) || got != expected || got.size() != stems.size()) {
        std::fprintf(stderr, "differs from hunspell on \"%s\": spell %d/%d, stems", utf8.c_str(),
            int(ours.Spell(word)), int(hunspell.spell(utf8)));
        for (const std::string& stem : stems)
            std::fprintf(stderr, " %s", zolvek::Cp1254ToUtf8(stem).c_str());
        std::fprintf(stderr, " /");
        for (const std::string& stem : expected)
            std::fprintf(stderr, " %s", zolvek::Cp1254ToUtf8(stem).c_str());
        std::fprintf(stderr, "\n");
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(input), size);
    const size_t zero = bytes.find('\0');
    if (zero == std::string_view::npos || size > 4096)
        return 0;
    const std::string_view affixes = bytes.substr(0, zero);
    const std::string_view dictionary = bytes.substr(zero + 1);
    if (dictionary.find('\0') != std::string_view::npos)
        return 0;
    // hunspell makes room for as many words as the dictionary's first line counts.
    if (std::strtoull(std::string(dictionary.substr(0, 20)).c_str(), nullptr, 10) > 10'000'000)
        return 0;
    TMemoryFile affix_file(affixes);
    TMemoryFile dictionary_file(dictionary);
    std::unique_ptr<TSuffixDictionary> ours
        = TSuffixDictionary::Load(affix_file.Path(), dictionary_file.Path());
    if (ours == nullptr)
        return 0;

    // The words and suffixes as the files spell them (the checks behind Load decide which
    // count); hunspell reads the same files.
    std::vector<std::string> words;
    std::vector<std::string> suffixes;
    for (const std::string& line : Lines(affixes)) {
        char flag[64];
        char strip[64];
        char suffix[300];
        char condition[64];
        if (std::sscanf(line.c_str(), "SFX %63s %63s %299s %63s", flag, strip, suffix, condition)
            == 4)
            suffixes.push_back(zolvek::Utf8ToCp1254(suffix));
    }
    const std::vector<std::string> lines = Lines(dictionary);
    for (size_t i = 1; i < lines.size() && words.size() < 40; ++i) {
        std::string word = zolvek::Utf8ToCp1254(lines[i].substr(0, lines[i].find('/')));
        zolvek::LowerCaseLocale(zolvek::kTurkishLocale, word.data(), word.size());
        words.push_back(word);
    }
    Hunspell hunspell(affix_file.Path().c_str(), dictionary_file.Path().c_str());
    for (const std::string& word : words) {
        if (word.empty())
            continue;
        Compare(hunspell, *ours, word);
        Compare(hunspell, *ours, word.substr(0, word.size() / 2));
        for (size_t s = 0; s < suffixes.size() && s < 20; ++s) {
            Compare(hunspell, *ours, word + suffixes[s]);
            Compare(hunspell, *ours, word.substr(1) + suffixes[s]);
        }
    }
    for (const std::string& suffix : suffixes)
        Compare(hunspell, *ours, suffix);
    return 0;
}
