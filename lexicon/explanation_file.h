// The search inside explanations kept in a file of its own beside the table (the table name with
// the extension ".aix"): the built TExplanationIndex with the table's stamp at the build, so that
// the next start loads it instead of reading every explanation through the engine again. The file
// belongs to the table and may be deleted at any time: it is trusted only while the table's stamp
// equals the one it holds and every check of its layout (described in explanation_file.cpp)
// passes; otherwise the index is built from the table and the file written again. An encrypted
// table never has one: it would hold the explanations' words in plain text.
// Thread-safety: plain values and free functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zendo::lexicon {

inline constexpr const char* kExplanationFileExtension = ".aix";

// What tells a table as it stood at a build: the counters of its data file header that a change
// moves (ChangeCount first), the time of its last header write, the sizes of its data and BLOB
// files and the change counters of its index and BLOB files. Read under the table's read lock
// (ReadTableStamp in glossary_source.h).
struct TTableStamp {
    uint32_t change_count = 0;
    int32_t record_count = 0;
    int32_t next_record_no = 0;
    int32_t last_record_id = 0;
    int32_t last_auto_inc_value = 0;
    int32_t last_blob_serial = 0;
    int32_t first_free_record = 0;
    uint32_t locale_id = 0;
    uint64_t last_updated = 0; // the bits of the header's LastUpdated
    uint64_t data_size = 0;
    uint64_t blob_size = 0;
    uint32_t index_change_count = 0;
    uint32_t blob_change_count = 0;
    bool encrypted = false; // not kept in the file: an encrypted table has none
    bool operator==(const TTableStamp&) const = default;
};

// The stamp an image of the file holds, unchecked (nullopt when it is too short to hold one):
// for tools and tests that load an image as the table it names.
std::optional<TTableStamp> StampOfExplanationFile(std::span<const uint8_t> image);

// The whole file at `path`, in one read; nullopt when there is none, when something other than a
// regular file has the name (a symbolic link is not followed), or when it cannot be read.
std::optional<std::vector<uint8_t>> ReadExplanationFile(const std::string& path);

// Writes `image` to a new file in the directory of `path` and renames it over `path`, so that a
// reader meets the old file or the new one, whole; the new file gets the permissions (as root the
// owner too) of `model`, the table's data file. Writes nothing and answers false when something
// other than a regular file has the name, or when the directory refuses the new file (read-only).
// First removes the new files of earlier writers that were killed before their rename.
bool WriteExplanationFile(
    const std::string& path, const std::vector<uint8_t>& image, const std::string& model);

} // namespace zendo::lexicon
