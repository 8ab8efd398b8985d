// Hand-made dictd dictionaries for the tests: NAME.index with dictd's base 64 numbers, and the
// definitions one after the other in NAME.dict, or gzip'd in NAME.dict.dz as dictzip writes them.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

namespace zolvek::testing {

using DictdEntries = std::vector<std::pair<std::string, std::string>>;

// dictd's base 64: most significant digit first, no padding.
inline std::string DictdNumber(size_t value) {
    static const char kDigits[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[value % 64]);
        value /= 64;
    } while (value > 0);
    return out;
}

// The index line of a definition of `length` bytes at `offset`.
inline std::string DictdIndexLine(const std::string& headword, size_t offset, size_t length) {
    return headword + "\t" + DictdNumber(offset) + "\t" + DictdNumber(length) + "\n";
}

// `bytes` gzip'd into `path`; false when the file could not be written whole.
inline bool WriteDictzip(const std::string& path, const std::string& bytes) {
    gzFile file = gzopen(path.c_str(), "wb9");
    if (file == nullptr)
        return false;
    bool whole = gzwrite(file, bytes.data(), unsigned(bytes.size())) == int(bytes.size());
    return gzclose(file) == Z_OK && whole;
}

// BASE.index and BASE.dict.dz (`compressed`) or BASE.dict for `entries`, in their order; false
// when a file could not be written.
inline bool WriteDictdDictionary(
    const std::string& base, const DictdEntries& entries, bool compressed = true) {
    std::string index;
    std::string dict;
    for (const auto& [headword, definition] : entries) {
        index += DictdIndexLine(headword, dict.size(), definition.size());
        dict += definition;
    }
    std::ofstream(base + ".index", std::ios::binary) << index;
    if (compressed)
        return WriteDictzip(base + ".dict.dz", dict);
    std::ofstream out(base + ".dict", std::ios::binary);
    out << dict;
    return bool(out);
}

} // namespace zolvek::testing
