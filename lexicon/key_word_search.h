// The search of "Sadece Benzerleri Göster (Gelişmiş)" without reading the records:
// TKeyWordSearch holds every record's key word in the mode's upper-case Turkish fold, sorted, in
// one block of text with the record numbers beside it, and answers the records whose key word
// the mode's record callback accepts: a prefix by a binary search, a "*" text by one scan of the
// block. Built by one scan of the glossary and kept current record by record: the records changed
// since the build are marked in the block and held apart, folded, until a rebuild.
// Thread-safety: none; built on any thread (BeginBuild .. EndBuild), then used by one thread at a
// time.
#pragma once

#include "db/base/records_bitmap.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zendo::lexicon {

// The advanced mode's fold: each letter of "abcçdefgğhıijklmnoöpqrsştuüvwxyz" becomes the letter
// at the same place in "ABCÇDEFGĞHIİJKLMNOÖPQRSŞTUÜVWXYZ" (ı gives I, i gives İ); every other
// byte stays (â, î, û too).
const std::array<char, 256>& UpperFoldTable();

// The key word as the record callback sees it: up to its first NUL byte.
std::string_view CallbackKeyWord(std::string_view stored);

class TKeyWordSearch {
public:
    void BeginBuild();
    void AddRecord(uint32_t record, std::string_view key_word);
    // With `cancel` set meanwhile it stops within a moment and returns false.
    bool EndBuild(const std::atomic<bool>* cancel = nullptr);

    // A record added or changed (its present key word), or deleted.
    void UpdateRecord(uint32_t record, std::string_view key_word);
    void EraseRecord(uint32_t record);
    // The records held with a key word of the same fold, and their key words as stored.
    struct THeld {
        uint32_t record;
        std::string key_word;
    };
    std::vector<THeld> RecordsWithKeyWord(std::string_view key_word) const;

    // Sets in `records` (sized to hold them) every record whose key word the advanced mode
    // accepts for `typed`: an empty text or a lone "*" every record; "*" and b those holding b;
    // otherwise those beginning with the text.
    void Search(std::string_view typed, zolvek::TRecordsBitmap& records) const;

    size_t RecordCount() const { return live_; }
    size_t MemoryBytes() const;

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    std::string_view Folded(size_t entry) const;
    // The key word of an entry as the glossary stores it.
    std::string Stored(size_t entry) const;
    // The first entry whose folded key word is not below `folded`.
    size_t FirstNotBelow(std::string_view folded) const;
    void Mark(size_t entry, zolvek::TRecordsBitmap& records) const;
    void Stale(uint32_t record);

    // The key words folded, sorted, each followed by a NUL.
    std::string folded_;
    // The stored forms: a key word written in small letters is its fold undone; the others (a
    // capital, a letter the fold keeps) are held here, by entry, ascending.
    struct TWrittenOtherwise {
        uint32_t entry;
        uint32_t offset; // in written_otherwise_text_; as long as the fold
    };
    std::vector<TWrittenOtherwise> written_otherwise_;
    std::string written_otherwise_text_;
    std::vector<uint32_t> offsets_; // of each entry, and one past the last
    std::vector<uint32_t> records_; // of each entry
    std::vector<uint32_t> entry_of_; // by record number: its entry, or kNone
    std::vector<bool> stale_; // by entry: no longer the record's key word
    // Changes since the build: record -> stored key word.
    std::unordered_map<uint32_t, std::string> changed_;
    uint32_t record_slots_ = 0; // one past the highest record number seen
    size_t live_ = 0;
    std::vector<std::pair<std::string, uint32_t>> building_;
};

} // namespace zendo::lexicon
