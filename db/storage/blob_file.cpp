// BLOB blocks, chains and compression.
#include "db/storage/blob_file.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/storage/engine.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <zlib.h>

namespace zolvek {

namespace {

// The largest value in bytes that compression, decompression, a replacement routine or a chain
// store accepts; growth in DecompressBlobValue stops here.
constexpr size_t kMaxBlobValue = size_t(1) << 31;
// What a chain load reserves at most before it has read the blocks that hold the value.
constexpr uint64_t kInitialChainReserve = uint64_t(1) << 20;

// Forwards the change check of the cursor and asks for a fixed read-ahead.
class TBlockRequester : public TUnitRequester {
public:
    // `inner` may be null (BlockHeadersFitFile passes none); `blocks` is the read-ahead given for
    // every request.
    TBlockRequester(TUnitRequester* inner, uint32_t blocks)
        : inner_(inner)
        , blocks_(blocks) { }
    // With no inner requester the table never counts as changed.
    bool CheckTableChanged() override { return inner_ != nullptr && inner_->CheckTableChanged(); }
    // The file and the int argument are ignored: the read-ahead is the fixed count from
    // construction.
    uint32_t ReadAheadUnits(const TBufferedFile&, int) override { return blocks_; }

private:
    TUnitRequester* inner_;
    uint32_t blocks_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Compression

std::vector<uint8_t> CompressBlobValue(
    const uint8_t* data, size_t size, int level, std::string_view table) {
    // Sizes and levels are checked before they are cast to zlib's types; zlib accepts only levels
    // 1 to 9 here.
    if (size > kMaxBlobValue || level < 1 || level > 9)
        ProcessEngineErrors().RaiseTableError(ZOLVEK_COMPRESS, table);
    // compressBound is the worst case; compress2 rewrites `bound` with the real length, which the
    // resize keeps.
    uLongf bound = compressBound(uLong(size));
    std::vector<uint8_t> out(bound);
    if (compress2(out.data(), &bound, data, uLong(size), level) != Z_OK)
        ProcessEngineErrors().RaiseTableError(ZOLVEK_COMPRESS, table);
    out.resize(bound);
    return out;
}

// The output size is not stored, so the buffer starts at four times the input, at least 256 bytes,
// and doubles as it fills: 100 input bytes start at 400, then grow to 800, 1600 and so on, up to
// kMaxBlobValue.
std::vector<uint8_t> DecompressBlobValue(const uint8_t* data, size_t size, std::string_view table) {
    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK)
        ProcessEngineErrors().RaiseTableError(ZOLVEK_UNCOMPRESS, table);
    std::vector<uint8_t> out(std::max<size_t>(size * 4, 256));
    stream.next_in = const_cast<uint8_t*>(data);
    stream.avail_in = uInt(size);
    int result = Z_OK;
    while (true) {
        // A full buffer at the cap ends the loop with result still Z_OK, which the check below
        // raises as an uncompress error.
        if (stream.total_out == out.size()) {
            if (out.size() >= kMaxBlobValue)
                break;
            out.resize(std::min(out.size() * 2, kMaxBlobValue));
        }
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = uInt(out.size() - stream.total_out);
        // Any result but Z_OK ends the loop: Z_STREAM_END is success, while Z_BUF_ERROR or a data
        // error is raised below.
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK)
            break;
    }
    size_t produced = stream.total_out;
    // Bytes left after the end of the compressed stream count as damage, as does a stream that
    // never ends.
    bool consumed_all = stream.avail_in == 0;
    // The stream is ended before the check, so zlib's state is released whether the value is
    // accepted or raised.
    inflateEnd(&stream);
    if (result != Z_STREAM_END || !consumed_all)
        ProcessEngineErrors().RaiseTableError(ZOLVEK_UNCOMPRESS, table);
    out.resize(produced);
    return out;
}

namespace {

// Runs a replacement routine of the engine component; nullopt when it left the work to zlib. A
// routine that fails, or gives nothing for a value or more than a BLOB can hold, is `code`.
template <typename Routine>
std::optional<std::vector<uint8_t>> RunReplacement(
    const Routine& routine, size_t size, EngineCode code, std::string_view table) {
    // The routine returns true when it did the work into `out`, false to hand it back to zlib; any
    // exception it throws becomes `code`.
    std::vector<uint8_t> out;
    bool handled = false;
    try {
        handled = routine(out);
    } catch (...) {
        ProcessEngineErrors().RaiseTableError(code, table);
    }
    if (!handled)
        return std::nullopt;
    // An empty result is accepted only for an empty input.
    if ((out.empty() && size > 0) || out.size() > kMaxBlobValue)
        ProcessEngineErrors().RaiseTableError(code, table);
    return out;
}

} // namespace

std::vector<uint8_t> TBlobFile::CompressValue(
    const uint8_t* data, size_t size, int level, std::string_view table) const {
    // A Compress hook that handles the value wins; one that declines leaves zlib to compress at
    // the same level.
    if (const auto& compress = engine_.Hooks().Compress) {
        auto out = RunReplacement(
            [&](std::vector<uint8_t>& into) { return compress(data, size, level, into); }, size,
            ZOLVEK_COMPRESS, table);
        if (out)
            return std::move(*out);
    }
    return CompressBlobValue(data, size, level, table);
}

std::vector<uint8_t> TBlobFile::DecompressValue(
    const uint8_t* data, size_t size, std::string_view table) const {
    // Same rule as CompressValue: the Decompress hook first, zlib when it declines.
    if (const auto& decompress = engine_.Hooks().Decompress) {
        auto out = RunReplacement(
            [&](std::vector<uint8_t>& into) { return decompress(data, size, into); }, size,
            ZOLVEK_UNCOMPRESS, table);
        if (out)
            return std::move(*out);
    }
    return DecompressBlobValue(data, size, table);
}

// ---------------------------------------------------------------------------------------------
// TBlock

TBlock::TBlock(TBlobFile& owner, size_t payload_size)
    : TBuffer(owner, payload_size) { }

// Each setter marks the block dirty so the cache writes the change back.
void TBlock::SetPrevious(uint32_t block) {
    previous_ = block;
    MarkDirty();
}

void TBlock::SetNext(uint32_t block) {
    next_ = block;
    MarkDirty();
}

void TBlock::SetSerial(int32_t serial) {
    serial_ = serial;
    MarkDirty();
}

void TBlock::SetTotalSize(uint32_t size) {
    total_size_ = size;
    MarkDirty();
}

// Unlike the setters this does not mark the block dirty; TakeBlock marks it after.
void TBlock::Initialise(int kind) {
    TBuffer::Initialise(kind);
    previous_ = next_ = 0;
    used_ = 0;
    serial_ = 0;
    total_size_ = 0;
}

// Header layout: previous at 0, next at 4, used (16 bits) at 8, serial at 10, total size at 14,
// payload from kBlobBlockHeaderSize. With a cipher, header and payload are decrypted together as
// one buffer.
void TBlock::Load(const uint8_t* disk) {
    // An encrypted block is decrypted in a copy; a plain one is read where it lies.
    std::vector<uint8_t> image;
    const uint8_t* bytes = disk;
    // Decrypting into `image` leaves the on-disk bytes as they were.
    if (TCipherContext* cipher = static_cast<TBlobFile&>(Owner()).Cipher()) {
        image.assign(disk, disk + Size() + kBlobBlockHeaderSize);
        cipher->DecryptBuffer(image.data(), image.size());
        bytes = image.data();
    }
    previous_ = LoadU32(bytes);
    next_ = LoadU32(bytes + 4);
    used_ = LoadU16(bytes + 8);
    serial_ = LoadI32(bytes + 10);
    total_size_ = LoadU32(bytes + 14);
    TBuffer::Load(bytes + kBlobBlockHeaderSize);
}

// Mirrors Load: header and payload are laid out plain, then the whole block is encrypted in place.
void TBlock::Save(uint8_t* disk) {
    StoreU32(disk, previous_);
    StoreU32(disk + 4, next_);
    StoreU16(disk + 8, used_);
    StoreI32(disk + 10, serial_);
    StoreU32(disk + 14, total_size_);
    TBuffer::Save(disk + kBlobBlockHeaderSize);
    if (TCipherContext* cipher = static_cast<TBlobFile&>(Owner()).Cipher())
        cipher->EncryptBuffer(disk, Size() + kBlobBlockHeaderSize);
}

// ---------------------------------------------------------------------------------------------
// TBlobFile

TBlobFile::TBlobFile(TDataEngine& engine, const DataFileHeader& data_header)
    : TBufferedFile(engine.OpenFiles(), engine.Errors())
    , engine_(engine)
    , data_header_(data_header) { }

// Each cache unit is a TBlock whose payload is the file's payload size.
std::unique_ptr<TBuffer> TBlobFile::CreateUnit() {
    return std::make_unique<TBlock>(*this, PayloadSize());
}

uint16_t TBlobFile::CorruptCode() const {
    return ZOLVEK_MEMOCORRUPT;
}

// The byte budget is divided by payload plus 56 bytes per block and capped by the count setting,
// never below 1: payload 968 gives 1024 per block, so a 1 MiB budget allows 1024 blocks, cut to
// 500 if the count setting is 500.
uint32_t TBlobFile::CacheSizeInUnits() const {
    const TEngineSettings& settings = engine_.Settings();
    uint32_t unit = uint32_t(PayloadSize()) + 56;
    return std::max<uint32_t>(
        1, std::min(settings.MaxTableBlobBufferSize / unit, settings.MaxTableBlobBufferCount));
}

// The offset where the existing units end; past the engine's largest file size the table is full.
void TBlobFile::CheckRoomForOneMore() {
    uint64_t end_of_last = FirstUnitOffset() + uint64_t(UnitCount()) * UnitSizeOnDisk();
    if (end_of_last > engine_.Limits().max_file_size)
        RaiseError(ZOLVEK_TABLEFULL);
}

// A new block at the end advances NextBlockNo and flags the header for writing.
void TBlobFile::CountOneMoreUnit() {
    header_.NextBlockNo += 1;
    header_.HeaderModified = true;
}

// The fresh header is built in memory only; nothing of it is written here.
void TBlobFile::CreateFile() {
    Create();
    header_ = BlobFileHeader::New(engine_.SignatureDigest());
}

// The raw image, still encrypted, is noted as the header on disk; memory then matches disk, so the
// modified flag is cleared.
void TBlobFile::ReadHeader() {
    uint8_t image[BlobFileHeader::kSize];
    ForgetHeaderOnDisk();
    ReadAt(0, image, sizeof image);
    NoteHeaderOnDisk(image, sizeof image);
    if (cipher_ != nullptr)
        cipher_->DecryptBuffer(image, sizeof image);
    header_.Decode(image);
    header_.HeaderModified = false;
}

// Encodes the header as it would be with ChangeCount one higher, without touching header_; the
// returned bytes stay valid until the next stage.
const uint8_t* TBlobFile::StageHeader() {
    BlobFileHeader next = header_;
    next.ChangeCount += 1;
    next.Encode(staged_header_.data());
    if (cipher_ != nullptr)
        cipher_->EncryptBuffer(staged_header_.data(), staged_header_.size());
    return staged_header_.data();
}

// Unless forced, only a modified header is written; each write raises ChangeCount so a reader's
// ReReadHeaderReportChange sees the change.
bool TBlobFile::WriteHeader(bool force) {
    if (!force && !header_.HeaderModified)
        return false;
    header_.ChangeCount += 1;
    uint8_t image[BlobFileHeader::kSize];
    header_.Encode(image);
    if (cipher_ != nullptr)
        cipher_->EncryptBuffer(image, sizeof image);
    // The same forget-then-note order as ReadHeader, around the encrypted image.
    ForgetHeaderOnDisk();
    WriteAt(0, image, sizeof image);
    NoteHeaderOnDisk(image, sizeof image);
    // A file with no owner still writes its header.
    if (owner_ != nullptr)
        owner_->MarkChanged();
    header_.HeaderModified = false;
    return true;
}

// A marked header that is then written advances ChangeCount by two: one here, one in WriteHeader.
void TBlobFile::MarkHeaderChanged() {
    header_.ChangeCount += 1;
    header_.HeaderModified = true;
}

// Rereading replaces the header in memory, unsaved changes included.
bool TBlobFile::ReReadHeaderReportChange() {
    uint32_t before = header_.ChangeCount;
    ReadHeader();
    return header_.ChangeCount != before;
}

// Read-ahead is at least one block; forward read-ahead is used only when more than one block is
// asked for.
TBlock* TBlobFile::GetBlock(TUnitRequester* requester, uint32_t n, uint32_t read_ahead_blocks) {
    TBlockRequester adapter(requester, std::max<uint32_t>(1, read_ahead_blocks));
    TBuffer* unit = GetUnit(
        &adapter, 0, n, read_ahead_blocks > 1, read_ahead_blocks > 1 ? rdForward : rdNone);
    return static_cast<TBlock*>(unit);
}

// A negative size counts as empty, and a partial block at the end is not counted: a header plus
// 2.5 blocks gives 2.
uint64_t TBlobFile::WholeBlocksInFile() {
    uint64_t size = uint64_t(std::max<int64_t>(Size(), 0));
    return size <= kFileHeaderSize ? 0 : (size - kFileHeaderSize) / UnitSizeOnDisk();
}

// Checks the first `sample` blocks (all held ones when `sample` is 0) plus the last held block,
// for a payload length and links that fit the file.
bool TBlobFile::BlockHeadersFitFile(uint32_t sample) {
    uint64_t held = std::min<uint64_t>(WholeBlocksInFile(), UnitCount());
    uint64_t bound = WholeBlocksInFile();
    uint64_t checked = 0;
    uint64_t misfits = 0;
    auto check = [&](uint32_t n) {
        TPinned<TBlock> block(GetBlock(nullptr, n));
        ++checked;
        if (!block || block->Used() > PayloadSize() || block->Previous() > bound
            || block->Next() > bound)
            ++misfits;
    };
    // With 10 held and sample 3, blocks 1 to 3 and 10 are checked: one misfit passes, two fail (8
    // > 4); a single checked block that misfits fails.
    uint64_t front = sample == 0 ? held : std::min<uint64_t>(sample, held);
    for (uint32_t n = 1; n <= front; ++n)
        check(n);
    if (held > front)
        check(uint32_t(held));
    // One damaged link is a chain's damage; read at the wrong block size, payload bytes taken
    // for headers misfit by the many.
    return misfits < 2 ? misfits == 0 || checked > 1 : misfits * 4 <= checked;
}

// Gives a pinned block of a chain or raises corruption; the block is released before raising so no
// pin is left.
TBlock* TBlobFile::ChainBlock(TUnitRequester* requester, uint32_t n, uint32_t read_ahead_blocks) {
    if (!ValidBlockNumber(n))
        RaiseCorrupt();
    TBlock* block = GetBlock(requester, n, read_ahead_blocks);
    if (block == nullptr)
        RaiseCorrupt();
    // A block pinned twice is in use elsewhere, or the chain runs into itself.
    if (block->PinCount() > 1 || block->Used() > PayloadSize()) {
        ReleaseUnit(block);
        RaiseCorrupt();
    }
    return block;
}

// Takes the head of the free list, or the number just past the last block when the list is empty;
// n must lie in 1 to UnitCount() + 1.
TBlock* TBlobFile::TakeBlock(TUnitRequester* requester) {
    uint32_t n = header_.FirstFreeBlock != 0 ? uint32_t(header_.FirstFreeBlock)
                                             : uint32_t(header_.NextBlockNo);
    if (n == 0 || n > UnitCount() + 1)
        RaiseCorrupt();
    TBlock* block = static_cast<TBlock*>(GetUnit(requester, 0, n, false, rdNone));
    if (block == nullptr)
        RaiseCorrupt();
    if (header_.FirstFreeBlock != 0) {
        uint32_t next_free = block->Next();
        // A free link out of range or back to the block itself, or a block pinned elsewhere, is
        // damage in the free list.
        if (next_free > UnitCount() || next_free == n || block->PinCount() > 1) {
            ReleaseUnit(block);
            RaiseCorrupt();
        }
        header_.FirstFreeBlock = int32_t(next_free);
        header_.HeaderModified = true;
    }
    // Initialising clears the old free-list link; since Initialise marks nothing, the block is
    // marked dirty here.
    block->Initialise(0);
    block->MarkDirty();
    return block;
}

// The block becomes the new head of the free list, linked through its next field.
void TBlobFile::FreeBlock(TBlock* block) {
    block->SetNext(header_.FirstFreeBlock != 0 ? uint32_t(header_.FirstFreeBlock) : 0);
    header_.FirstFreeBlock = int32_t(block->Number());
    header_.HeaderModified = true;
}

// Copies at most the block's used bytes and returns how many were copied.
size_t TBlobFile::ReadPayload(const TBlock* block, size_t count, uint8_t* destination) const {
    if (count > PayloadSize())
        RaiseError(ZOLVEK_INVALIDBLOBLEN);
    size_t n = std::min<size_t>(count, block->Used());
    std::memcpy(destination, block->Data(), n);
    return n;
}

void TBlobFile::WritePayload(TBlock* block, size_t count, const uint8_t* source) {
    if (count > PayloadSize())
        RaiseError(ZOLVEK_INVALIDBLOBLEN);
    block->used_ = uint16_t(count);
    std::memcpy(block->Data(), source, count);
    block->MarkDirty();
}

// Returns Changed when a block is missing or carries another serial, so the caller can reread;
// block 0 is the empty value.
TBlobFile::TLoadResult TBlobFile::LoadChain(TUnitRequester* requester, uint32_t first_block,
    int32_t serial, std::vector<uint8_t>& value, TUnitRun* run, uint32_t run_blocks) {
    value.clear();
    if (first_block == 0)
        return TLoadResult::Loaded;
    if (!ValidBlockNumber(first_block))
        RaiseCorrupt();
    // Block n, pinned in `pin` when it is the cache's (a block decoded from the run is valid
    // until the next one is asked for); nullptr when the table changed.
    TPinned<TBlock> pin;
    // Blocks covered by the run, or the first block of a new run, come from the run; others come
    // from the cache and stay pinned in `pin`, whose previous block is released first.
    auto fetch = [&](uint32_t n, uint32_t read_ahead, bool new_run) -> TBlock* {
        pin.Reset();
        if (run != nullptr && (run->Covers(n) || new_run)) {
            bool pinned = false;
            TBuffer* unit = GetUnitFromRun(requester, 0, n, run_blocks, *run, pinned);
            if (pinned)
                pin = TPinned<TBlock>(unit);
            return static_cast<TBlock*>(unit);
        }
        pin = TPinned<TBlock>(GetBlock(requester, n, read_ahead));
        return pin.get();
    };
    TBlock* block = fetch(first_block, 0, true);
    // A first block with another serial belongs to a value that was stored after the record was
    // read.
    if (block == nullptr || block->Serial() != serial)
        return TLoadResult::Changed;
    size_t capacity = PayloadSize();
    uint64_t total = block->TotalSize();
    // A value larger than the file could hold is a damaged header, not an allocation request.
    if (block->Previous() != 0 || block->Used() > capacity
        || total > uint64_t(UnitCount()) * capacity)
        RaiseCorrupt();
    if (total == 0)
        return TLoadResult::Loaded;
    // The block count in the header may be damaged as well: the value grows with the blocks
    // actually read (a chain cannot run in a circle past the previous-block checks), so a
    // damaged total size costs no more memory than the file holds.
    value.reserve(size_t(std::min<uint64_t>(total, kInitialChainReserve)));
    size_t done = 0;
    uint32_t visited = 1;
    while (true) {
        // Only the bytes still owed are taken, so used bytes past the total in the last block are
        // ignored.
        size_t piece = std::min<size_t>(block->Used(), total - done);
        value.insert(value.end(), block->Data(), block->Data() + piece);
        done += piece;
        if (done == total)
            break;
        uint32_t next = block->Next();
        if (next == 0)
            RaiseError(ZOLVEK_ENDOFBLOB);
        // More blocks visited than the file holds means the chain loops.
        if (!ValidBlockNumber(next) || ++visited > UnitCount())
            RaiseCorrupt();
        // Read-ahead is the blocks still needed, rounded up: 2500 bytes left at payload 1000 asks
        // for 3.
        uint32_t remaining_blocks
            = uint32_t(std::min<uint64_t>((total - done + capacity - 1) / capacity, UINT32_MAX));
        uint32_t previous = block->Number();
        block = fetch(next, remaining_blocks, false);
        if (block == nullptr || block->Serial() != serial)
            return TLoadResult::Changed;
        // The next block must link back to the one just read.
        if (block->Previous() != previous || block->Used() > capacity || block->PinCount() > 1)
            RaiseCorrupt();
    }
    return TLoadResult::Loaded;
}

// Rewrites the chain in place: old blocks are reused in order, new ones taken when the old chain
// runs out, and any old blocks left over are freed. Returns the first block number, new when
// `first_block` was 0.
uint32_t TBlobFile::StoreChain(TUnitRequester* requester, uint32_t first_block,
    const uint8_t* value, size_t size, int32_t serial) {
    if (size == 0 || size > kMaxBlobValue)
        RaiseError(ZOLVEK_INVALIDBLOBLEN);
    size_t capacity = PayloadSize();
    // Rounded up: 2500 bytes at payload 1000 need 3 blocks.
    uint32_t blocks_needed = uint32_t((size + capacity - 1) / capacity);
    TPinned<TBlock> current;
    uint32_t old_next = 0;
    if (first_block != 0) {
        current = TPinned<TBlock>(ChainBlock(requester, first_block, blocks_needed));
        old_next = current->Next();
    } else {
        current = TPinned<TBlock>(TakeBlock(requester));
        first_block = current->Number();
    }
    // Only the first block records the total size; the others get 0.
    current->SetPrevious(0);
    current->SetTotalSize(uint32_t(size));
    current->SetSerial(serial);
    size_t done = 0;
    uint32_t visited = 1;
    while (true) {
        size_t piece = std::min(capacity, size - done);
        WritePayload(current.get(), piece, value + done);
        done += piece;
        if (done == size)
            break;
        TPinned<TBlock> next;
        if (old_next != 0) {
            if (++visited > UnitCount())
                RaiseCorrupt();
            uint32_t remaining = uint32_t((size - done + capacity - 1) / capacity);
            next = TPinned<TBlock>(ChainBlock(requester, old_next, remaining));
            old_next = next->Next();
        } else {
            next = TPinned<TBlock>(TakeBlock(requester));
        }
        current->SetNext(next->Number());
        next->SetPrevious(current->Number());
        next->SetSerial(serial);
        next->SetTotalSize(0);
        current = std::move(next);
    }
    // The last block ends the chain and is unpinned before any leftover is freed.
    current->SetNext(0);
    current.Reset();
    // An old chain of 5 blocks holding a value that now needs 3 frees its blocks 4 and 5.
    if (old_next != 0)
        FreeChain(requester, old_next, serial);
    return first_block;
}

void TBlobFile::FreeChain(TUnitRequester* requester, uint32_t first_block, int32_t serial) {
    if (first_block == 0)
        return;
    TPinned<TBlock> current(ChainBlock(requester, first_block, 1));
    uint32_t visited = 1;
    while (current) {
        // The next link is read and its block fetched before FreeBlock overwrites the link with
        // the free-list head.
        uint32_t next = current->Next();
        TPinned<TBlock> following;
        if (next != 0) {
            if (++visited > UnitCount())
                RaiseCorrupt();
            following = TPinned<TBlock>(ChainBlock(requester, next, 8));
            following->SetSerial(serial);
        }
        FreeBlock(current.get());
        current = std::move(following);
    }
}

// ---------------------------------------------------------------------------------------------
// TBlobBuffer

TBlobBuffer::TBlobBuffer(const FieldDescriptor& field, uint32_t first_block, int32_t serial,
    uint32_t record_number, TMode mode, bool temporary)
    : field_(field)
    , first_block_(first_block)
    , serial_(serial)
    , record_number_(record_number)
    , mode_(mode)
    , temporary_(temporary) { }

// The changed flag is set only when the size differs; a resize to the same size leaves it as it
// was.
void TBlobBuffer::Resize(size_t size) {
    if (size != data_.size())
        changed_ = true;
    data_.resize(size);
}

} // namespace zolvek
