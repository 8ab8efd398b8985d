// The data file: header, descriptors and record slots.
#include "db/storage/data_file.h"

#include "db/base/errors.h"
#include "db/base/value_text.h"
#include "db/storage/engine.h"
#include "db/storage/records.h"

#include <algorithm>
#include <cstring>

namespace zolvek {

double LastUpdatedNow() {
    int32_t day = 0;
    int32_t ms = 0;
    LocalNow(day, ms);
    return EncodeLastUpdated(day, ms);
}

TRecord::TRecord(TDataFile& owner, size_t size)
    : TBuffer(owner, size) { }

// The base class fills the cached image from the disk bytes first; deciphering then happens in
// place on the cache, so a cached record is always plain. Without a cipher the image stays as
// read.
void TRecord::Load(const uint8_t* disk) {
    TBuffer::Load(disk);
    if (TCipherContext* cipher = static_cast<TDataFile&>(Owner()).Cipher())
        cipher->DecryptBuffer(Data(), Size());
}

// The disk copy is enciphered after the base class writes it, and the cached image is left plain.
// Enciphering Data() instead would leave ciphertext in the cache.
void TRecord::Save(uint8_t* disk) {
    TBuffer::Save(disk);
    if (TCipherContext* cipher = static_cast<TDataFile&>(Owner()).Cipher())
        cipher->EncryptBuffer(disk, Size());
}

TDataFile::TDataFile(TDataEngine& engine)
    : TBufferedFile(engine.OpenFiles(), engine.Errors())
    , engine_(engine) { }

std::unique_ptr<TBuffer> TDataFile::CreateUnit() {
    return std::make_unique<TRecord>(*this, header_.RecordSize);
}

uint16_t TDataFile::CorruptCode() const {
    return ZOLVEK_FILECORRUPT;
}

// The memory budget is divided by RecordSize plus 36 and capped by the count setting, with a floor
// of one unit. For example, 32768 / (100 + 36) gives 240 units for 100-byte records. Before a
// header is read, RecordSize is 0 and the count setting applies.
uint32_t TDataFile::CacheSizeInUnits() const {
    const TEngineSettings& settings = engine_.Settings();
    if (header_.RecordSize == 0)
        return settings.MaxTableDataBufferCount;
    uint32_t by_memory = settings.MaxTableDataBufferSize / (uint32_t(header_.RecordSize) + 36);
    return std::max<uint32_t>(1, std::min(by_memory, settings.MaxTableDataBufferCount));
}

// Read-ahead takes half the cache, so a cache of 1 unit still reads ahead 1.
uint32_t TDataFile::DefaultReadAheadLimit() const {
    return std::max<uint32_t>(1, Capacity() / 2);
}

void TDataFile::CheckRoomForOneMore() {
    const TEngineLimits& limits = engine_.Limits();
    // This is the offset just past the last physical record. The check fails when the record count
    // limit is reached or that end already lies beyond the largest file allowed.
    uint64_t end_of_last = FirstUnitOffset() + uint64_t(PhysicalCount()) * header_.RecordSize;
    if (PhysicalCount() >= limits.max_record_count || end_of_last > limits.max_file_size)
        RaiseError(ZOLVEK_TABLEFULL);
}

void TDataFile::CountOneMoreUnit() {
    // NextRecordNo is one past the last physical slot, so this extends PhysicalCount by one.
    header_.NextRecordNo += 1;
    header_.HeaderModified = true;
}

void TDataFile::CreateFile() {
    Create();
    header_ = DataFileHeader::New(engine_.SignatureDigest());
    fields_.clear();
    descriptors_changed_ = false;
}

// The on-disk copy is forgotten before the read and noted after it, so the image noted always
// matches the bytes just read. HeaderModified is cleared because header_ now equals the disk.
void TDataFile::ReadHeader() {
    uint8_t image[DataFileHeader::kSize];
    ForgetHeaderOnDisk();
    ReadAt(0, image, sizeof image);
    header_.Decode(image);
    header_.HeaderModified = false;
    NoteHeaderOnDisk(image, sizeof image);
}

const uint8_t* TDataFile::StageHeader() {
    // This works on a copy, so header_ keeps its counters. The kept time lets WriteHeader encode
    // the same bytes as the staged image, as long as nothing else in the header changed in
    // between.
    DataFileHeader next = header_;
    next.ChangeCount += 1;
    next.LastUpdated = LastUpdatedNow();
    next.Encode(staged_header_.data());
    staged_last_updated_ = next.LastUpdated;
    return staged_header_.data();
}

bool TDataFile::WriteHeader(bool force) {
    // An unforced call writes only a header that was marked modified; a forced one always writes
    // and bumps ChangeCount.
    if (!force && !header_.HeaderModified)
        return false;
    header_.ChangeCount += 1;
    // The time StageHeader put in the image the journal has, so that the write brings it.
    header_.LastUpdated = staged_last_updated_ ? *staged_last_updated_ : LastUpdatedNow();
    staged_last_updated_.reset();
    uint8_t image[DataFileHeader::kSize];
    header_.Encode(image);
    ForgetHeaderOnDisk();
    WriteAt(0, image, sizeof image);
    NoteHeaderOnDisk(image, sizeof image);
    if (owner_ != nullptr)
        owner_->MarkChanged();
    header_.HeaderModified = false;
    return true;
}

void TDataFile::MarkHeaderChanged() {
    header_.ChangeCount += 1;
    header_.HeaderModified = true;
}

bool TDataFile::ReReadHeaderReportChange() {
    // ReadHeader overwrites header_, so unwritten local changes are replaced by the disk values.
    uint32_t before = header_.ChangeCount;
    ReadHeader();
    return header_.ChangeCount != before;
}

void TDataFile::ReadDescriptors() {
    // The header check has bounded FieldCount to 1..1024.
    std::vector<uint8_t> block(size_t(header_.FieldCount) * kDescriptorSize);
    ReadAt(kFileHeaderSize, block.data(), block.size());
    if (cipher_ != nullptr)
        cipher_->DecryptBuffer(block.data(), block.size());
    fields_ = DecodeFieldDescriptors(block.data(), header_.FieldCount);
    descriptors_changed_ = false;
}

bool TDataFile::WriteDescriptors(bool force) {
    if (!force && !descriptors_changed_)
        return false;
    // The descriptors are encoded into a scratch block, and only that block is enciphered; fields_
    // stays plain.
    std::vector<uint8_t> block(fields_.size() * kDescriptorSize);
    EncodeFieldDescriptors(fields_, block.data());
    if (cipher_ != nullptr)
        cipher_->EncryptBuffer(block.data(), block.size());
    WriteAt(kFileHeaderSize, block.data(), block.size());
    descriptors_changed_ = false;
    if (owner_ != nullptr)
        owner_->MarkChanged();
    return true;
}

void TDataFile::SetDescriptors(std::vector<FieldDescriptor> fields, std::string_view table_name) {
    // The layout is computed before `fields` is moved from, and RecordSize and BlobFieldCount come
    // from it.
    RecordLayout layout = ComputeRecordLayout(fields, table_name);
    fields_ = std::move(fields);
    header_.FieldCount = uint16_t(fields_.size());
    header_.RecordSize = layout.RecordSize;
    header_.BlobFieldCount = int16_t(layout.BlobFieldCount);
    header_.HeaderModified = true;
    descriptors_changed_ = true;
}

void TDataFile::SetRecordCount(int32_t count) {
    // Each setter returns early on an equal value, so HeaderModified is set only by a real change.
    if (header_.RecordCount == count)
        return;
    header_.RecordCount = count;
    header_.HeaderModified = true;
}

int32_t TDataFile::TakeNextRecordID() {
    header_.LastRecordID = NextCounterValue(header_.LastRecordID);
    header_.HeaderModified = true;
    return header_.LastRecordID;
}

void TDataFile::SetLastRecordID(int32_t id) {
    if (header_.LastRecordID == id)
        return;
    header_.LastRecordID = id;
    header_.HeaderModified = true;
}

void TDataFile::SetLastAutoIncValue(int32_t value) {
    if (header_.LastAutoIncValue == value)
        return;
    header_.LastAutoIncValue = value;
    header_.HeaderModified = true;
}

int32_t TDataFile::TakeNextAutoIncValue() {
    header_.LastAutoIncValue = NextCounterValue(header_.LastAutoIncValue);
    header_.HeaderModified = true;
    return header_.LastAutoIncValue;
}

int32_t TDataFile::TakeNextBlobSerial() {
    header_.LastBlobSerial = NextCounterValue(header_.LastBlobSerial);
    header_.HeaderModified = true;
    return header_.LastBlobSerial;
}

void TDataFile::SetFirstFreeRecord(int32_t record) {
    if (header_.FirstFreeRecord == record)
        return;
    header_.FirstFreeRecord = record;
    header_.HeaderModified = true;
}

uint32_t TDataFile::NextFreeRecordNumber() const {
    // For example, an empty free list with NextRecordNo 11 (ten physical slots) yields 11, a new
    // slot at the end.
    return header_.FirstFreeRecord != 0 ? uint32_t(header_.FirstFreeRecord)
                                        : uint32_t(header_.NextRecordNo);
}

TRecord* TDataFile::TakeSlot(TUnitRequester* requester) {
    uint32_t n = NextFreeRecordNumber();
    // Slot numbers run 1..PhysicalCount+1; the last of these appends a new slot.
    if (n == 0 || n > PhysicalCount() + 1)
        RaiseCorrupt();
    TBuffer* unit = GetUnit(requester, 0, n, false, rdNone);
    if (unit == nullptr)
        return nullptr;
    TRecord* record = static_cast<TRecord*>(unit);
    uint8_t* image = record->Data();
    if (header_.FirstFreeRecord != 0) {
        // Only a deleted slot may head the free list; anything else is a damaged file.
        if (!RecordDeleted(image)) {
            // The record is released before raising so the pinned unit is not held by the failure.
            ReleaseUnit(record);
            RaiseCorrupt();
        }
        // The deleted slot's link becomes the new head; 0 empties the list.
        uint32_t next_free = RecordLink(image);
        if (next_free > PhysicalCount()) {
            ReleaseUnit(record);
            RaiseCorrupt();
        }
        SetFirstFreeRecord(int32_t(next_free));
    }
    // The whole image is zeroed, then its link takes the slot's own number.
    std::memset(image, 0, record->Size());
    SetRecordLink(image, n);
    record->MarkDirty();
    return record;
}

void TDataFile::FreeSlot(TRecord* record) {
    uint8_t* image = record->Data();
    // This pushes onto the free list. For example, with head 7, freeing record 3 links 3 to 7 and
    // makes 3 the head.
    image[0] = kRecordStatusDeleted;
    SetRecordLink(image, header_.FirstFreeRecord != 0 ? uint32_t(header_.FirstFreeRecord) : 0);
    SetFirstFreeRecord(int32_t(record->Number()));
    record->MarkDirty();
}

TRecord* TDataFile::ReadRecord(
    TUnitRequester* requester, uint32_t n, bool read_ahead, TReadDirection direction) {
    // Only existing slots, 1..PhysicalCount, can be read.
    if (n == 0 || n > PhysicalCount())
        RaiseCorrupt();
    TBuffer* unit = GetUnit(requester, 0, n, read_ahead, direction);
    if (unit == nullptr)
        return nullptr;
    // Deleted records keep their free-list link; only live ones get their own number stamped.
    if (!RecordDeleted(unit->Data()))
        SetRecordLink(unit->Data(), n); // not a change: the stored value of a live record is unused
    return static_cast<TRecord*>(unit);
}

const uint8_t* TDataFile::ScanRecord(TUnitRequester* requester, uint32_t n, uint32_t run_records,
    TUnitRun& run, TPinned<TRecord>& pin) {
    // The previous pin is dropped first, so a record from the run never leaves an earlier record
    // pinned.
    pin.Reset();
    bool pinned = false;
    TBuffer* unit = GetUnitFromRun(requester, 0, n, run_records, run, pinned);
    if (unit == nullptr)
        return nullptr;
    if (pinned)
        pin = TPinned<TRecord>(unit);
    if (!RecordDeleted(unit->Data()))
        SetRecordLink(unit->Data(), n); // as ReadRecord: not a change
    return unit->Data();
}

bool TDataFile::ScanRecordInto(
    TUnitRequester* requester, uint32_t n, uint32_t run_records, TUnitRun& run, uint8_t* out) {
    TBuffer* cached = nullptr;
    const uint8_t* disk = UnitBytesFromRun(requester, n, run_records, run, cached);
    const size_t size = header_.RecordSize;
    // A cached record is copied while pinned; the pin ends with this block.
    if (cached != nullptr) {
        TPinned<TRecord> pin(static_cast<TRecord*>(cached));
        if (!RecordDeleted(pin->Data()))
            SetRecordLink(pin->Data(), n); // as ReadRecord: not a change
        std::memcpy(out, pin->Data(), size);
        return true;
    }
    // With no cached unit and no disk bytes, the requester reported a change.
    if (disk == nullptr)
        return false;
    // As TRecord::Load decodes a unit.
    std::memcpy(out, disk, size);
    if (TCipherContext* cipher = Cipher())
        cipher->DecryptBuffer(out, size);
    if (!RecordDeleted(out))
        SetRecordLink(out, n);
    return true;
}

} // namespace zolvek
