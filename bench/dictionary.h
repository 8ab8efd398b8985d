// The benchmark data: the words of the system's Turkish hunspell dictionary (package
// hunspell-tr), the text before '/' on each line, converted from UTF-8 to Windows-1254, and a
// deterministic explanation of 200-600 bytes for each of them.
#pragma once

#include "db/base/locale.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace zolvek::bench {

// The word count of a benchmark's command line (`NAME [COUNT] [DIR] ...`), 371,000 when it is
// not given; anything but a plain number prints the usage and ends the program.
inline size_t WordCountArgument(int argc, char** argv, const char* usage) {
    if (argc < 2)
        return 371'000;
    std::string text = argv[1];
    if (text.empty() || text.size() > 9
        || text.find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
        std::exit(2);
    }
    return size_t(std::stoul(text));
}

inline constexpr const char* kDictionaryPath = "/usr/share/hunspell/tr_TR.dic";

inline std::vector<std::string> ReadDictionaryWords(const std::string& path = kDictionaryPath) {
    std::ifstream in(path);
    std::vector<std::string> words;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // The first line of a hunspell dictionary is its entry count.
        if (first) {
            first = false;
            if (!line.empty() && line.find_first_not_of("0123456789\r") == std::string::npos)
                continue;
        }
        std::string word = line.substr(0, line.find_first_of("/\t \r"));
        if (!word.empty())
            words.push_back(Utf8ToCp1254(word));
    }
    return words;
}

// `count` key words: the dictionary's words, then as many inflected forms as are missing (each
// word with one Turkish ending after another, in Windows-1254), so that a glossary ten times the
// dictionary has the prefixes and letters of a real one. Empty when there is no dictionary.
inline std::vector<std::string> GlossaryWords(size_t count) {
    std::vector<std::string> words = ReadDictionaryWords();
    if (words.empty())
        return words;
    static const char* kEndings[] = { "ler", "lar", "de", "da", "den", "dan", "in", "ýn", "e", "a",
        "i", "ý", "le", "la", "ce", "çý", "lik", "lýk", "siz", "sýz", "li", "lý", "mi", "mý", "ün",
        "un", "deki", "daki", "leri", "larý" };
    const size_t base = words.size();
    for (size_t i = base; i < count; ++i) {
        size_t round = i / base - 1;
        std::string word = words[i % base];
        for (size_t n = round;; n /= std::size(kEndings)) {
            word += kEndings[n % std::size(kEndings)];
            if (n < std::size(kEndings))
                break;
        }
        words.push_back(std::move(word));
    }
    words.resize(count);
    return words;
}

// The explanation of word `i`: Turkish words in Windows-1254, 200 to 600 bytes.
inline std::string Explanation(size_t i) {
    std::mt19937 random(uint32_t(i * 2654435761u));
    size_t size = 200 + random() % 401;
    static const char* kWords[] = { "bir", "s\xF6zc\xFCk", "anlam", "dil",
        "t\xFCrk\xE7"
        "e",
        "a\xE7\xFDklama", "\xF6rnek", "kullan\xFDm", "eski", "yeni" };
    std::string text;
    while (text.size() < size) {
        text += kWords[random() % 10];
        text += ' ';
    }
    text.resize(size);
    return text;
}

} // namespace zolvek::bench
