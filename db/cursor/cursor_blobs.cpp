// Open BLOB values of a cursor.
#include "db/cursor/cursor_blobs.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/storage/engine.h"
#include "db/storage/records.h"

#include <algorithm>
#include <cstring>

namespace zolvek {

namespace {

// The BLOB reference in a record: null flag, first block (or negated handle), serial.
uint8_t* Reference(const FieldDescriptor& field, uint8_t* record) {
    // The reference starts one byte past the field's null flag: four bytes of first block, or a
    // negated handle while the value is open, then a four-byte serial.
    return record + field.FieldOffset + 1;
}
const uint8_t* Reference(const FieldDescriptor& field, const uint8_t* record) {
    return record + field.FieldOffset + 1;
}

// Compression levels 1 to 9 mean the stored bytes are compressed; 0 and any other value store them
// plain.
bool Compresses(const FieldDescriptor& field) {
    return field.Compression >= 1 && field.Compression <= 9;
}

} // namespace

TCursorBlobs::TCursorBlobs(TDataTable& table, TUnitRequester* requester)
    : table_(table)
    , requester_(requester) { }

TCursorBlobs::~TCursorBlobs() = default;

// Counts open buffers, not opens: a buffer opened twice counts once here.
size_t TCursorBlobs::OpenCount() const {
    return open_order_.size();
}

// Handles are slot index plus one, so 0 can mean "not open". The search is linear over all
// kMaxOpenBlobs slots.
int32_t TCursorBlobs::HandleOf(const TBlobBuffer* buffer) const {
    for (size_t k = 0; k < kMaxOpenBlobs; ++k) {
        if (slots_[k].get() == buffer)
            return int32_t(k + 1);
    }
    return 0;
}

// Resolves the negated handle that StoreHandle put in the record. A value of 0 or more is a block
// number, so nothing is open. For example, -3 names slot 2. The field-number check keeps a handle
// copied into another field from reaching a buffer it does not own.
TBlobBuffer* TCursorBlobs::BufferOf(const FieldDescriptor& field, const uint8_t* record) const {
    if (field.DataType != kTypeBlob)
        return nullptr;
    int32_t value = LoadI32(Reference(field, record));
    if (value >= 0 || value < -int32_t(kMaxOpenBlobs))
        return nullptr;
    TBlobBuffer* buffer = slots_[size_t(-value - 1)].get();
    if (buffer == nullptr || buffer->Field().FieldNo != field.FieldNo)
        return nullptr;
    return buffer;
}

// Like BufferOf, but raises: a field that is not a BLOB reports its name and table, and a field
// that is not open raises an invalid-handle error.
TBlobBuffer* TCursorBlobs::RequireBuffer(
    const FieldDescriptor& field, const uint8_t* record) const {
    if (field.DataType != kTypeBlob)
        table_.Engine().Errors().RaiseFieldError(ZOLVEK_NOTABLOB, field.Name, table_.TableName());
    TBlobBuffer* buffer = BufferOf(field, record);
    if (buffer == nullptr)
        RaiseError(ZOLVEK_INVALIDBLOBHANDLE);
    return buffer;
}

// Stores the negated handle in place of the block number and passes whether the value is now
// empty. Each write and truncate calls this again, so the empty flag follows the size.
void TCursorBlobs::StoreHandle(
    const FieldDescriptor& field, uint8_t* record, const TBlobBuffer& buffer) {
    uint8_t handle[4];
    StoreI32(handle, -HandleOf(&buffer));
    WriteFieldValue(field, record, handle, 4, 0, buffer.Size() == 0);
}

bool TCursorBlobs::LoadBlob(TBlobBuffer& buffer) {
    std::vector<uint8_t>& data = buffer.Data();
    // Values read one record after the other lie one after the other in the file: once a few
    // chains in a row started where the one before ended, the blocks are read ahead in runs
    // past the cache (as a walk reads records), which they would only churn; the runs grow with
    // the stretch, up to kRunBytes.
    TBlobFile& file = table_.BlobFile();
    // A chain is sequential when it starts exactly where the last loaded chain ended; any other
    // start resets the count to 0.
    const bool sequential
        = buffer.FirstBlock() != 0 && buffer.FirstBlock() == next_sequential_block_;
    sequential_chains_ = sequential ? sequential_chains_ + 1 : 0;
    // A run is used once enough chains in a row were sequential, or when the current run already
    // holds this chain's first block.
    TUnitRun* run = sequential_chains_ >= kChainsBeforeARun || blob_run_.Covers(buffer.FirstBlock())
        ? &blob_run_
        : nullptr;
    // The run is capped both by kRunBytes divided by the unit size (at least one block) and by 8
    // shifted left by the sequential count, which is limited to 8. So 0 chains allow 8 blocks, 3
    // allow 64, and 8 or more allow 2048.
    const uint32_t run_blocks = uint32_t(std::min<uint64_t>(
        std::max<size_t>(1, kRunBytes / std::max<size_t>(1, file.UnitSizeOnDisk())),
        uint64_t(8) << std::min<uint32_t>(sequential_chains_, 8)));
    // Starts as Changed so that a chain error caught from the run path falls into the
    // drop-and-reread branch below.
    TBlobFile::TLoadResult result = TBlobFile::TLoadResult::Changed;
    if (run != nullptr) {
        try {
            result = file.LoadChain(
                requester_, buffer.FirstBlock(), buffer.Serial(), data, run, run_blocks);
        } catch (const EZOLVEKEngineError& error) {
            if (error.Code() != ZOLVEK_ENDOFBLOB && error.Code() != ZOLVEK_MEMOCORRUPT)
                throw;
        }
        // The run may be older than the record that named the chain (read since, from the
        // cache or the file): a chain that does not fit it is read again through the cache.
        if (result == TBlobFile::TLoadResult::Changed) {
            blob_run_.Drop();
            sequential_chains_ = 0;
            run = nullptr;
        }
    }
    // The cache path lets its errors propagate, unlike the run path.
    if (run == nullptr)
        result = file.LoadChain(requester_, buffer.FirstBlock(), buffer.Serial(), data);
    // The end block is computed from the stored size, before decompression. For example, 1000
    // stored bytes with a 500-byte payload per block give first block + 2.
    if (result == TBlobFile::TLoadResult::Loaded && !data.empty())
        next_sequential_block_ = buffer.FirstBlock()
            + uint32_t(
                (data.size() + file.BlockPayloadCapacity() - 1) / file.BlockPayloadCapacity());
    if (result == TBlobFile::TLoadResult::Changed)
        return false;
    if (Compresses(buffer.Field()) && !data.empty())
        data = file.DecompressValue(data.data(), data.size(), table_.TableName());
    // A freshly loaded value counts as unchanged, so WritePendingBlobs skips it.
    buffer.SetChanged(false);
    return true;
}

// A chain that ends early or breaks its links may only mean that the record was changed or
// deleted after the caller read it, and its blocks freed and taken again: that is a change of
// the record (false), not a damaged BLOB file. It is damage when the record in the file still
// refers to this very chain.
bool TCursorBlobs::LoadBlobOrChanged(
    TBlobBuffer& buffer, const FieldDescriptor& field, const uint8_t* record) {
    try {
        return LoadBlob(buffer);
    } catch (const EZOLVEKEngineError& error) {
        if (error.Code() != ZOLVEK_ENDOFBLOB && error.Code() != ZOLVEK_MEMOCORRUPT)
            throw;
        // Damage can only be judged against the stored record. A link outside the data file leaves
        // the original error standing.
        uint32_t number = RecordLink(record);
        if (number < 1 || number > table_.DataFile().PhysicalCount())
            throw;
        TPinned<TRecord> stored(table_.DataFile().ReadRecord(requester_, number));
        // The stored record is live, has the same ID and the same 8 bytes of block and serial. The
        // chain it names really is broken, so the error goes on.
        if (stored && !RecordDeleted(stored->Data())
            && RecordIDOf(stored->Data()) == RecordIDOf(record)
            && std::memcmp(stored->Data() + field.FieldOffset + 1, Reference(field, record), 8)
                == 0)
            throw;
        // Any other stored state means the record moved on since the caller read it.
        return false;
    }
}

size_t TCursorBlobs::OpenBlobField(
    const FieldDescriptor& field, uint8_t* record, TBlobBuffer::TMode mode, bool temporary) {
    if (field.DataType != kTypeBlob)
        table_.Engine().Errors().RaiseFieldError(ZOLVEK_NOTABLOB, field.Name, table_.TableName());
    int32_t value = LoadI32(Reference(field, record));
    // A negative reference means the field already holds an open buffer's handle. No reload
    // happens; the buffer only gains an open.
    if (value < 0) {
        TBlobBuffer* open = BufferOf(field, record);
        if (open == nullptr)
            RaiseError(ZOLVEK_INVALIDBLOBOFFSET);
        // A write open of a temporary buffer makes it permanent instead of counting another open,
        // so ReleaseBlobBuffers(false) no longer drops it.
        if (mode == TBlobBuffer::bmWrite && open->Temporary() && !temporary)
            open->SetTemporary(false);
        else
            open->AddOpen();
        return open->Size();
    }
    // Every open buffer needs a slot, because its handle is the slot number.
    auto free_slot = std::find_if(
        slots_.begin(), slots_.end(), [](const auto& slot) { return slot == nullptr; });
    if (free_slot == slots_.end())
        RaiseError(ZOLVEK_OPENBLOBLIMIT);

    int32_t serial = LoadI32(Reference(field, record) + 4);
    auto buffer = std::make_unique<TBlobBuffer>(
        field, uint32_t(value), serial, RecordLink(record), mode, temporary);
    // The buffer remembers the record number so that WritePendingBlobs can check which record its
    // changes belong to.
    if (!LoadBlobOrChanged(*buffer, field, record)) {
        // Rewritten since the record was read: take the record's new reference, once.
        uint32_t number = RecordLink(record);
        bool reloaded = false;
        if (number >= 1 && number <= table_.DataFile().PhysicalCount()) {
            TPinned<TRecord> stored(table_.DataFile().ReadRecord(requester_, number));
            if (stored && !RecordDeleted(stored->Data())
                && RecordIDOf(stored->Data()) == RecordIDOf(record)) {
                // Copies the stored flag, block and serial (9 bytes) into the caller's record, so
                // the record and the buffer agree on the new chain.
                std::memcpy(record + field.FieldOffset, stored->Data() + field.FieldOffset, 9);
                buffer->SetFirstBlock(LoadU32(Reference(field, record)));
                buffer->SetSerial(LoadI32(Reference(field, record) + 4));
                stored.Reset();
                // A second mismatch right after reading the record's own reference is treated as
                // damage rather than as another change.
                if (!LoadBlob(*buffer))
                    RaiseError(ZOLVEK_MEMOCORRUPT);
                reloaded = true;
            }
        }
        // The record is deleted, has another ID, or its number lies outside the file.
        if (!reloaded)
            RaiseError(ZOLVEK_KEYORRECDELETED);
    }
    // The reference is taken before the move; the buffer object itself stays where it is, so it
    // remains valid after the unique_ptr goes into the slot.
    TBlobBuffer& placed = *buffer;
    size_t slot = size_t(free_slot - slots_.begin());
    *free_slot = std::move(buffer);
    open_order_.push_back(slot);
    StoreHandle(field, record, placed);
    return placed.Size();
}

// Reads are clamped to the value. For example, with size 10, offset 7 and count 5, 3 bytes are
// copied; an offset of 10 or more gives 0.
size_t TCursorBlobs::ReadBlobBytes(const FieldDescriptor& field, const uint8_t* record,
    size_t offset, uint8_t* destination, size_t count) {
    TBlobBuffer* buffer = RequireBuffer(field, record);
    size_t size = buffer->Size();
    if (offset >= size)
        return 0;
    size_t n = std::min(count, size - offset);
    std::memcpy(destination, buffer->Data().data() + offset, n);
    return n;
}

void TCursorBlobs::WriteBlobBytes(const FieldDescriptor& field, uint8_t* record, size_t offset,
    const uint8_t* source, size_t count) {
    TBlobBuffer* buffer = RequireBuffer(field, record);
    // Buffers not opened for writing ignore writes without an error.
    if (buffer->Mode() != TBlobBuffer::bmWrite)
        return;
    // The first test catches offset + count overflowing size_t. The second limits a value to 2^31
    // bytes.
    if (offset > SIZE_MAX - count || offset + count > (size_t(1) << 31))
        RaiseError(ZOLVEK_INVALIDBLOBLEN);
    buffer->SetChanged(true);
    // Writing past the end grows the value; a write inside it never shrinks it.
    if (offset + count > buffer->Size())
        buffer->Resize(offset + count);
    if (count > 0)
        std::memcpy(buffer->Data().data() + offset, source, count);
    StoreHandle(field, record, *buffer);
}

// Resize can shrink or grow the value; only TruncateBlobField lowers the size.
void TCursorBlobs::TruncateBlobField(const FieldDescriptor& field, uint8_t* record, size_t size) {
    TBlobBuffer* buffer = RequireBuffer(field, record);
    if (buffer->Mode() != TBlobBuffer::bmWrite)
        return;
    if (size > (size_t(1) << 31))
        RaiseError(ZOLVEK_INVALIDBLOBLEN);
    buffer->SetChanged(true);
    buffer->Resize(size);
    StoreHandle(field, record, *buffer);
}

size_t TCursorBlobs::BlobFieldSize(const FieldDescriptor& field, const uint8_t* record) {
    return RequireBuffer(field, record)->Size();
}

const std::vector<uint8_t>& TCursorBlobs::BlobValue(
    const FieldDescriptor& field, const uint8_t* record) {
    return RequireBuffer(field, record)->Data();
}

void TCursorBlobs::Free(TBlobBuffer* buffer) {
    int32_t handle = HandleOf(buffer);
    if (handle == 0)
        return;
    // Removing the slot from open_order_ keeps WritePendingBlobs and ReleaseBlobBuffers from
    // touching the freed slot.
    size_t slot = size_t(handle - 1);
    open_order_.erase(std::remove(open_order_.begin(), open_order_.end(), slot), open_order_.end());
    slots_[slot].reset();
}

// Each open needs one close. Only the last close turns the handle back into the block number and
// serial and frees the buffer.
void TCursorBlobs::CloseBlobField(const FieldDescriptor& field, uint8_t* record) {
    TBlobBuffer* buffer = RequireBuffer(field, record);
    buffer->RemoveOpen();
    if (buffer->OpenCount() > 0)
        return;
    // Block and serial are taken from the buffer before Free destroys it.
    uint8_t block[4];
    StoreU32(block, buffer->FirstBlock());
    StoreI32(Reference(field, record) + 4, buffer->Serial());
    Free(buffer);
    WriteFieldValue(field, record, block, 4, 0);
}

// Only changed non-temporary buffers stay open. The loop repeats CloseBlobField until the handle
// is gone, since one close removes only one open.
void TCursorBlobs::DiscardBlobChanges(uint8_t* record) {
    for (const FieldDescriptor& field : table_.DataFile().Fields()) {
        TBlobBuffer* buffer = BufferOf(field, record);
        if (buffer == nullptr || (buffer->Changed() && !buffer->Temporary()))
            continue;
        while (BufferOf(field, record) == buffer)
            CloseBlobField(field, record);
    }
}

// Puts block numbers and serials back into the record while the buffers stay open and keep their
// handles.
void TCursorBlobs::RestoreBlockNumbers(uint8_t* record) {
    for (const FieldDescriptor& field : table_.DataFile().Fields()) {
        TBlobBuffer* buffer = BufferOf(field, record);
        if (buffer == nullptr)
            continue;
        uint8_t block[4];
        StoreU32(block, buffer->FirstBlock());
        WriteFieldValue(field, record, block, 4, 0);
        StoreI32(Reference(field, record) + 4, buffer->Serial());
    }
}

bool TCursorBlobs::WritePendingBlobs(uint8_t* record) {
    TDataFile& data = table_.DataFile();
    TBlobFile& blobs = table_.BlobFile();
    uint32_t record_number = 0;
    bool wrote = false;
    // The first pass checks, before any block is written, that all pending changes come from one
    // record; a mix raises and writes nothing.
    for (size_t slot : open_order_) {
        TBlobBuffer& buffer = *slots_[slot];
        if (!buffer.Changed() || buffer.Mode() == TBlobBuffer::bmOldValues)
            continue;
        if (record_number != 0 && buffer.RecordNumber() != record_number)
            RaiseError(ZOLVEK_MEMOCORRUPT);
        record_number = buffer.RecordNumber();
    }
    for (size_t slot : open_order_) {
        TBlobBuffer& buffer = *slots_[slot];
        if (!buffer.Changed() || buffer.Mode() == TBlobBuffer::bmOldValues)
            continue;
        // Every rewritten value takes a new serial from the data file, so a reader still holding
        // the old serial sees a changed chain.
        int32_t serial = data.TakeNextBlobSerial();
        buffer.SetSerial(serial);
        // An emptied value frees its chain and stores block 0.
        if (buffer.Size() == 0) {
            blobs.FreeChain(requester_, buffer.FirstBlock(), serial);
            buffer.SetFirstBlock(0);
        } else if (Compresses(buffer.Field())) {
            // The buffer keeps the plain value; only the stored bytes are compressed.
            std::vector<uint8_t> packed = blobs.CompressValue(buffer.Data().data(), buffer.Size(),
                buffer.Field().Compression, table_.TableName());
            // The old first block goes with the new bytes to StoreChain; its return value is the
            // chain's first block from now on.
            buffer.SetFirstBlock(blobs.StoreChain(
                requester_, buffer.FirstBlock(), packed.data(), packed.size(), serial));
        } else {
            buffer.SetFirstBlock(blobs.StoreChain(
                requester_, buffer.FirstBlock(), buffer.Data().data(), buffer.Size(), serial));
        }
        buffer.SetChanged(false);
        wrote = true;
    }
    // Only the fields that hold a buffer's handle take its block number: buffers of other
    // records (opened by filters, say) must not reach this record.
    for (const FieldDescriptor& field : data.Fields()) {
        TBlobBuffer* buffer = BufferOf(field, record);
        if (buffer == nullptr || buffer->Mode() == TBlobBuffer::bmOldValues)
            continue;
        uint8_t block[4];
        StoreU32(block, buffer->FirstBlock());
        WriteFieldValue(field, record, block, 4, 0);
        StoreI32(Reference(field, record) + 4, buffer->Serial());
    }
    // Only temporary buffers are dropped here. Others keep their slots, but the record now holds
    // block numbers, not their handles.
    ReleaseBlobBuffers(false);
    return wrote;
}

void TCursorBlobs::ClearRecordBlobs(uint8_t* record) {
    for (const FieldDescriptor& field : table_.DataFile().Fields()) {
        if (field.DataType != kTypeBlob)
            continue;
        // Opened as temporary, so a buffer opened only for this is dropped at the next
        // ReleaseBlobBuffers(false).
        OpenBlobField(field, record, TBlobBuffer::bmWrite, true);
        TruncateBlobField(field, record, 0);
        if (TBlobBuffer* buffer = BufferOf(field, record))
            buffer->SetChanged(true); // an empty value still frees its chain
    }
}

// Walks open_order_ backwards so that erasing an entry does not skip the one after it. No record
// is rewritten here, so records still holding a dropped buffer's handle stop resolving through
// BufferOf.
void TCursorBlobs::ReleaseBlobBuffers(bool all) {
    for (size_t i = open_order_.size(); i-- > 0;) {
        size_t slot = open_order_[i];
        if (all || slots_[slot]->Temporary()) {
            slots_[slot].reset();
            open_order_.erase(open_order_.begin() + ptrdiff_t(i));
        }
    }
}

} // namespace zolvek
