// The rollback journal of a table.
//
// Layout of the journal file (little-endian). The header fills the first 512 bytes, one
// sector, so that the write that invalidates it is one write that a power cut keeps or loses
// whole:
//
//   offset  width  field
//        0      8  magic "ZOLVEKJR"
//        8      4  format version, 1
//       12      4  offset of the first record, 512
//       16      8  seed of this change's checksums (random, never 0)
//       24      8  length of the data file before the change
//       32      8  length of the index file before the change
//       40      8  length of the BLOB file before the change (0 when the table has none)
//       48      1  files of the table: 1 data, 2 index, 4 BLOB
//       49      3  zero
//       52      2  RecordSize of the table
//       54      2  FieldCount of the table
//       56      4  IndexPageSize of the table
//       60      4  BlobBlockSize of the table
//       64      4  CRC-32 of bytes 0..63
//       68      4  zero
//       72    440  zero
//
// Records follow from offset 512, one after the other, each the bytes of one range of a table
// file as they were on disk before the change altered them (encrypted tables: the encrypted
// bytes). A write saves only the stretches in which it differs from what is on disk; bytes it
// leaves as they are stay unsaved until a later write of the change alters them:
//
//   offset  width  field
//        0      1  file: 0 data, 1 index, 2 BLOB
//        1      3  zero
//        4      4  length n, 1..1048576
//        8      8  offset of the range in its file; the range lies below the file's length above
//       16      n  the bytes
//     16+n      4  CRC-32 of bytes 0..15+n, begun from the checksum of the record before (the
//                  first record: from the CRC-32 of the seed's 8 bytes)
//
// The journal is valid while its header is; a header of zeros is the invalidated journal.
// Playback stops at the first record whose fields or checksum do not hold: records of an earlier
// change carry another seed and never pass, and a record torn by a power cut was written before
// the sync that precedes every table write, so it protects nothing that was overwritten.
#include "db/storage/journal.h"

#include "db/base/bytes.h"
#include "db/base/errors.h"
#include "db/base/side_tasks.h"
#include "db/storage/os_layer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace zolvek {

namespace {

constexpr uint8_t kMagic[8] = { 'Z', 'O', 'L', 'V', 'E', 'K', 'J', 'R' };
constexpr uint32_t kVersion = 1;
constexpr size_t kRecordHead = 16;
constexpr size_t kRecordTail = 4;
// No table file of the engine comes near this; a length beyond it is not a journal of ours.
constexpr uint64_t kMaxFileLength = uint64_t(1) << 48;
// What one write of the journal gathers before it goes out.
constexpr size_t kWriteChunk = size_t(4) << 20;

uint32_t Crc(uint32_t crc, const uint8_t* bytes, size_t count) {
    return uint32_t(crc32(uLong(crc), bytes, uInt(count)));
}

uint32_t SeedChecksum(uint64_t seed) {
    uint8_t bytes[8];
    StoreU64(bytes, seed);
    return Crc(0, bytes, sizeof bytes);
}

uint64_t NewSeed() {
    static std::mutex mutex;
    static std::mt19937_64 random([] {
        std::random_device device;
        uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        return (uint64_t(device()) << 32) ^ device() ^ now ^ (uint64_t(getpid()) << 17);
    }());
    std::lock_guard guard(mutex);
    uint64_t seed = 0;
    while (seed == 0)
        seed = random();
    return seed;
}

// The stretches [begin, end) in which `before` and `after` (`count` bytes each) differ,
// compared eight bytes at a time; stretches less than kJoinGap bytes apart are joined, since
// a record of the journal costs 20 bytes of its own.
constexpr size_t kWord = 8;
constexpr size_t kJoinGap = 32;

template <typename Emit>
void ForEachChangedStretch(const uint8_t* before, const uint8_t* after, size_t count, Emit emit) {
    auto word_differs = [&](size_t at) {
        size_t n = std::min(kWord, count - at);
        return std::memcmp(before + at, after + at, n) != 0;
    };
    size_t at = 0;
    while (at < count) {
        // Skip what is equal: whole blocks first, then a word at a time.
        constexpr size_t kBlock = 256;
        while (at + kBlock <= count && std::memcmp(before + at, after + at, kBlock) == 0)
            at += kBlock;
        while (at + kWord <= count && LoadU64(before + at) == LoadU64(after + at))
            at += kWord;
        if (at >= count || !word_differs(at)) {
            at += kWord;
            continue;
        }
        size_t begin = at;
        size_t end = std::min(count, at + kWord);
        for (size_t next = end; next < count && next - end < kJoinGap; next += kWord) {
            if (word_differs(next))
                end = std::min(count, next + kWord);
        }
        emit(begin, end);
        at = end;
    }
}

struct THeader {
    uint64_t seed = 0;
    std::array<uint64_t, TTableJournal::kFiles> length {};
    uint8_t files = 0;
    TJournalShape shape;
};

// False when the bytes are no journal header (of any table).
bool DecodeHeader(const uint8_t* bytes, THeader& header) {
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0 || LoadU32(bytes + 8) != kVersion
        || LoadU32(bytes + 12) != TTableJournal::kHeaderSize)
        return false;
    if (Crc(0, bytes, 64) != LoadU32(bytes + 64))
        return false;
    header.seed = LoadU64(bytes + 16);
    for (size_t i = 0; i < TTableJournal::kFiles; ++i) {
        header.length[i] = LoadU64(bytes + 24 + 8 * i);
        if (header.length[i] > kMaxFileLength)
            return false;
    }
    header.files = bytes[48];
    header.shape.record_size = LoadU16(bytes + 52);
    header.shape.field_count = LoadU16(bytes + 54);
    header.shape.index_page_size = LoadU32(bytes + 56);
    header.shape.blob_block_size = LoadU32(bytes + 60);
    return header.seed != 0 && (header.files & ~7u) == 0 && (header.files & 3u) == 3u;
}

} // namespace

TTableJournal::TTableJournal(TOpenFileTable& files, TEngineErrors& errors)
    : file_(files, errors) { }

TTableJournal::~TTableJournal() {
    try {
        Detach();
    } catch (...) {
        // A destructor cannot report; the journal stays as it is on disk.
        NoteSwallowedFailure();
    }
}

void TTableJournal::Attach(const std::string& path, const std::string& display_name,
    TEngineFile* data, TEngineFile* index, TEngineFile* blob, const TJournalShape& shape,
    bool read_only, bool exclusive) {
    Detach();
    file_.SetName(path);
    file_.SetDisplayName(display_name);
    file_.read_only = read_only;
    file_.exclusive = exclusive;
    file_.plain_only = true;
    size_t slash = path.find_last_of('/');
    directory_path_ = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    files_ = { data, index, blob };
    shape_ = shape;
    read_only_ = read_only;
    for (TEngineFile* table_file : files_) {
        if (table_file != nullptr)
            table_file->SetWriteGuard(this);
    }
    if (file_.Exists())
        OpenJournal(false);
}

void TTableJournal::Detach() {
    for (TEngineFile* table_file : files_) {
        if (table_file != nullptr && table_file->WriteGuard() == this)
            table_file->SetWriteGuard(nullptr);
    }
    // A journal still live is hot from now on.
    ReleaseLiveLock();
    files_ = {};
    Reset();
    file_.Close();
}

int TTableJournal::FileIndex(const TEngineFile& file) const {
    for (size_t i = 0; i < kFiles; ++i) {
        if (files_[i] == &file)
            return int(i);
    }
    return -1;
}

void TTableJournal::Reset() {
    live_ = false;
    header_written_ = false;
    header_attempted_ = false;
    seed_ = 0;
    chain_ = 0;
    end_ = kHeaderSize;
    original_length_ = {};
    present_ = {};
    written_ = {};
    for (TRangeSet& ranges : covered_)
        ranges.Clear();
    pending_.clear();
    pending_promises_.clear();
    pending_images_.clear();
    promised_.clear();
    promised_images_.clear();
}

void TTableJournal::OpenExisting() {
    // A journal that another table object is creating is held alone until its creator opens it
    // again, a moment later: wait for that rather than refuse the table.
    constexpr int kAttempts = 1000;
    for (int attempt = 1;; ++attempt) {
        try {
            file_.Open();
            return;
        } catch (const EZOLVEKEngineError& error) {
            if (error.ErrorCode() != ZOLVEK_OSEACCES || attempt == kAttempts || !file_.Exists())
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TTableJournal::OpenJournal(bool create) {
    if (file_.IsOpen())
        return;
    if (file_.Exists()) {
        OpenExisting();
        return;
    }
    if (!create)
        return;
    file_.create_new = true;
    try {
        file_.Create();
    } catch (const EZOLVEKEngineError&) {
        file_.create_new = false;
        if (!file_.Exists())
            throw;
        OpenExisting();
        return;
    }
    file_.create_new = false;
    // Whoever may change the table must be able to write its journal, and whoever may read it
    // must be able to look for a hot one.
    if (files_[0] != nullptr)
        file_.TakeAccessOf(files_[0]->Name());
    // A created file is held alone: other processes must be able to open it to look.
    file_.Close();
    file_.Open();
    directory_unsynced_ = true;
}

void TTableJournal::Begin() {
    OpenJournal(true);
    if (!file_.LockRange(kLiveLockOffset, 1))
        file_.RaiseError(ZOLVEK_WRITELOCK);
    lock_held_ = true;
    try {
        Reset();
        for (size_t i = 0; i < kFiles; ++i) {
            present_[i] = files_[i] != nullptr && files_[i]->IsOpen();
            original_length_[i] = present_[i] ? uint64_t(files_[i]->Size()) : 0;
        }
    } catch (...) {
        ReleaseLiveLock();
        Reset();
        throw;
    }
    seed_ = NewSeed();
    chain_ = SeedChecksum(seed_);
    live_ = true;
    ++stats_.changes;
}

void TRangeSet::Add(uint64_t start, uint64_t end) {
    // The first range that ends at or after `start` is the first that meets [start, end).
    auto first = std::lower_bound(ranges_.begin(), ranges_.end(), start,
        [](const TRange& range, uint64_t value) { return range.second < value; });
    auto last = first;
    while (last != ranges_.end() && last->first <= end) {
        start = std::min(start, last->first);
        end = std::max(end, last->second);
        ++last;
    }
    if (first == last) {
        ranges_.insert(first, TRange { start, end });
        return;
    }
    *first = TRange { start, end };
    ranges_.erase(first + 1, last);
}

void TRangeSet::AppendGaps(uint64_t start, uint64_t end, std::vector<TRange>& gaps) const {
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), start,
        [](const TRange& range, uint64_t value) { return range.second <= value; });
    uint64_t position = start;
    for (; it != ranges_.end() && it->first < end && position < end; ++it) {
        if (it->first > position)
            gaps.emplace_back(position, it->first);
        position = std::max(position, it->second);
    }
    if (position < end)
        gaps.emplace_back(position, end);
}

void TTableJournal::Protect(TEngineFile& file, uint64_t offset, uint64_t count,
    const uint8_t* image, const uint8_t* before) {
    int index = FileIndex(file);
    if (index < 0 || replaying_)
        return;
    if (!live_)
        Begin();
    if (!present_[size_t(index)])
        return;
    uint64_t original = original_length_[size_t(index)];
    uint64_t end = count == 0 ? original : std::min(original, offset + count);
    if (offset >= end)
        return;
    const uint64_t length = end - offset;
    auto keep = [&](const uint8_t* bytes, uint64_t count_kept) {
        size_t at = pending_images_.size();
        pending_images_.insert(pending_images_.end(), bytes, bytes + count_kept);
        return at;
    };
    if (image == nullptr || count == 0) {
        size_t before_at = before != nullptr && count != 0 ? keep(before, length) : kNoImage;
        pending_.push_back(TPending { uint8_t(index), offset, length, kNoImage, before_at });
        return;
    }
    size_t image_at = keep(image, length);
    pending_promises_.push_back(TPending { uint8_t(index), offset, length, image_at, kNoImage });
    if (before == nullptr) {
        pending_.push_back(TPending { uint8_t(index), offset, length, image_at, kNoImage });
        return;
    }
    // Both sides are known: only the stretches that differ need to be kept.
    ForEachChangedStretch(before, image, size_t(length), [&](size_t from, size_t to) {
        size_t before_at = keep(before + from, to - from);
        pending_.push_back(
            TPending { uint8_t(index), offset + from, to - from, kNoImage, before_at });
    });
}

bool TTableJournal::Overwrites(TEngineFile& file, uint64_t offset) {
    int index = FileIndex(file);
    if (index < 0 || replaying_)
        return false;
    if (!live_)
        Begin();
    return present_[size_t(index)] && offset < original_length_[size_t(index)];
}

void TTableJournal::EncodeHeader(uint8_t* header) const {
    std::memset(header, 0, kHeaderSize);
    std::memcpy(header, kMagic, sizeof kMagic);
    StoreU32(header + 8, kVersion);
    StoreU32(header + 12, uint32_t(kHeaderSize));
    StoreU64(header + 16, seed_);
    uint8_t files = 0;
    for (size_t i = 0; i < kFiles; ++i) {
        StoreU64(header + 24 + 8 * i, original_length_[i]);
        if (present_[i])
            files |= uint8_t(1u << i);
    }
    header[48] = files;
    StoreU16(header + 52, shape_.record_size);
    StoreU16(header + 54, shape_.field_count);
    StoreU32(header + 56, shape_.index_page_size);
    StoreU32(header + 60, shape_.blob_block_size);
    StoreU32(header + 64, Crc(0, header, 64));
}

bool TTableJournal::HeaderValid(const uint8_t* bytes) const {
    THeader header;
    if (!DecodeHeader(bytes, header) || !(header.shape == shape_))
        return false;
    for (size_t i = 0; i < kFiles; ++i) {
        bool ours = files_[i] != nullptr && files_[i]->IsOpen();
        if (((header.files >> i) & 1u) != (ours ? 1u : 0u))
            return false;
    }
    return true;
}

void TTableJournal::WritePending() {
    if (!live_ || replaying_ || (pending_.empty() && pending_promises_.empty() && header_written_))
        return;
    std::sort(pending_.begin(), pending_.end(), [](const TPending& a, const TPending& b) {
        return a.file != b.file ? a.file < b.file : a.offset < b.offset;
    });
    // Nothing advances until every byte is out: a failed write leaves the same work for the
    // next attempt, at the same place. What this batch saves is `saved` until then.
    std::vector<uint8_t>& out = out_;
    out.clear();
    uint64_t write_at = end_;
    uint64_t end = end_;
    uint32_t chain = chain_;
    if (!header_written_) {
        out.resize(kHeaderSize);
        EncodeHeader(out.data());
        write_at = 0;
        header_attempted_ = true;
    }
    bool wrote_any = false;
    auto write_out = [&] {
        if (out.empty())
            return;
        wrote_any = true;
        file_.WriteAt(write_at, out.data(), out.size());
        ++stats_.writes;
        stats_.bytes += out.size();
        write_at += out.size();
        out.clear();
    };
    std::array<TRangeSet, kFiles>& saved = saved_;
    for (TRangeSet& ranges : saved)
        ranges.Clear();
    auto append_record = [&](uint8_t which, uint64_t offset, const uint8_t* bytes, size_t n) {
        uint8_t head[kRecordHead] = {};
        head[0] = which;
        StoreU32(head + 4, uint32_t(n));
        StoreU64(head + 8, offset);
        uint32_t crc = Crc(Crc(chain, head, sizeof head), bytes, n);
        uint8_t tail[kRecordTail];
        StoreU32(tail, crc);
        out.insert(out.end(), head, head + sizeof head);
        out.insert(out.end(), bytes, bytes + n);
        out.insert(out.end(), tail, tail + sizeof tail);
        chain = crc;
        end += kRecordHead + n + kRecordTail;
        saved[which].Add(offset, offset + n);
        if (out.size() >= kWriteChunk)
            write_out();
    };
    std::vector<TRangeSet::TRange>& unsaved = unsaved_;
    std::vector<TRangeSet::TRange>& gaps = gaps_;
    std::vector<uint8_t>& before = before_;
    for (const TPending& range : pending_) {
        // What neither an earlier batch nor this one holds yet. Bytes below a file's original
        // length that are not held are still on disk as they were when the change began.
        unsaved.clear();
        covered_[range.file].AppendGaps(range.offset, range.offset + range.length, unsaved);
        gaps.clear();
        for (const auto& [start, stop] : unsaved)
            saved[range.file].AppendGaps(start, stop, gaps);
        for (const auto& [start, stop] : gaps) {
            for (uint64_t at = start; at < stop;) {
                size_t n = size_t(std::min<uint64_t>(stop - at, kMaxRecordBytes));
                const uint8_t* old_bytes;
                size_t got = n;
                if (range.before_at != kNoImage) {
                    old_bytes = pending_images_.data() + range.before_at + (at - range.offset);
                } else {
                    before.resize(n);
                    got = files_[range.file]->ReadAt(at, before.data(), n, true);
                    old_bytes = before.data();
                }
                if (got == 0)
                    break;
                if (range.image_at == kNoImage) {
                    append_record(range.file, at, old_bytes, got);
                } else {
                    const uint8_t* after
                        = pending_images_.data() + range.image_at + (at - range.offset);
                    ForEachChangedStretch(old_bytes, after, got, [&](size_t from, size_t to) {
                        append_record(range.file, at + from, old_bytes + from, to - from);
                    });
                }
                at += got;
            }
        }
    }
    write_out();
    // A batch whose bytes were all in the journal already (a header written again, a unit
    // that changes nothing) has nothing to sync.
    if (durable_ && wrote_any) {
        file_.Flush();
        ++stats_.syncs;
        if (directory_unsynced_) {
            if (OSLayer().SyncDirectory(directory_path_.c_str()) != 0) {
                file_.Errors().CaptureOSError();
                file_.RaiseError(ZOLVEK_WRITEERR);
            }
            directory_unsynced_ = false;
            ++stats_.syncs;
        }
    }
    header_written_ = true;
    end_ = end;
    chain_ = chain;
    for (size_t i = 0; i < kFiles; ++i) {
        for (const auto& [start, stop] : saved[i].Ranges())
            covered_[i].Add(start, stop);
    }
    if (!pending_promises_.empty()) {
        size_t images_base = promised_images_.size();
        for (const TPending& range : pending_promises_) {
            promised_.push_back(
                TPromise { range.file, range.offset, range.length, images_base + range.image_at });
        }
        // A later promise of the same place replaces the earlier one.
        std::stable_sort(
            promised_.begin(), promised_.end(), [](const TPromise& a, const TPromise& b) {
                return a.file != b.file ? a.file < b.file : a.offset < b.offset;
            });
        for (size_t i = promised_.size(); i-- > 1;) {
            if (promised_[i - 1].file == promised_[i].file
                && promised_[i - 1].offset == promised_[i].offset)
                promised_.erase(promised_.begin() + ptrdiff_t(i - 1));
        }
        if (promised_images_.empty())
            promised_images_.swap(pending_images_);
        else
            promised_images_.insert(
                promised_images_.end(), pending_images_.begin(), pending_images_.end());
    }
    pending_.clear();
    pending_promises_.clear();
    pending_images_.clear();
}

void TTableJournal::BeforeWrite(
    TEngineFile& file, uint64_t offset, size_t count, const uint8_t* bytes) {
    int index = FileIndex(file);
    if (index < 0 || replaying_)
        return;
    written_[size_t(index)] = true;
    if (bytes == nullptr || promised_.empty()) {
        Protect(file, offset, count, bytes);
        WritePending();
        return;
    }
    // The units of the write that bring exactly what was protected with them need nothing
    // more; the rest is protected now.
    const uint64_t end = offset + count;
    auto protect_stretch = [&](uint64_t from, uint64_t to) {
        if (to > from)
            Protect(file, from, to - from, bytes + (from - offset));
    };
    uint64_t position = offset;
    auto promise = std::lower_bound(
        promised_.begin(), promised_.end(), offset, [index](const TPromise& p, uint64_t value) {
            return p.file != index ? p.file < index : p.offset < value;
        });
    while (position < end && promise != promised_.end() && promise->file == index
        && promise->offset < end) {
        uint64_t at = promise->offset;
        uint64_t length = promise->length;
        if (at + length <= end
            && std::memcmp(
                   promised_images_.data() + promise->image_at, bytes + (at - offset), length)
                == 0) {
            protect_stretch(position, at);
            position = at + length;
            promise = promised_.erase(promise);
        } else {
            ++promise;
        }
    }
    protect_stretch(position, end);
    if (promised_.empty())
        promised_images_.clear();
    WritePending();
}

void TTableJournal::SyncTableFiles() {
    if (!durable_)
        return;
    // The files are synced at the same time: the file system commits concurrent syncs together,
    // so an insert that wrote all three files waits about as long as for one. A failure is
    // raised once every sync has returned, the first file's first.
    std::array<std::exception_ptr, kFiles> failures;
    std::array<std::function<void()>, kFiles> syncs;
    std::array<size_t, kFiles> which {};
    size_t count = 0;
    for (size_t i = 0; i < kFiles; ++i) {
        if (!written_[i] || files_[i] == nullptr || !files_[i]->IsOpen())
            continue;
        TEngineFile* file = files_[i];
        std::exception_ptr* failure = &failures[i];
        syncs[count] = [file, failure] {
            try {
                file->Flush();
            } catch (...) {
                *failure = std::current_exception();
            }
        };
        which[count++] = i;
    }
    RunSideBySide(std::span(syncs.data(), count));
    for (size_t n = 0; n < count; ++n) {
        if (!failures[which[n]])
            written_[which[n]] = false;
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

void TTableJournal::Invalidate() {
    uint8_t zeros[kHeaderSize] = {};
    file_.WriteAt(0, zeros, sizeof zeros);
    ++stats_.writes;
    stats_.bytes += sizeof zeros;
    if (durable_) {
        file_.Flush();
        ++stats_.syncs;
    }
}

void TTableJournal::Commit() {
    if (!live_)
        return;
    SyncTableFiles();
    if (header_attempted_)
        Invalidate();
    ReleaseLiveLock();
    Reset();
}

void TTableJournal::RollBack() {
    if (!live_)
        return;
    if (header_written_)
        PlayBack(true);
    if (header_attempted_)
        Invalidate();
    ReleaseLiveLock();
    Reset();
}

void TTableJournal::Abandon() {
    ReleaseLiveLock();
    Reset();
}

void TTableJournal::ReleaseLiveLock() {
    if (!lock_held_)
        return;
    lock_held_ = false;
    // A lock that cannot be given back goes with the descriptor at the latest.
    file_.UnlockRange(kLiveLockOffset, 1);
}

bool TTableJournal::MayBeHot() {
    if (!Attached() || live_)
        return false;
    if (!file_.IsOpen()) {
        if (!file_.Exists())
            return false;
        OpenJournal(false);
    }
    uint8_t header[kHeaderLength];
    if (file_.ReadAt(0, header, sizeof header, true) < sizeof header)
        return false;
    return HeaderValid(header);
}

TTableJournal::TRecovery TTableJournal::RecoverHot() {
    if (!Attached() || live_)
        return TRecovery::NotHot;
    if (!file_.IsOpen()) {
        if (!file_.Exists())
            return TRecovery::NotHot;
        OpenJournal(false);
    }
    if (!file_.LockRange(kLiveLockOffset, 1))
        return TRecovery::Busy;
    lock_held_ = true;
    try {
        uint8_t header[kHeaderLength];
        if (file_.ReadAt(0, header, sizeof header, true) < sizeof header || !HeaderValid(header)) {
            ReleaseLiveLock();
            return TRecovery::NotHot;
        }
        // Nobody is inside the change that wrote it, and only a writer can undo it.
        if (read_only_)
            file_.Errors().RaiseTableError(ZOLVEK_OSEACCES, file_.Name());
        bool durable = durable_;
        durable_ = true;
        struct TRestore {
            bool& flag;
            bool value;
            ~TRestore() { flag = value; }
        } restore { durable_, durable };
        bool played = PlayBack(false);
        if (played)
            Invalidate();
        ReleaseLiveLock();
        return played ? TRecovery::Recovered : TRecovery::NotHot;
    } catch (...) {
        ReleaseLiveLock();
        throw;
    }
}

bool TTableJournal::PlayBack(bool must_be_ours) {
    uint8_t header_bytes[kHeaderLength];
    if (file_.ReadAt(0, header_bytes, sizeof header_bytes, true) < sizeof header_bytes
        || !HeaderValid(header_bytes))
        return false;
    THeader header;
    DecodeHeader(header_bytes, header);
    if (must_be_ours && header.seed != seed_)
        return false;
    replaying_ = true;
    struct TReplaying {
        bool& flag;
        ~TReplaying() { flag = false; }
    } replaying { replaying_ };

    uint64_t size = uint64_t(file_.Size());
    uint64_t position = kHeaderSize;
    uint32_t chain = SeedChecksum(header.seed);
    std::vector<uint8_t> bytes;
    std::array<bool, kFiles> touched {};
    while (position + kRecordHead + kRecordTail <= size) {
        uint8_t head[kRecordHead];
        if (file_.ReadAt(position, head, sizeof head, true) < sizeof head)
            break;
        uint8_t which = head[0];
        uint32_t length = LoadU32(head + 4);
        uint64_t offset = LoadU64(head + 8);
        if (which >= kFiles || head[1] != 0 || head[2] != 0 || head[3] != 0 || length == 0
            || length > kMaxRecordBytes || ((header.files >> which) & 1u) == 0
            || offset > header.length[which] || length > header.length[which] - offset
            || size - position - kRecordHead - kRecordTail < length)
            break;
        bytes.resize(length + kRecordTail);
        if (file_.ReadAt(position + kRecordHead, bytes.data(), bytes.size(), true) < bytes.size())
            break;
        uint32_t crc = Crc(Crc(chain, head, sizeof head), bytes.data(), length);
        if (crc != LoadU32(bytes.data() + length))
            break;
        files_[which]->WriteAt(offset, bytes.data(), length);
        touched[which] = true;
        chain = crc;
        position += kRecordHead + length + kRecordTail;
    }
    for (size_t i = 0; i < kFiles; ++i) {
        if (((header.files >> i) & 1u) == 0)
            continue;
        TEngineFile& table_file = *files_[i];
        if (uint64_t(table_file.Size()) > header.length[i]) {
            table_file.Truncate(header.length[i]);
            touched[i] = true;
        }
        if (touched[i] && durable_)
            table_file.Flush();
    }
    return true;
}

} // namespace zolvek
