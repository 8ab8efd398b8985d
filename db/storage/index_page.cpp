// Index pages: header, unpacked entries, packing and unpacking.
//
// Page image (IndexPageSize bytes, little-endian; enciphered as one buffer in encrypted tables):
//   0   1  PageType      0 ptRoot, 1 ptNode, 2 ptLeaf, 3 ptRootLeaf, 4 ptData
//   1   2  EntryCount
//   3   4  PrevPage      left neighbour on the level, 0 = none
//   7   4  NextPage      right neighbour on the level, 0 = none; free pages: next free page
//  11   2  PackedSize    bytes of packed entries on a compressed leaf, else 0
//  13   .  entries, without gaps (ptData: IndexPageSize - 13 raw bytes)
//
// Entries (K = KeyLength; a non-unique key ends in its 4-byte RecordID suffix):
//   ptRoot, ptNode           key (K), child page (4), SubtreeCount (4, not with NoKeyStatistics)
//   leaf, icNone             key (K), record number (4)
//   leaf, icDuplicateByte    d (1), key bytes d..K-1, record number (4)
//   leaf, icTrailingByte     t (1), key without its last t significant bytes, record number (4)
//   leaf, icFull             d (1), t (1), key bytes d..K-1-t, record number (4)
// d: leading bytes shared with the previous entry's key (0 for the first entry, at most 254,
// never reaching into the suffix). t: zero bytes dropped from the end of the key (at most 254),
// counted after the d shared bytes; in a non-unique index they end just before the suffix,
// which is always written, and t is 0 when fewer than 5 bytes follow the shared ones.
//
// Entry in memory (width K + 10): key (K), Ref (4), SubtreeCount (4), DupBytes (1),
// TrailBytes (1).
#include "db/storage/index_page.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/storage/index_file.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

namespace zolvek {

namespace {

// The entry layout of a compressed leaf, and the parse of one packed entry against what is left
// of the data area.
struct TPackedLayout {
    size_t k = 0;
    bool has_dup = false;
    bool has_trail = false;
    size_t suffix = 0;
    size_t max_dup = 0;

    TPackedLayout(const TPageFormat& format, size_t max_dup_bytes)
        : k(format.KeyLength)
        , has_dup(format.Compression == icDuplicateByte || format.Compression == icFull)
        , has_trail(format.Compression == icTrailingByte || format.Compression == icFull)
        , suffix(format.Unique ? 0 : kNonUniqueKeySuffix)
        , max_dup(max_dup_bytes) { }

    // Every packed entry takes at least its compression bytes, the suffix and the record number.
    size_t Smallest() const { return size_t(has_dup) + size_t(has_trail) + suffix + 4; }
};

struct TPackedEntry {
    size_t dup = 0;
    size_t trail = 0;
    size_t kept = 0; // key bytes after the shared ones, before the dropped zeros
    const uint8_t* body = nullptr; // the kept bytes
    const uint8_t* tail = nullptr; // the suffix and the record number
};

// Parses the entry at `offset` of a data area of `available` bytes and advances the offset past
// it; false when the entry does not fit or its counts are impossible.
bool ParsePackedEntry(const TPackedLayout& layout, const uint8_t* data, size_t available,
    size_t& offset, bool first, TPackedEntry& entry) {
    size_t header = size_t(layout.has_dup) + size_t(layout.has_trail);
    if (available - offset < header)
        return false;
    entry.dup = layout.has_dup ? data[offset] : 0;
    entry.trail = layout.has_trail ? data[offset + (layout.has_dup ? 1 : 0)] : 0;
    offset += header;
    if (entry.dup > layout.max_dup || (first && entry.dup != 0)
        || entry.trail > TPage::kMaxTrailBytes)
        return false;
    // Bytes of the key that follow the shared ones, before the suffix.
    size_t body = layout.k - layout.suffix - std::min(entry.dup, layout.k - layout.suffix);
    if (entry.trail > body)
        return false;
    entry.kept = body - entry.trail;
    if (available - offset < entry.kept + layout.suffix + 4)
        return false;
    entry.body = data + offset;
    offset += entry.kept;
    entry.tail = data + offset;
    offset += layout.suffix + 4;
    return true;
}

// Copies `n` bytes 16 at a time: up to 15 bytes more are read after `from + n` and written
// after `to + n`.
void CopyIn16ByteSteps(uint8_t* to, const uint8_t* from, size_t n) {
    for (size_t i = 0; i < n; i += 16)
        std::memcpy(to + i, from + i, 16);
}

size_t RoundUpTo16(size_t n) {
    return (n + 15) & ~size_t(15);
}

} // namespace

TPageFormat TPageFormat::ForSlot(const TIndexFile& file, int slot) {
    TPageFormat format;
    if (slot >= 0 && size_t(slot) < kIndexSlotCount) {
        const IndexDescriptor& descriptor = file.Slots()[size_t(slot)];
        format.KeyLength = descriptor.KeyLength;
        format.Unique = descriptor.Unique;
        format.NoKeyStatistics = descriptor.NoKeyStatistics;
        format.Compression = descriptor.Compression;
    }
    return format;
}

TPage::TPage(TIndexFile& file)
    : TBuffer(file, 0)
    , page_data_size_(size_t(std::max(file.IndexPageSize(), kIndexPageHeaderSize))
          - size_t(kIndexPageHeaderSize))
    , entries_(std::make_shared<std::vector<uint8_t>>()) { }

std::vector<uint8_t>& TPage::Entries() {
    if (entries_.use_count() > 1)
        entries_ = std::make_shared<std::vector<uint8_t>>(*entries_);
    return *entries_;
}

std::vector<uint8_t>& TPage::FreshEntries() {
    if (entries_.use_count() > 1)
        entries_ = std::make_shared<std::vector<uint8_t>>();
    else
        entries_->clear();
    return *entries_;
}

namespace {

std::atomic<uint64_t> page_stamps { 0 };

} // namespace

void TPage::Touch() {
    stamp_ = page_stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TPage::MarkDirty() {
    Touch();
    TBuffer::MarkDirty();
}

void TPage::MarkClean() {
    Touch();
    TBuffer::MarkClean();
}

TIndexFile& TPage::File() const {
    return static_cast<TIndexFile&>(Owner());
}

void TPage::RaiseCorrupt() const {
    Owner().RaiseCorrupt();
}

void TPage::SetFormat(const TPageFormat& format) {
    format_ = format;
    width_ = size_t(format.KeyLength) + kEntryExtra;
}

void TPage::InitForIndex(int slot) {
    SetFormat(TPageFormat::ForSlot(File(), slot));
    page_type_ = ptRoot;
    prev_page_ = 0;
    next_page_ = 0;
    packed_size_ = 0;
    FreshEntries();
    raw_.clear();
    Touch();
}

void TPage::Initialise(int kind) {
    InitForIndex(kind);
    MarkClean();
}

void TPage::CopyFrom(const TPage& source) {
    SetFormat(source.format_);
    page_data_size_ = source.page_data_size_;
    page_type_ = source.page_type_;
    prev_page_ = source.prev_page_;
    next_page_ = source.next_page_;
    packed_size_ = source.packed_size_;
    copied_number_ = source.PageNumber();
    entries_ = source.entries_;
    raw_ = source.raw_;
    MarkClean();
    source_stamp_ = source.stamp_;
    copy_stamp_ = stamp_;
}

void TPage::LoadCopy(const uint8_t* disk, uint32_t page_no, int slot) {
    InitForIndex(slot);
    copied_number_ = page_no;
    source_stamp_ = 0;
    copy_stamp_ = 0;
    Load(disk);
}

bool TPage::IsCurrentCopyOf(const TPage& source) const {
    return Number() == 0 && copy_stamp_ != 0 && stamp_ == copy_stamp_
        && source_stamp_ == source.stamp_ && copied_number_ == source.PageNumber();
}

void TPage::SetPageType(TPageType type) {
    page_type_ = type;
    MarkDirty();
}

void TPage::SetPrevPage(uint32_t page) {
    prev_page_ = page;
    MarkDirty();
}

void TPage::SetNextPage(uint32_t page) {
    next_page_ = page;
    MarkDirty();
}

// ---- Entries ----

uint32_t TPage::Ref(size_t pos) const {
    assert(pos >= 1 && pos <= EntryCount());
    return LoadU32(Entry(pos) + format_.KeyLength);
}

void TPage::SetRef(size_t pos, uint32_t ref) {
    assert(pos >= 1 && pos <= EntryCount());
    StoreU32(Entry(pos) + format_.KeyLength, ref);
    MarkDirty();
}

uint32_t TPage::SubtreeCount(size_t pos) const {
    assert(pos >= 1 && pos <= EntryCount());
    return KeepsCounts() ? LoadU32(Entry(pos) + format_.KeyLength + 4) : 0;
}

void TPage::SetSubtreeCount(size_t pos, uint32_t count) {
    assert(pos >= 1 && pos <= EntryCount());
    if (!KeepsCounts())
        return;
    StoreU32(Entry(pos) + format_.KeyLength + 4, count);
    MarkDirty();
}

void TPage::IncrementSubtreeCount(size_t pos) {
    SetSubtreeCount(pos, SubtreeCount(pos) + 1);
}

void TPage::DecrementSubtreeCount(size_t pos) {
    SetSubtreeCount(pos, SubtreeCount(pos) - 1);
}

size_t TPage::InsertEntry(size_t pos, const uint8_t* key) {
    assert(pos <= EntryCount());
    std::vector<uint8_t>& entries = Entries();
    auto at = entries.begin() + ptrdiff_t(pos * width_);
    at = entries.insert(at, width_, uint8_t(0));
    std::memcpy(&*at, key, format_.KeyLength);
    MarkDirty();
    return pos + 1;
}

size_t TPage::RemoveEntry(size_t pos) {
    assert(pos >= 1 && pos <= EntryCount());
    std::vector<uint8_t>& entries = Entries();
    auto at = entries.begin() + ptrdiff_t((pos - 1) * width_);
    entries.erase(at, at + ptrdiff_t(width_));
    MarkDirty();
    return std::min(pos, EntryCount());
}

void TPage::ReplaceKey(size_t pos, const uint8_t* key) {
    assert(pos >= 1 && pos <= EntryCount());
    if (std::memcmp(Key(pos), key, format_.KeyLength) == 0)
        return;
    bool compressed = IsCompressedLeaf();
    if (compressed)
        AdjustPackedSize(pos, false);
    std::memcpy(Entry(pos), key, format_.KeyLength);
    if (compressed)
        AdjustPackedSize(pos, true);
    MarkDirty();
}

void TPage::InsertEntriesFrom(size_t pos, const TPage& source, size_t first, size_t count) {
    assert(source.width_ == width_ && pos <= EntryCount());
    assert(first >= 1 && first + count - 1 <= source.EntryCount());
    if (count == 0)
        return;
    const uint8_t* from = source.EntryBytes() + (first - 1) * width_;
    std::vector<uint8_t>& entries = Entries();
    entries.insert(entries.begin() + ptrdiff_t(pos * width_), from, from + count * width_);
    MarkDirty();
}

void TPage::RemoveEntries(size_t first, size_t count) {
    assert(first >= 1 && first + count - 1 <= EntryCount());
    if (count == 0)
        return;
    std::vector<uint8_t>& entries = Entries();
    auto at = entries.begin() + ptrdiff_t((first - 1) * width_);
    entries.erase(at, at + ptrdiff_t(count * width_));
    MarkDirty();
}

void TPage::ClearEntries() {
    FreshEntries();
    packed_size_ = 0;
    MarkDirty();
}

void TPage::AssignEntries(const uint8_t* bytes, size_t count) {
    FreshEntries().assign(bytes, bytes + count * width_);
    MarkDirty();
}

uint32_t TPage::SubtreeTotal() const {
    if (!HasChildren())
        return uint32_t(EntryCount());
    return CountBefore(EntryCount() + 1);
}

uint32_t TPage::CountBefore(size_t pos) const {
    if (!HasChildren())
        return pos > 0 ? uint32_t(pos - 1) : 0;
    if (format_.NoKeyStatistics)
        return 0;
    uint32_t sum = 0;
    const uint8_t* count = EntryBytes() + format_.KeyLength + 4;
    for (size_t i = 1; i < pos; ++i, count += width_)
        sum += LoadU32(count);
    return sum;
}

// ---- Capacity and packed size ----

size_t TPage::Capacity() const {
    size_t per_entry = size_t(format_.KeyLength) + 4;
    if (HasChildren() && !format_.NoKeyStatistics)
        per_entry += 4;
    return page_data_size_ / per_entry;
}

bool TPage::IsOverfull() const {
    if (IsCompressedLeaf())
        return packed_size_ > page_data_size_;
    return EntryCount() > Capacity();
}

size_t TPage::MaxDupBytes() const {
    size_t limit = format_.KeyLength;
    if (!format_.Unique)
        limit = limit >= kNonUniqueKeySuffix ? limit - kNonUniqueKeySuffix : 0;
    return std::min<size_t>(limit, kMaxDupBytes);
}

uint8_t TPage::SharedBytes(const uint8_t* previous, const uint8_t* key) const {
    if (format_.Compression != icDuplicateByte && format_.Compression != icFull)
        return 0;
    size_t limit = MaxDupBytes();
    size_t dup = 0;
    while (dup < limit && previous[dup] == key[dup])
        ++dup;
    return uint8_t(dup);
}

uint8_t TPage::ComputeDup(size_t pos) const {
    return pos <= 1 ? 0 : SharedBytes(Entry(pos - 1), Entry(pos));
}

uint8_t TPage::ComputeTrail(size_t pos, size_t dup) const {
    if (format_.Compression != icTrailingByte && format_.Compression != icFull)
        return 0;
    size_t k = format_.KeyLength;
    size_t end = k;
    size_t span = k - dup;
    if (!format_.Unique) {
        if (k < dup + kNonUniqueKeySuffix + 1)
            return 0;
        end = k - kNonUniqueKeySuffix;
        span = k - dup - kNonUniqueKeySuffix;
    }
    const uint8_t* key = Entry(pos);
    size_t trail = 0;
    while (trail < span && trail < kMaxTrailBytes && key[end - 1 - trail] == 0)
        ++trail;
    return uint8_t(trail);
}

size_t TPage::PackedEntrySize(size_t dup, size_t trail) const {
    size_t k = format_.KeyLength;
    switch (format_.Compression) {
    case icDuplicateByte:
        return k - dup + 5;
    case icTrailingByte:
        return k - trail + 5;
    case icFull:
        return k - dup - trail + 6;
    default:
        return k + 4;
    }
}

size_t TPage::StoredEntrySize(size_t pos) const {
    return PackedEntrySize(DupBytes(pos), TrailBytes(pos));
}

void TPage::SetCompression(size_t pos, uint8_t dup, uint8_t trail) {
    uint8_t* entry = Entry(pos);
    entry[format_.KeyLength + 8] = dup;
    entry[format_.KeyLength + 9] = trail;
}

void TPage::RecomputeCompression(size_t pos) {
    if (!IsCompressedLeaf())
        return;
    uint8_t dup = ComputeDup(pos);
    SetCompression(pos, dup, ComputeTrail(pos, dup));
    MarkDirty();
}

void TPage::AdjustPackedSize(size_t pos, bool inserting) {
    if (!IsCompressedLeaf())
        return;
    size_t count = EntryCount();
    assert(pos >= 1 && pos <= count);
    if (inserting) {
        RecomputeCompression(pos);
        packed_size_ += uint32_t(StoredEntrySize(pos));
        if (pos < count) {
            packed_size_ -= uint32_t(StoredEntrySize(pos + 1));
            RecomputeCompression(pos + 1);
            packed_size_ += uint32_t(StoredEntrySize(pos + 1));
        }
    } else {
        packed_size_ -= uint32_t(StoredEntrySize(pos));
        if (pos < count) {
            packed_size_ -= uint32_t(StoredEntrySize(pos + 1));
            // The successor's predecessor will be entry pos - 1: compare against that now.
            uint8_t dup = pos > 1 ? SharedBytes(Entry(pos - 1), Entry(pos + 1)) : 0;
            SetCompression(pos + 1, dup, ComputeTrail(pos + 1, dup));
            packed_size_ += uint32_t(StoredEntrySize(pos + 1));
        }
    }
    MarkDirty();
}

void TPage::RecalcPackedSize() {
    uint32_t size = 0;
    if (IsCompressedLeaf()) {
        for (size_t pos = 1; pos <= EntryCount(); ++pos)
            size += uint32_t(StoredEntrySize(pos));
    }
    if (size != packed_size_) {
        packed_size_ = size;
        MarkDirty();
    }
}

uint32_t TPage::ComputePackedSize() const {
    if (!IsCompressedLeaf())
        return 0;
    uint32_t size = 0;
    for (size_t pos = 1; pos <= EntryCount(); ++pos) {
        uint8_t dup = ComputeDup(pos);
        size += uint32_t(PackedEntrySize(dup, ComputeTrail(pos, dup)));
    }
    return size;
}

std::vector<uint8_t>& TPage::RawData() {
    Touch();
    if (raw_.size() != page_data_size_)
        raw_.resize(page_data_size_);
    return raw_;
}

// ---- Reading and writing ----

void TPage::Load(const uint8_t* disk) {
    TIndexFile& file = File();
    const uint8_t* image = disk;
    std::vector<uint8_t> deciphered;
    if (TCipherContext* cipher = file.Cipher()) {
        deciphered.assign(disk, disk + file.UnitSizeOnDisk());
        cipher->DecryptBuffer(deciphered.data(), deciphered.size());
        image = deciphered.data();
    }
    Unpack(image);
    MarkClean();
}

void TPage::Unpack(const uint8_t* image) {
    std::vector<uint8_t>& entries = FreshEntries();
    raw_.clear();
    packed_size_ = 0;
    if (image[0] > ptData)
        RaiseCorrupt();
    page_type_ = TPageType(image[0]);
    size_t count = LoadU16(image + 1);
    prev_page_ = LoadU32(image + 3);
    next_page_ = LoadU32(image + 7);
    uint32_t stored_packed_size = LoadU16(image + 11);
    const uint8_t* data = image + kIndexPageHeaderSize;
    const size_t available = page_data_size_;

    if (page_type_ == ptData) {
        raw_.assign(data, data + available);
        return;
    }
    if (count == 0)
        return; // a free page keeps whatever else its header held
    const size_t k = format_.KeyLength;
    if (k == 0)
        RaiseCorrupt();

    if (!IsLeaf() || format_.Compression == icNone) {
        size_t stored = HasChildren() && !format_.NoKeyStatistics ? k + 8 : k + 4;
        if (count > available / stored || stored_packed_size != 0)
            RaiseCorrupt();
        entries.resize(count * width_);
        for (size_t pos = 1; pos <= count; ++pos) {
            const uint8_t* from = data + (pos - 1) * stored;
            uint8_t* entry = entries.data() + (pos - 1) * width_;
            std::memcpy(entry, from, k + 4);
            if (stored == k + 8)
                std::memcpy(entry + k + 4, from + k + 4, 4);
        }
        return;
    }

    // Compressed leaf: walk the entries with every length checked against what is left.
    const TPackedLayout layout(format_, MaxDupBytes());
    if (k < layout.suffix || count > available / layout.Smallest())
        RaiseCorrupt();
    entries.resize(count * width_);
    size_t offset = 0;
    for (size_t pos = 1; pos <= count; ++pos) {
        TPackedEntry packed;
        if (!ParsePackedEntry(layout, data, available, offset, pos == 1, packed))
            RaiseCorrupt();
        uint8_t* entry = entries.data() + (pos - 1) * width_;
        const size_t body_offset = size_t(packed.body - data);
        if (packed.dup + packed.kept + 16 <= k + 4
            && body_offset + RoundUpTo16(packed.kept) <= available) {
            // Most keys are short: copy in whole 16-byte steps, then clear the up to 15 bytes
            // each copy wrote past its end, which belong to the key's zero trail (or to the
            // suffix, written below). A call per copy would cost more than the copies.
            CopyIn16ByteSteps(entry, entry - width_, packed.dup);
            CopyIn16ByteSteps(entry + packed.dup, packed.body, packed.kept);
            std::memset(entry + packed.dup + packed.kept, 0, 16);
        } else {
            if (packed.dup > 0)
                std::memmove(entry, entry - width_, packed.dup);
            std::memcpy(entry + packed.dup, packed.body, packed.kept);
        }
        // The trail bytes stay zero, as the entries were zero-filled. (Sizes the compiler
        // sees: the suffix is 4 bytes or none.)
        if (layout.suffix == 4)
            std::memcpy(entry + k - 4, packed.tail, 8);
        else
            std::memcpy(entry + k - layout.suffix, packed.tail, layout.suffix + 4);
        entry[k + 8] = uint8_t(packed.dup);
        entry[k + 9] = uint8_t(packed.trail);
    }
    if (offset != stored_packed_size)
        RaiseCorrupt();
    packed_size_ = uint32_t(offset);
}

void TPage::Save(uint8_t* disk) {
    TIndexFile& file = File();
    const size_t unit = file.UnitSizeOnDisk();
    std::memset(disk, 0, unit);
    const size_t count = EntryCount();
    disk[0] = page_type_;
    // A page that cannot hold its entries is written so that reading it back fails loudly,
    // rather than with a count that silently loses keys.
    StoreU16(disk + 1, uint16_t(std::min<size_t>(count, 0xFFFF)));
    StoreU32(disk + 3, prev_page_);
    StoreU32(disk + 7, next_page_);
    StoreU16(
        disk + 11, IsCompressedLeaf() ? uint16_t(std::min<uint32_t>(packed_size_, 0xFFFF)) : 0);
    uint8_t* data = disk + kIndexPageHeaderSize;
    const size_t available = page_data_size_;

    if (page_type_ == ptData) {
        std::memcpy(data, raw_.data(), std::min(raw_.size(), available));
    } else if (!IsCompressedLeaf()) {
        const size_t k = format_.KeyLength;
        size_t stored = HasChildren() && !format_.NoKeyStatistics ? k + 8 : k + 4;
        for (size_t pos = 1; pos <= count && pos * stored <= available; ++pos)
            std::memcpy(data + (pos - 1) * stored, Key(pos), stored);
    } else {
        const size_t k = format_.KeyLength;
        const bool has_dup
            = format_.Compression == icDuplicateByte || format_.Compression == icFull;
        const bool has_trail
            = format_.Compression == icTrailingByte || format_.Compression == icFull;
        const size_t suffix = format_.Unique ? 0 : kNonUniqueKeySuffix;
        size_t offset = 0;
        for (size_t pos = 1; pos <= count; ++pos) {
            size_t dup = DupBytes(pos);
            size_t trail = TrailBytes(pos);
            size_t size = PackedEntrySize(dup, trail);
            if (offset + size > available)
                break;
            const uint8_t* entry = Key(pos);
            if (has_dup)
                data[offset++] = uint8_t(dup);
            if (has_trail)
                data[offset++] = uint8_t(trail);
            size_t kept = k - suffix - dup - trail;
            std::memcpy(data + offset, entry + dup, kept);
            offset += kept;
            std::memcpy(data + offset, entry + k - suffix, suffix + 4);
            offset += suffix + 4;
        }
    }
    if (TCipherContext* cipher = file.Cipher())
        cipher->EncryptBuffer(disk, unit);
    MarkClean();
}

// ---- Leaf images ----

TLeafImage::TLeafImage(TIndexFile& file)
    : file_(file)
    , page_data_size_(file.PayloadSize()) { }

void TLeafImage::RaiseCorrupt() const {
    file_.RaiseCorrupt();
}

bool TLeafImage::Assign(std::vector<uint8_t>& image, const TPageFormat& format) {
    if (image.size() < file_.UnitSizeOnDisk())
        RaiseCorrupt();
    if (TCipherContext* cipher = file_.Cipher())
        cipher->DecryptBuffer(image.data(), file_.UnitSizeOnDisk());
    data_ = image.data() + kIndexPageHeaderSize;
    if (image[0] > ptData)
        RaiseCorrupt();
    TPageType type = TPageType(image[0]);
    count_ = LoadU16(image.data() + 1);
    prev_page_ = LoadU32(image.data() + 3);
    next_page_ = LoadU32(image.data() + 7);
    stored_packed_size_ = LoadU16(image.data() + 11);
    if (type != ptLeaf && type != ptRootLeaf)
        return false;
    k_ = format.KeyLength;
    if (count_ > 0 && k_ == 0)
        RaiseCorrupt();
    packed_ = format.Compression != icNone;
    if (!packed_) {
        if (count_ > page_data_size_ / (k_ + 4) || stored_packed_size_ != 0)
            RaiseCorrupt();
    } else if (count_ > 0) {
        size_t limit
            = format.Unique ? k_ : (k_ >= kNonUniqueKeySuffix ? k_ - kNonUniqueKeySuffix : 0);
        const TPackedLayout layout(format, std::min<size_t>(limit, TPage::kMaxDupBytes));
        if (k_ < layout.suffix || count_ > page_data_size_ / layout.Smallest())
            RaiseCorrupt();
        has_dup_ = layout.has_dup;
        has_trail_ = layout.has_trail;
        max_dup_ = layout.max_dup;
        body_end_ = k_ - layout.suffix;
        tail_ = layout.suffix + 4;
        decoded_.assign(k_ + 4, 0);
        used_ = 0;
    }
    Rewind();
    return true;
}

void TLeafImage::Rewind() {
    pos_ = 0;
    offset_ = 0;
    key_ = nullptr;
    if (used_ > 0)
        std::memset(decoded_.data(), 0, used_);
    used_ = 0;
}

bool TLeafImage::Next() {
    if (pos_ == count_)
        return false;
    if (!packed_) {
        key_ = data_ + pos_ * (k_ + 4);
        ++pos_;
        return true;
    }
    // As TPage::Load reads a packed entry, with the same checks.
    const uint8_t* data = data_;
    size_t offset = offset_;
    const size_t header = size_t(has_dup_) + size_t(has_trail_);
    if (page_data_size_ - offset < header)
        RaiseCorrupt();
    size_t dup = has_dup_ ? data[offset] : 0;
    size_t trail = has_trail_ ? data[offset + (has_dup_ ? 1 : 0)] : 0;
    offset += header;
    if (dup > max_dup_ || (pos_ == 0 && dup != 0) || trail > TPage::kMaxTrailBytes)
        RaiseCorrupt();
    size_t body = body_end_ - dup;
    if (trail > body)
        RaiseCorrupt();
    size_t kept = body - trail;
    if (page_data_size_ - offset < kept + tail_)
        RaiseCorrupt();
    // The shared bytes are the previous key's; what follows them is this entry's, then zeros
    // where the previous key still held bytes.
    uint8_t* key = decoded_.data();
    std::memcpy(key + dup, data + offset, kept);
    offset += kept;
    size_t end = dup + kept;
    if (used_ > end)
        std::memset(key + end, 0, used_ - end);
    used_ = end;
    if (tail_ == 8)
        std::memcpy(key + body_end_, data + offset, 8);
    else
        std::memcpy(key + body_end_, data + offset, tail_);
    offset_ = offset + tail_;
    key_ = key;
    ++pos_;
    if (pos_ == count_ && offset_ != stored_packed_size_)
        RaiseCorrupt();
    return true;
}

} // namespace zolvek
