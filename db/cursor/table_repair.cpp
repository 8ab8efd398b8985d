// Table repair: whole units, checked records and chains, rebuilt lists, counters and indexes.
#include "db/cursor/table_repair.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/base/locale.h"
#include "db/storage/btree.h"
#include "db/storage/directory.h"
#include "db/storage/engine.h"
#include "db/storage/glossary_table.h"
#include "db/storage/index_keys.h"
#include "db/storage/records.h"
#include "db/storage/session.h"
#include "db/storage/table.h"
#include "db/storage/table_definition.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace zolvek {

namespace {

SignatureDigests DigestsOf(const TDataEngine& engine) {
    return SignatureDigests { engine.SignatureDigest(), TDataEngine::DefaultSignatureDigest() };
}

// What the fitting of the files found before the table is opened.
struct TFileFit {
    int64_t header_slots = 0; // record slots the data header counted
    uint64_t file_slots = 0; // whole record slots the data file holds
    int32_t header_record_count = 0; // live records the data header counted
};

// Points a table file object of repair's own at the table's file, held alone.
template <typename File>
void NameAloneFile(File& file, TDataDirectory& directory, const std::string& table_name,
    const std::string& extension) {
    file.SetName(directory.TableFileName(table_name, extension));
    file.SetDisplayName(table_name);
    file.in_memory = directory.InMemory();
    file.exclusive = true;
}

template <typename File> struct TCloseAtEnd {
    File& file;
    ~TCloseAtEnd() {
        try {
            file.Close();
        } catch (...) {
            NoteSwallowedFailure(); // the repair's own error, if any, is the one that goes on
        }
    }
};

// Whether the BLOB file reads as `count` blocks of `block_size` bytes: at least three in four of
// their headers link within them and use no more than a block's payload. Read directly, not
// through the cache, whose units have the data header's block size.
bool ReadsAsBlocks(TBlobFile& blobs, uint64_t block_size, uint64_t count) {
    if (count == 0 || block_size % 8 != 0)
        return false;
    std::vector<uint8_t> image(block_size);
    uint64_t misfits = 0;
    for (uint64_t n = 1; n <= count; ++n) {
        blobs.ReadAt(kFileHeaderSize + (n - 1) * block_size, image.data(), image.size());
        if (blobs.Cipher() != nullptr)
            blobs.Cipher()->DecryptBuffer(image.data(), image.size());
        if (LoadU32(image.data()) > count || LoadU32(image.data() + 4) > count
            || LoadU16(image.data() + 8) > block_size - kBlobBlockHeaderSize)
            ++misfits;
    }
    return misfits * 4 <= count;
}

// Opens the table's BLOB file alone and judges its header as an open does; a missing file is
// named. The caller closes it.
void OpenCheckedBlobFile(
    TBlobFile& blobs, TDataDirectory& directory, const std::string& table_name, TDataFile& data) {
    TDataEngine& engine = directory.Engine();
    NameAloneFile(blobs, directory, table_name, engine.Settings().TableBlobExtension);
    try {
        blobs.Open();
    } catch (const EZOLVEKEngineError& error) {
        if (error.Code() == ZOLVEK_OSENOENT)
            engine.Errors().RaiseTableError(
                ZOLVEK_OSENOENT, std::filesystem::path(blobs.Name()).filename().string());
        throw;
    }
    blobs.SetCipher(data.Cipher()); // the header too is encrypted in an encrypted table
    blobs.ReadHeader();
    CheckBlobFileHeader(blobs.Header(), DigestsOf(engine), table_name);
}

// A crash part way through a BLOB write leaves the file longer than its header says (blocks go
// first, the header after them), or a damaged count says more blocks than there are. Blocks
// written in full are kept and the header made to count them — once the file is known to read
// as blocks of the data header's BlobBlockSize: a damaged block size is refused, as an open
// refuses it, since cutting by it would cut every chain.
void FitBlobFileToWholeBlocks(TDataDirectory& directory, const std::string& table_name,
    TDataFile& data, TRepairResult& result) {
    TDataEngine& engine = directory.Engine();
    TBlobFile blobs(engine, data.Header());
    TCloseAtEnd<TBlobFile> close_at_end { blobs };
    OpenCheckedBlobFile(blobs, directory, table_name, data);
    uint64_t size = uint64_t(blobs.Size());
    uint64_t blocks = blobs.WholeBlocksInFile();
    if (size < kFileHeaderSize || blocks >= uint64_t(INT32_MAX))
        blobs.RaiseError(ZOLVEK_HEADERCORRUPT);
    BlobFileHeader& header = blobs.Header();
    int32_t counted = header.NextBlockNo;
    // Fewer blocks than the header counts (a crash leaves more, never fewer): a cut file, a
    // damaged count, or a damaged block size. When the file and the count agree on another
    // block size, and the file reads as blocks of it, the block size is what is damaged.
    uint64_t tail = size - kFileHeaderSize;
    if (counted > 1 && blocks < uint64_t(counted - 1)) {
        uint64_t other = tail / uint64_t(counted - 1);
        if (tail % uint64_t(counted - 1) == 0 && other != blobs.UnitSizeOnDisk()
            && other >= uint64_t(kMinBlobBlockSize) && other <= uint64_t(kMaxBlobBlockSize)
            && ReadsAsBlocks(blobs, other, uint64_t(counted - 1)))
            blobs.RaiseError(ZOLVEK_HEADERCORRUPT);
    }
    // Bytes past the header that hold not one whole block give nothing to judge by.
    if (blocks == 0 && tail > 0)
        blobs.RaiseError(ZOLVEK_HEADERCORRUPT);
    header.NextBlockNo = int32_t(blocks + 1);
    if (!blobs.BlockHeadersFitFile(0))
        blobs.RaiseError(ZOLVEK_HEADERCORRUPT);
    blobs.DiscardAll();
    bool changed = false;
    if ((size - kFileHeaderSize) % blobs.UnitSizeOnDisk() != 0) {
        blobs.Truncate(kFileHeaderSize + blocks * blobs.UnitSizeOnDisk());
        result.rebuilt.push_back("a block cut short at the end of the BLOB file was removed");
        changed = true;
    }
    if (int64_t(counted) - 1 != int64_t(blocks)) {
        result.rebuilt.push_back("the BLOB file holds " + std::to_string(blocks)
            + " blocks, its header said " + std::to_string(int64_t(counted) - 1));
        changed = true;
    }
    if (!changed)
        return; // a file that needs no fitting is not written before the table is judged
    if (header.FirstFreeBlock < 0 || int64_t(header.FirstFreeBlock) > int64_t(blocks))
        header.FirstFreeBlock = 0; // made again from the blocks no chain uses
    blobs.WriteHeader(true);
}

// An index file that is gone is made again empty, with the primary index on RecordID, so that
// the table opens for the rebuild; the secondary indexes lived only in the lost file.
// True when the data file describes the glossary table: its fields, in order, with their types
// and sizes, and its collation.
bool HasGlossaryShape(const TDataFile& data) {
    const TableDefinition glossary = GlossaryDefinition();
    const std::vector<FieldDescriptor>& fields = data.Fields();
    if (data.Header().LocaleID != glossary.LocaleID || fields.size() != glossary.Fields.size())
        return false;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldDefinition& expected = glossary.Fields[i];
        if (fields[i].Name != expected.Name || fields[i].DataType != expected.DataType
            || fields[i].SubType != expected.SubType
            || (expected.DataType == kTypeString && fields[i].Size != expected.Size))
            return false;
    }
    return true;
}

void MakeMissingIndexFile(TDataDirectory& directory, const std::string& table_name, TDataFile& data,
    TRepairResult& result) {
    TDataEngine& engine = directory.Engine();
    TIndexFile index(engine, data.Header());
    NameAloneFile(index, directory, table_name, engine.Settings().TableIndexExtension);
    if (index.Exists())
        return;
    index.SetCipher(data.Cipher());
    index.CreateFile();
    TCloseAtEnd<TIndexFile> close_at_end { index };
    index.Index().ResetPrimary();
    index.Index().SetTextIndex({}, index.Context(data.Fields(), table_name));
    const std::string file_name = std::filesystem::path(index.Name()).filename().string();
    // The program knows the glossary's own sort orders, so a glossary gets them back; the
    // secondary indexes of any other table were defined only in the lost file.
    const bool glossary = HasGlossaryShape(data);
    if (glossary) {
        TableDefinition definition = GlossaryDefinition();
        definition.IndexPageSize = data.Header().IndexPageSize;
        const TableLayout layout = ValidateTableDefinition(
            definition, [](uint32_t) { return true; }, table_name);
        for (size_t slot = 1; slot <= layout.SecondaryIndexCount; ++slot)
            index.Slots()[slot] = layout.IndexSlots[slot];
        index.Index().SetSecondaryIndexCount(layout.SecondaryIndexCount);
    }
    index.MarkDescriptorsChanged();
    index.WriteHeader(true);
    index.WriteDescriptorArea(true);
    if (glossary)
        result.rebuilt.push_back("the index file " + file_name
            + " was missing: it was made again with the glossary's primary and secondary indexes");
    else
        result.not_kept.push_back("the index file " + file_name
            + " was missing: it was made again with the primary index only; the definitions of "
              "the secondary indexes it held are gone");
}

// The index and BLOB headers are judged as an open judges them, and in the same order, so that
// a damage is refused with the code an open gives it.
// With `verify_descriptors` (once the field descriptors are verified), the index descriptors
// too, so that a repair refused for them has written nothing.
void CheckOtherHeaders(TDataDirectory& directory, const std::string& table_name, TDataFile& data,
    bool verify_descriptors) {
    TDataEngine& engine = directory.Engine();
    TIndexFile index(engine, data.Header());
    NameAloneFile(index, directory, table_name, engine.Settings().TableIndexExtension);
    if (index.Exists()) {
        index.Open();
        TCloseAtEnd<TIndexFile> close_at_end { index };
        index.SetCipher(data.Cipher());
        index.ReadHeader();
        CheckIndexFileHeader(index.Header(), DigestsOf(engine), table_name);
        if (verify_descriptors) {
            index.ReadDescriptorArea();
            VerifyIndexFileHeader(index.Header(), index.Slots(), data.Fields(),
                data.Header().IndexPageSize, table_name);
        }
    }
    if (data.Header().BlobFieldCount <= 0)
        return;
    TBlobFile blobs(engine, data.Header());
    TCloseAtEnd<TBlobFile> close_at_end { blobs };
    OpenCheckedBlobFile(blobs, directory, table_name, data);
}

// A crash between writing records and writing the header leaves the data file longer (or, cut
// mid-record, not a whole number of records) than its header says, and an open refuses such a
// file. The records that are there in full are kept: the header is made to count them. The
// BLOB and index files are fitted next, while the data header and its password are at hand.
TFileFit FitFilesToWholeUnits(
    TDataDirectory& directory, const std::string& table_name, TRepairResult& result) {
    TDataEngine& engine = directory.Engine();
    TDataFile data(engine);
    NameAloneFile(data, directory, table_name, engine.Settings().TableDataExtension);
    data.Open();
    TCloseAtEnd<TDataFile> close_at_end { data };
    data.ReadHeader();
    DataFileHeader& header = data.Header();
    CheckDataFileHeader(header, DigestsOf(engine), table_name);
    if (header.Encrypted != 0) {
        TDataPassword* password = directory.Session().FindPasswordByCheck(header.PasswordCheck);
        if (password == nullptr)
            data.RaiseError(ZOLVEK_NOTSUFFTABLERIGHTS);
        data.SetCipher(&password->Key());
    }
    data.ReadDescriptors();
    CheckOtherHeaders(directory, table_name, data, false);
    // The structure (fields, record size, locale) must hold before the file's length is judged
    // by it: a damaged record size would otherwise cut good records off.
    DataFileHeader structure = header;
    structure.NextRecordNo = std::max(header.NextRecordNo, 1);
    structure.FirstFreeRecord = 0;
    structure.RecordCount = 0;
    uint64_t first = FirstRecordOffset(header.FieldCount);
    VerifyDataFileHeader(
        structure, data.Fields(), first + uint64_t(structure.NextRecordNo - 1) * header.RecordSize,
        [](uint32_t locale) { return IsLocaleAvailable(locale); }, table_name);
    CheckOtherHeaders(directory, table_name, data, true);
    uint64_t size = uint64_t(data.Size());
    if (size < first)
        data.RaiseCorrupt();
    uint64_t records = (size - first) / header.RecordSize;
    if (records >= uint64_t(INT32_MAX))
        data.RaiseCorrupt();
    // The BLOB file is judged before anything is written.
    if (header.BlobFieldCount > 0)
        FitBlobFileToWholeBlocks(directory, table_name, data, result);
    MakeMissingIndexFile(directory, table_name, data, result);

    TFileFit fit { int64_t(header.NextRecordNo) - 1, records, header.RecordCount };
    bool changed = false;
    if ((size - first) % header.RecordSize != 0) {
        data.Truncate(first + records * header.RecordSize);
        result.rebuilt.push_back("a record cut short at the end of the data file was removed");
        changed = true;
    }
    if (uint64_t(header.NextRecordNo) != records + 1) {
        result.rebuilt.push_back("the data file holds " + std::to_string(records)
            + " record slots, its header said " + std::to_string(int64_t(header.NextRecordNo) - 1));
        header.NextRecordNo = int32_t(records + 1);
        changed = true;
    }
    if (header.FirstFreeRecord < 0 || uint64_t(header.FirstFreeRecord) > records) {
        header.FirstFreeRecord = 0;
        changed = true;
    }
    // Counted again from the records; until then it must not stop the table from opening.
    if (header.RecordCount < 0 || uint64_t(header.RecordCount) > records) {
        header.RecordCount = 0;
        changed = true;
    }
    if (changed)
        data.WriteHeader(true);
    return fit;
}

// The readable fields of an image, for the lines naming a record that could not be kept.
std::string RecordText(const std::vector<FieldDescriptor>& fields, const uint8_t* image) {
    std::string text;
    for (const FieldDescriptor& field : fields) {
        if (field.DataType != kTypeString || FieldIsNull(field, image))
            continue;
        text += (text.empty() ? " (" : ", ") + field.Name + "=";
        text += StringFieldValue(field, image);
    }
    return text.empty() ? text : text + ")";
}

// Walks the BLOB chains of the records and remembers which record each block belongs to; the
// first record to claim a block keeps it.
class TChainChecker {
public:
    TChainChecker(TBlobFile& blobs, const std::string& table_name)
        : blobs_(blobs)
        , table_name_(table_name)
        , owner_(size_t(blobs.UnitCount()) + 1, 0) { }

    struct TRecordChains {
        std::vector<std::string> lost; // per field whose value could not be kept: the reason
        std::vector<std::string> restored; // per field whose cleared null flag was set back
    };

    // Checks every BLOB field of the record's image and claims the blocks of the chains that
    // check out. A field whose chain does not is set to null in the image (the record keeps its
    // other values). A field that reads null but still refers to a chain lost its null flag:
    // when the chain checks out, the flag is set back.
    TRecordChains CheckRecord(
        const std::vector<FieldDescriptor>& fields, uint8_t* image, uint32_t record) {
        TRecordChains result;
        for (const FieldDescriptor& field : fields) {
            if (field.DataType != kTypeBlob)
                continue;
            bool null = FieldIsNull(field, image);
            uint32_t first = LoadU32(image + field.FieldOffset + 1);
            if (null && first == 0)
                continue;
            std::vector<uint32_t> claimed;
            std::string reason = CheckChain(field, image, record, claimed);
            if (reason.empty()) {
                if (null) {
                    image[field.FieldOffset] = 1;
                    result.restored.push_back(field.Name);
                }
                continue;
            }
            for (uint32_t n : claimed)
                owner_[n] = 0;
            image[field.FieldOffset] = 0; // the null flag
            std::memset(image + field.FieldOffset + 1, 0, field.PhysicalSize);
            result.lost.push_back("field " + field.Name + ": "
                + (null ? "it read null, and its reference to block " + std::to_string(first)
                            + " does not hold: "
                        : std::string())
                + reason);
        }
        return result;
    }

    // Gives back the blocks a record claimed (a record that is not kept after all).
    void Release(uint32_t record) {
        for (uint32_t& owner : owner_) {
            if (owner == record)
                owner = 0;
        }
    }

    bool Owned(uint32_t block) const { return owner_[block] != 0; }
    int32_t HighestSerial() const { return highest_serial_; }

private:
    std::string CheckChain(const FieldDescriptor& field, const uint8_t* image, uint32_t record,
        std::vector<uint32_t>& claimed) {
        const uint8_t* reference = image + field.FieldOffset + 1;
        uint32_t first = LoadU32(reference);
        int32_t serial = LoadI32(reference + 4);
        // A value that is there (the field is not null) has a chain.
        if (first == 0)
            return "it has no chain";
        uint32_t blocks = blobs_.UnitCount();
        size_t capacity = blobs_.BlockPayloadCapacity();
        uint32_t previous = 0;
        uint64_t total = 0;
        uint64_t stored = 0;
        uint64_t chain = 0;
        std::vector<uint32_t> stray_totals; // blocks after the first that carry a total size
        try {
            for (uint32_t n = first; n != 0;) {
                if (n > blocks)
                    return "its chain leads to block " + std::to_string(n) + " past the file";
                if (owner_[n] == record)
                    return "its chain runs in a circle at block " + std::to_string(n);
                if (owner_[n] != 0)
                    return "block " + std::to_string(n) + " also belongs to record "
                        + std::to_string(owner_[n]);
                TPinned<TBlock> block(blobs_.GetBlock(nullptr, n));
                if (block->Serial() != serial)
                    return "block " + std::to_string(n) + " belongs to another value";
                if (block->Previous() != previous || block->Used() > capacity)
                    return "block " + std::to_string(n) + " is not linked as its chain says";
                if (chain == 0)
                    total = block->TotalSize();
                else if (block->TotalSize() != 0)
                    stray_totals.push_back(n);
                stored += block->Used();
                owner_[n] = record;
                claimed.push_back(n);
                ++chain;
                previous = n;
                n = block->Next();
            }
            if (stored != total || (total > 0 && chain != (total + capacity - 1) / capacity))
                return "its chain holds " + std::to_string(stored) + " bytes in "
                    + std::to_string(chain) + " blocks for a value of " + std::to_string(total);
            if (field.Compression >= 1 && field.Compression <= 9 && total > 0) {
                std::vector<uint8_t> value;
                blobs_.LoadChain(nullptr, first, serial, value);
                blobs_.DecompressValue(value.data(), value.size(), table_name_);
            }
            // Only the first block of a chain records the value's size; the value itself is
            // whole, so the stray sizes are cleared rather than the value dropped.
            for (uint32_t n : stray_totals) {
                TPinned<TBlock> block(blobs_.GetBlock(nullptr, n));
                block->SetTotalSize(0);
                block->MarkDirty();
            }
        } catch (const EZOLVEKEngineError& error) {
            return error.what();
        }
        highest_serial_ = std::max(highest_serial_, serial);
        return {};
    }

    TBlobFile& blobs_;
    const std::string& table_name_;
    std::vector<uint32_t> owner_;
    int32_t highest_serial_ = 0;
};

// Gives the table back to its directory on every path.
class TRepairHold {
public:
    TRepairHold(TDataDirectory& directory, const std::string& table_name)
        : directory_(directory)
        , table_(directory.AcquireTable(table_name, true, false)) { }
    ~TRepairHold() {
        try {
            directory_.ReleaseTable(table_);
        } catch (...) {
            NoteSwallowedFailure();
        }
    }
    TRepairHold(const TRepairHold&) = delete;
    TRepairHold& operator=(const TRepairHold&) = delete;
    TDataTable& operator*() const { return *table_; }

private:
    TDataDirectory& directory_;
    TDataTable* table_;
};

// The indexes as they were before the repair, asked whether they hold a record's keys: that
// tells a record whose RecordHash or status byte was damaged (its keys are all there, pointing
// at it) from one whose values were (its keys are not). A damaged or missing index confirms
// nothing.
class TOldIndexes {
public:
    TOldIndexes(TIndexFile& index, const std::vector<std::unique_ptr<TIndexKeyInfo>>& keys) {
        try {
            for (const auto& key_info : keys)
                trees_.push_back(std::make_unique<TIndexTree>(index, *key_info, nullptr));
        } catch (const EZOLVEKEngineError&) {
            trees_.clear();
        }
    }

    bool HoldRecord(const uint8_t* image, uint32_t n) {
        if (trees_.empty())
            return false;
        try {
            for (const auto& tree : trees_) {
                tree->Keys().BuildKey(image, key_.data());
                TIndexPosition position;
                if (tree->Seek(key_.data(), tree->Keys().KeyLength(), position)
                    != TSeekResult::srFound)
                    return false;
                uint32_t record = 0;
                if (!tree->ReadEntry(position, found_.data(), record) || record != n)
                    return false;
            }
        } catch (const EZOLVEKEngineError&) {
            return false;
        }
        return true;
    }

    // Whether the secondary indexes knew these values at record n, whatever its RecordID (the
    // RecordID that ends non-unique keys is left out of the comparison); true when there is no
    // secondary index to ask.
    bool HeldValues(const uint8_t* image, uint32_t n, bool without_secondaries) {
        if (trees_.size() <= 1)
            return without_secondaries;
        try {
            for (size_t k = 1; k < trees_.size(); ++k) {
                TIndexTree& tree = *trees_[k];
                tree.Keys().BuildKey(image, key_.data());
                size_t length = tree.Keys().KeyLength()
                    - (tree.Keys().Unique() ? 0 : size_t(kNonUniqueKeySuffix));
                TIndexPosition position;
                if (tree.Seek(key_.data(), length, position) != TSeekResult::srFound)
                    return false;
                bool held = false;
                // Entries of equal values, one per record: a bounded walk along them.
                for (int step = 0; step < 4096 && !held; ++step) {
                    uint32_t record = 0;
                    if (!tree.ReadEntry(position, found_.data(), record)
                        || std::memcmp(found_.data(), key_.data(), length) != 0)
                        break;
                    held = record == n;
                    if (!held && tree.Next(position) != TStepResult::stMoved)
                        break;
                }
                if (!held)
                    return false;
            }
        } catch (const EZOLVEKEngineError&) {
            return false;
        }
        return true;
    }

private:
    std::vector<std::unique_ptr<TIndexTree>> trees_;
    std::vector<uint8_t> key_ = std::vector<uint8_t>(kMaxKeyLength);
    std::vector<uint8_t> found_ = std::vector<uint8_t>(kMaxKeyLength);
};

// What a crash leaves when a file's length reached the disk and its bytes did not: a slot of
// zeros (the number in bytes 1..4 is put there by the read).
bool AllZeroSlot(const uint8_t* image, size_t size) {
    return image[0] == 0 && std::all_of(image + 5, image + size, [](uint8_t b) { return b == 0; });
}

// What the indexes cannot vouch for in a record's values, for the line of a record kept on
// their word: the fields no index covers (BLOBs are checked by their chains) and the string
// fields only case-insensitive indexes cover; "" when every value is covered exactly.
std::string WhatIndexesCannotCheck(
    const std::vector<FieldDescriptor>& fields, const TIndexFile& index, uint8_t secondary) {
    std::string uncovered;
    std::string caseless;
    for (const FieldDescriptor& field : fields) {
        if (field.DataType == kTypeBlob)
            continue;
        bool covered = false;
        bool exactly = false;
        for (uint8_t slot = 0; slot <= secondary; ++slot) {
            const IndexDescriptor& descriptor = index.Slots()[slot];
            for (size_t k = 0; k < descriptor.FieldCount && k < descriptor.FieldList.size(); ++k) {
                if (descriptor.FieldList[k] != field.FieldNo)
                    continue;
                covered = true;
                exactly = exactly || !descriptor.CaseInsensitive || field.DataType != kTypeString;
            }
        }
        if (!covered)
            uncovered += (uncovered.empty() ? "" : ", ") + field.Name;
        else if (!exactly)
            caseless += (caseless.empty() ? "" : ", ") + field.Name;
    }
    std::string text;
    if (!uncovered.empty())
        text = "no index covers " + uncovered;
    if (!caseless.empty())
        text += (text.empty() ? "" : "; ") + std::string("the indexes hold ") + caseless
            + " without its letter case";
    return text;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

// The byte and bit of the record's values whose flip makes them match the stored RecordHash:
// one damaged bit is then set back exactly. Empty when no single bit does (BLOB slots, which the
// hash leaves out, are not tried).
std::optional<std::pair<size_t, uint8_t>> BitTheHashPointsAt(
    const std::vector<FieldDescriptor>& fields, const uint8_t* image, size_t record_size) {
    TDigest stored;
    std::memcpy(stored.data(), RecordHashOf(image), stored.size());
    std::vector<uint8_t> copy(image, image + record_size);
    std::vector<bool> tried(record_size, true);
    for (size_t i = kRecordHeaderSize; i < record_size; ++i)
        tried[i] = false;
    for (const FieldDescriptor& field : fields) {
        if (field.DataType != kTypeBlob)
            continue;
        for (size_t i = field.FieldOffset; i <= field.FieldOffset + field.PhysicalSize; ++i)
            tried[i] = true;
    }
    for (size_t i = kRecordHeaderSize; i < record_size; ++i) {
        if (tried[i])
            continue;
        for (int bit = 0; bit < 8; ++bit) {
            copy[i] ^= uint8_t(1u << bit);
            if (ComputeRecordHash(fields, copy.data(), record_size) == stored)
                return std::make_pair(i, uint8_t(1u << bit));
            copy[i] ^= uint8_t(1u << bit);
        }
    }
    return std::nullopt;
}

// Whether the stored RecordHash differs from the values' own in one bit: the hash took the
// damage, the values are as they were written.
bool HashOffByOneBit(
    const std::vector<FieldDescriptor>& fields, const uint8_t* image, size_t record_size) {
    TDigest computed = ComputeRecordHash(fields, image, record_size);
    const uint8_t* stored = RecordHashOf(image);
    int bits = 0;
    for (size_t i = 0; i < computed.size(); ++i)
        bits += std::popcount(uint8_t(computed[i] ^ stored[i]));
    return bits == 1;
}

// A record kept only once it has a RecordID of its own.
struct TDeferredRecord {
    uint32_t record;
    std::string why;
    std::vector<std::string> changes;
};

} // namespace

TRepairResult RepairTable(TDataDirectory& directory, const std::string& table_name) {
    TRepairResult result;
    TFileFit fit = FitFilesToWholeUnits(directory, table_name, result);
    TRepairHold hold(directory, table_name);
    TDataTable& table = *hold;
    if (table.ReadOnly())
        table.RaiseError(ZOLVEK_OSEACCES);
    TDataFile& data = table.DataFile();
    TIndexFile& index = table.IndexFile();
    TBlobFile& blobs = table.BlobFile();
    const std::vector<FieldDescriptor>& fields = data.Fields();
    size_t record_size = data.Header().RecordSize;

    uint8_t secondary = index.Header().SecondaryIndexCount;
    std::vector<std::unique_ptr<TIndexKeyInfo>> keys;
    for (uint8_t slot = 0; slot <= secondary; ++slot)
        keys.push_back(std::make_unique<TIndexKeyInfo>(
            slot, index.Slots()[slot], fields, data.Header().LocaleID, table_name));
    bool id_primary = index.Slots()[kPrimaryIndexSlot].IsDefaultPrimary();
    const TDigest no_hash {};
    auto hash_matches = [&](const uint8_t* image) {
        TDigest stored;
        std::memcpy(stored.data(), RecordHashOf(image), stored.size());
        return stored == no_hash || stored == ComputeRecordHash(fields, image, record_size);
    };

    // Against the indexes as they were: whether they hold the keys of the records whose
    // RecordHash does not match, and of the deleted slots that look like live records; and which
    // records that share a RecordID hold values the indexes never had at their numbers.
    uint32_t slots = data.PhysicalCount();
    std::vector<uint8_t> image(record_size);
    std::vector<bool> confirmed(size_t(slots) + 1, false);
    std::vector<bool> on_free_list(size_t(slots) + 1, false);
    // Records that share a RecordID with another (the other one's number) whose values the old
    // indexes did not know there: a slot that took another record's bytes, its own lost.
    std::map<uint32_t, uint32_t> copies;
    {
        TOldIndexes old(index, keys);
        std::vector<std::pair<int32_t, uint32_t>> ids; // RecordID, record
        // The free list as it was, walked as far as it holds.
        for (int64_t n = data.Header().FirstFreeRecord; n > 0 && n <= int64_t(slots);) {
            if (on_free_list[size_t(n)])
                break;
            on_free_list[size_t(n)] = true;
            TPinned<TRecord> record(data.ReadRecord(nullptr, uint32_t(n), false, rdNone));
            if (!RecordDeleted(record->Data()))
                break;
            n = RecordLink(record->Data());
        }
        for (uint32_t n = 1; n <= slots; ++n) {
            {
                TPinned<TRecord> record(data.ReadRecord(nullptr, n, true, rdForward));
                std::memcpy(image.data(), record->Data(), record_size);
            }
            // A deleted slot that carries its own number (a live record's mark) or that the free
            // list does not reach may be a live record whose status byte took damage: the
            // indexes tell, since a delete takes a record's keys out of them (its RecordID may
            // have taken the damage too, so the secondary keys count without it).
            if (RecordDeleted(image.data()))
                confirmed[n] = (RecordLink(image.data()) == n || !on_free_list[n])
                    && (old.HoldRecord(image.data(), n) || old.HeldValues(image.data(), n, false));
            else if (!AllZeroSlot(image.data(), record_size) && !hash_matches(image.data()))
                confirmed[n] = old.HoldRecord(image.data(), n);
            if (!RecordDeleted(image.data()) && !AllZeroSlot(image.data(), record_size))
                ids.emplace_back(RecordIDOf(image.data()), n);
        }
        std::sort(ids.begin(), ids.end());
        for (size_t i = 0; i < ids.size(); ++i) {
            bool before = i > 0 && ids[i - 1].first == ids[i].first;
            bool after = i + 1 < ids.size() && ids[i + 1].first == ids[i].first;
            if (!before && !after)
                continue;
            uint32_t n = ids[i].second;
            {
                TPinned<TRecord> record(data.ReadRecord(nullptr, n, false, rdNone));
                std::memcpy(image.data(), record->Data(), record_size);
            }
            if (!old.HeldValues(image.data(), n, true))
                copies[n] = before ? ids[i - 1].second : ids[i + 1].second;
        }
    }
    const std::string unchecked = WhatIndexesCannotCheck(fields, index, secondary);

    // Every index starts again from no pages.
    index.DiscardAll();
    index.TruncateToHeader(false);
    index.ResetHeader();
    std::vector<std::unique_ptr<TIndexTree>> trees;
    for (const auto& key_info : keys)
        trees.push_back(std::make_unique<TIndexTree>(index, *key_info, nullptr));

    std::optional<TChainChecker> chains;
    if (table.HasBlobFile())
        chains.emplace(blobs, table_name);
    const FieldDescriptor* autoinc = nullptr;
    for (const FieldDescriptor& field : fields) {
        if (field.DataType == kTypeInteger && field.SubType == kSubTypeAutoInc)
            autoinc = &field;
    }

    std::vector<uint32_t> free_slots;
    std::vector<TDeferredRecord> deferred;
    uint32_t live_found = 0; // live slots found, kept or not
    int32_t highest_id = 0;
    int32_t highest_autoinc = 0;
    std::vector<std::vector<uint8_t>> built(keys.size(), std::vector<uint8_t>(kMaxKeyLength));
    auto note_counters = [&](const uint8_t* kept) {
        highest_id = std::max(highest_id, RecordIDOf(kept));
        if (autoinc != nullptr && !FieldIsNull(*autoinc, kept))
            highest_autoinc = std::max(highest_autoinc, LoadI32(FieldValuePointer(*autoinc, kept)));
    };
    auto write_back = [&](uint32_t n, const uint8_t* changed) {
        TPinned<TRecord> record(data.ReadRecord(nullptr, n, false, rdNone));
        std::memcpy(record->Data(), changed, record_size);
        record->MarkDirty();
    };
    for (uint32_t n = 1; n <= slots; ++n) {
        {
            TPinned<TRecord> record(data.ReadRecord(nullptr, n, true, rdForward));
            std::memcpy(image.data(), record->Data(), record_size);
        }
        std::vector<std::string> changes; // what was set back or written again, for the report
        bool rewrite = false;
        if (RecordDeleted(image.data())) {
            bool own_number = RecordLink(image.data()) == n;
            if (!own_number && on_free_list[n]) {
                free_slots.push_back(n);
                continue;
            }
            if (!confirmed[n]) {
                if (own_number)
                    result.not_kept.push_back("record " + std::to_string(n)
                        + ": its status reads deleted, but it carries its own number; the indexes "
                          "do not hold its keys, so it stays deleted"
                        + RecordText(fields, image.data()));
                free_slots.push_back(n);
                continue;
            }
            ++live_found;
            image[0] = kRecordStatusLive;
            SetRecordLink(image.data(), n);
            rewrite = true;
            changes.push_back(std::string("its status read deleted, but ")
                + (own_number ? "it carries its own number and the indexes hold its keys"
                              : "the free list does not reach it and the indexes hold its keys")
                + ": it is live again");
        } else if (AllZeroSlot(image.data(), record_size)) {
            // Not a record with every field null: nothing of it reached the disk. The record
            // that was to be there is named by its number, so that it is not lost unseen.
            result.not_kept.push_back("record " + std::to_string(n)
                + ": its slot is all zeros (a write that did not reach the disk); the slot is "
                  "free");
            free_slots.push_back(n);
            continue;
        } else {
            ++live_found;
        }

        std::string reason;
        if (!hash_matches(image.data())) {
            if (auto bit = BitTheHashPointsAt(fields, image.data(), record_size)) {
                image[bit->first] ^= bit->second;
                rewrite = true;
                changes.push_back("a bit of its values was damaged (byte "
                    + std::to_string(bit->first)
                    + " of the record); its RecordHash showed which, "
                      "and it was set back");
            } else if (HashOffByOneBit(fields, image.data(), record_size)) {
                TDigest hash = ComputeRecordHash(fields, image.data(), record_size);
                std::memcpy(image.data() + 9, hash.data(), hash.size());
                rewrite = true;
                changes.push_back("a bit of its RecordHash was damaged: it was written again");
            } else if (confirmed[n]) {
                TDigest hash = ComputeRecordHash(fields, image.data(), record_size);
                std::memcpy(image.data() + 9, hash.data(), hash.size());
                rewrite = true;
                changes.push_back("its values did not match its RecordHash but agree with its "
                                  "index keys: its RecordHash was written again"
                    + (unchecked.empty() ? std::string() : " (" + unchecked + ")"));
            } else {
                reason = "its values do not match its RecordHash nor its index keys";
            }
        }
        // A key already in an index: a unique key taken by an earlier record is a conflict; a
        // RecordID another record carries (the primary index on RecordID, and non-unique keys
        // that end in it) is given a new one once every record's RecordID is known.
        std::string fresh_id_why;
        if (reason.empty() && RecordIDOf(image.data()) <= 0)
            fresh_id_why
                = "its RecordID " + std::to_string(RecordIDOf(image.data())) + " is not valid";
        for (size_t k = 0; k < keys.size() && reason.empty(); ++k) {
            keys[k]->BuildKey(image.data(), built[k].data());
            if (!trees[k]->KeyExists(built[k].data()))
                continue;
            if (!keys[k]->Unique() || (k == kPrimaryIndexSlot && id_primary)) {
                if (fresh_id_why.empty())
                    fresh_id_why = "its RecordID " + std::to_string(RecordIDOf(image.data()))
                        + " is another record's too";
                continue;
            }
            reason = "its key is taken in the index " + keys[k]->IndexName();
        }
        if (reason.empty() && chains) {
            // A value whose chain is broken is lost, not the record: the key word and the other
            // values stay, and the report names what went.
            TChainChecker::TRecordChains checked = chains->CheckRecord(fields, image.data(), n);
            for (const std::string& what : checked.lost)
                result.not_kept.push_back("record " + std::to_string(n) + ": " + what
                    + "; the record is kept without it" + RecordText(fields, image.data()));
            for (const std::string& name : checked.restored)
                changes.push_back(
                    "field " + name + " read null, but its chain checks out: its value is kept");
            rewrite = rewrite || !checked.lost.empty() || !checked.restored.empty();
        }
        if (!reason.empty()) {
            result.not_kept.push_back(
                "record " + std::to_string(n) + ": " + reason + RecordText(fields, image.data()));
            free_slots.push_back(n);
            continue;
        }
        if (rewrite)
            write_back(n, image.data());
        if (auto copy = copies.find(n); copy != copies.end())
            result.not_kept.push_back("record " + std::to_string(n)
                + ": it carries the RecordID of record " + std::to_string(copy->second)
                + ", and the old indexes had other values at record " + std::to_string(n)
                + ": it seems to hold a copy, and what it held before is lost"
                + RecordText(fields, image.data()));
        if (!fresh_id_why.empty()) {
            deferred.push_back({ n, fresh_id_why, changes });
            continue;
        }
        for (size_t k = 0; k < keys.size(); ++k)
            trees[k]->InsertKey(built[k].data(), n);
        ++result.records_kept;
        note_counters(image.data());
        if (!changes.empty())
            result.changed.push_back("record " + std::to_string(n) + ": " + Joined(changes)
                + RecordText(fields, image.data()));
    }

    // Records that shared a RecordID (a copied slot) or had none get new ones, above every
    // identifier handed out, so that the intact record is kept rather than dropped.
    DataFileHeader& header = data.Header();
    int32_t last_id = std::max(highest_id, header.LastRecordID);
    for (TDeferredRecord& held : deferred) {
        {
            TPinned<TRecord> record(data.ReadRecord(nullptr, held.record, false, rdNone));
            std::memcpy(image.data(), record->Data(), record_size);
        }
        last_id = NextCounterValue(last_id);
        SetRecordID(image.data(), last_id);
        std::string reason;
        for (size_t k = 0; k < keys.size() && reason.empty(); ++k) {
            keys[k]->BuildKey(image.data(), built[k].data());
            if (trees[k]->KeyExists(built[k].data()))
                reason = "its key is taken in the index " + keys[k]->IndexName();
        }
        if (!reason.empty()) {
            if (chains)
                chains->Release(held.record);
            result.not_kept.push_back("record " + std::to_string(held.record) + ": " + reason
                + RecordText(fields, image.data()));
            free_slots.push_back(held.record);
            continue;
        }
        for (size_t k = 0; k < keys.size(); ++k)
            trees[k]->InsertKey(built[k].data(), held.record);
        write_back(held.record, image.data());
        ++result.records_kept;
        note_counters(image.data());
        held.changes.push_back(
            held.why + ": it was given the new RecordID " + std::to_string(last_id));
        result.changed.push_back("record " + std::to_string(held.record) + ": "
            + Joined(held.changes) + RecordText(fields, image.data()));
    }
    std::sort(free_slots.begin(), free_slots.end());
    result.rebuilt.push_back("every index was built again from the records");

    // A data file cut short loses the records of its end: what the header counted and the file
    // no longer holds is named, so that it is not lost without a word.
    if (fit.file_slots < uint64_t(std::max<int64_t>(fit.header_slots, 0))) {
        int64_t gone = int64_t(fit.header_record_count) - int64_t(live_found);
        if (gone > 0)
            result.not_kept.push_back("records " + std::to_string(fit.file_slots + 1) + " to "
                + std::to_string(fit.header_slots) + ": the data file ends after record slot "
                + std::to_string(fit.file_slots) + " where its header counted "
                + std::to_string(fit.header_slots) + "; " + std::to_string(gone) + " of the "
                + std::to_string(fit.header_record_count)
                + " records the header counted are gone with its end");
    }

    // Free slots, lowest first; the slots of records not kept join them.
    for (size_t i = 0; i < free_slots.size(); ++i) {
        TPinned<TRecord> record(data.ReadRecord(nullptr, free_slots[i], false, rdNone));
        uint8_t* slot = record->Data();
        slot[0] = kRecordStatusDeleted;
        SetRecordLink(slot, i + 1 < free_slots.size() ? free_slots[i + 1] : 0);
        record->MarkDirty();
    }
    if (fit.header_record_count != int32_t(result.records_kept))
        result.rebuilt.push_back("the record count was " + std::to_string(fit.header_record_count)
            + ", " + std::to_string(result.records_kept) + " records are kept");
    data.SetRecordCount(int32_t(result.records_kept));
    data.SetFirstFreeRecord(free_slots.empty() ? 0 : int32_t(free_slots.front()));
    // Counters only move forward: identifiers already handed out are never handed out again.
    if (highest_id > header.LastRecordID)
        data.SetLastRecordID(highest_id);
    if (highest_autoinc > header.LastAutoIncValue)
        data.SetLastAutoIncValue(highest_autoinc);
    if (chains && chains->HighestSerial() > header.LastBlobSerial) {
        header.LastBlobSerial = chains->HighestSerial();
        header.HeaderModified = true;
    }

    if (chains) {
        // Blocks no kept chain uses are free, lowest first.
        uint32_t next_free = 0;
        for (uint32_t n = blobs.UnitCount(); n >= 1; --n) {
            if (chains->Owned(n))
                continue;
            TPinned<TBlock> block(blobs.GetBlock(nullptr, n));
            block->SetNext(next_free);
            block->MarkDirty();
            next_free = n;
        }
        blobs.Header().FirstFreeBlock = int32_t(next_free);
        blobs.Header().HeaderModified = true;
    }
    table.FlushTable(true, true, true, table.HasBlobFile(), true);
    return result;
}

} // namespace zolvek
