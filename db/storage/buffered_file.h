// The per-table cache of a table file: fixed-size units (records, index pages, BLOB blocks)
// kept in buffers, found by a short most-recently-used scan and a hash lookup, read ahead
// several at a time, reused least-recently-used first, and written back in runs of consecutive
// units, one write per run. TDataFile, TIndexFile and TBlobFile are its three kinds.
// Thread-safety: a buffered file belongs to one table object and is used under that table's
// locks; it is not otherwise synchronised. Buffers live as long as the file caches them; a
// buffer that is pinned when the cache is discarded lives on until its last release.
#pragma once

#include "db/storage/engine_file.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zolvek {

class TBufferedFile;

// One cached unit. The payload is the unit as the engine works on it; Load and Save convert
// between it and the unit's bytes on disk (decrypting, unpacking a unit header).
class TBuffer {
public:
    TBuffer(TBufferedFile& owner, size_t payload_size);
    virtual ~TBuffer();
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    TBufferedFile& Owner() const { return owner_; }
    uint32_t Number() const { return number_; }
    bool Dirty() const { return dirty_; }
    uint16_t PinCount() const { return pin_count_; }
    uint8_t* Data() { return data_.data(); }
    const uint8_t* Data() const { return data_.data(); }
    size_t Size() const { return data_.size(); }
    // The unit's bytes as they are on disk, when its file keeps them (empty otherwise).
    const std::vector<uint8_t>& DiskImage() const { return disk_image_; }
    // Marks the unit changed; the file keeps a list of changed units, so a flush costs what
    // changed rather than the whole cache.
    void MarkDirty();

    // Zero the payload and clear dirty; `kind` is the requester's initialisation argument.
    virtual void Initialise(int kind);
    // `disk` holds the unit's UnitSizeOnDisk() bytes.
    virtual void Load(const uint8_t* disk);
    virtual void Save(uint8_t* disk);
    void SetPayload(const uint8_t* bytes);

protected:
    // For units that keep their contents outside the payload: the unit now matches its bytes
    // on disk.
    void MarkClean() { dirty_ = false; }

private:
    friend class TBufferedFile;
    TBufferedFile& owner_;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> disk_image_;
    std::vector<uint8_t> staged_image_; // what EncodeDirtyUnit made of it
    uint32_t number_ = 0;
    bool dirty_ = false;
    bool orphaned_ = false;
    uint16_t pin_count_ = 0;
    TBuffer* newer_ = nullptr; // towards the most recently used end
    TBuffer* older_ = nullptr;
};

// The buffers of a cache by unit number, in two levels: chunks of 16 consecutive numbers, each
// an array of buffers, found through a small open-addressing table of chunk numbers (linear
// probing, removal by shifting back). A cache looks up, takes and replaces a unit on every read:
// each costs one short probe and one array access, however large the cache and however the
// cached numbers are spread; consecutive units, as a scan asks for them, share a chunk.
class TUnitMap {
public:
    TUnitMap() = default;
    TUnitMap(const TUnitMap&) = delete;
    TUnitMap& operator=(const TUnitMap&) = delete;

    TBuffer* Find(uint32_t n) const {
        const TChunk* chunk = FindChunk(n >> kChunkBits);
        return chunk != nullptr ? chunk->units[n & kChunkMask].get() : nullptr;
    }
    // Replaces a buffer of the same number. Requires: the number is not 0.
    void Insert(std::unique_ptr<TBuffer> buffer);
    std::unique_ptr<TBuffer> Remove(uint32_t n);
    size_t size() const { return size_; }
    void clear();
    // Every buffer (in no particular order); `visit` may move the buffer out, leaving the map
    // to be cleared afterwards.
    template <typename Visit> void ForEach(Visit visit) {
        for (TSlot& slot : slots_) {
            if (!slot.chunk)
                continue;
            for (uint32_t i = 0; i <= kChunkMask; ++i) {
                if (slot.chunk->units[i])
                    visit((slot.key << kChunkBits) | i, slot.chunk->units[i]);
            }
        }
    }

private:
    static constexpr int kChunkBits = 4;
    static constexpr uint32_t kChunkMask = (1u << kChunkBits) - 1;
    struct TChunk {
        std::unique_ptr<TBuffer> units[kChunkMask + 1];
        uint32_t count = 0;
    };
    struct TSlot {
        uint32_t key = 0; // the chunk's number, n >> kChunkBits (0 is a chunk too)
        std::unique_ptr<TChunk> chunk; // empty slot: none
    };
    size_t Home(uint32_t key) const { return size_t((key * 0x9E3779B1u) >> shift_) & mask_; }
    const TChunk* FindChunk(uint32_t key) const {
        if (chunks_ == 0)
            return nullptr;
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            const TSlot& slot = slots_[i];
            if (!slot.chunk)
                return nullptr;
            if (slot.key == key)
                return slot.chunk.get();
        }
    }
    void Grow();
    void RemoveSlot(size_t i);

    std::vector<TSlot> slots_;
    size_t size_ = 0; // buffers
    size_t chunks_ = 0;
    size_t mask_ = 0;
    int shift_ = 32;
};

// The state of one pass of TBufferedFile::GetUnitFromRun: the run of units last read from disk
// and the buffer its units are decoded into, one at a time. The run is forgotten when the file
// has changed in any way since it was read (a unit changed, written or discarded), and by Drop
// (others may have changed the table since). Lives no longer than the file it reads.
class TUnitRun {
public:
    void Drop() { count_ = 0; }
    // Unit n was read with the run (which may be out of date since).
    bool Covers(uint32_t n) const { return count_ > 0 && n >= first_ && n - first_ < count_; }
    // Unit n comes right after the run's last unit.
    bool EndsBefore(uint32_t n) const { return count_ > 0 && n > first_ && n - first_ == count_; }
    uint32_t Count() const { return count_; }
    // For a user that keeps several runs: when it last used this one.
    uint64_t LastUse() const { return last_use_; }
    void NoteUse(uint64_t use) { last_use_ = use; }

private:
    friend class TBufferedFile;
    std::vector<uint8_t> bytes_;
    uint32_t first_ = 0;
    uint32_t count_ = 0;
    uint64_t generation_ = 0;
    uint64_t last_use_ = 0;
    const TBufferedFile* file_ = nullptr;
    std::unique_ptr<TBuffer> decoded_;
};

// What a cache needs to know of the table object that owns it.
class TCacheOwner {
public:
    virtual ~TCacheOwner() = default;
    virtual bool InTransaction() const = 0;
    // A multi-unit read may come back short when units exist only in the caches: the table is
    // open exclusively or inside a transaction with unwritten changes.
    virtual bool AllowShortRead() const = 0;
    virtual bool StrictChangeDetection() const = 0;
    virtual bool ForceBufferFlush() const = 0;
    // Called whenever any of the table's files was written.
    virtual void MarkChanged() = 0;
};

// What a cache needs of the cursor that asks for a unit.
class TUnitRequester {
public:
    virtual ~TUnitRequester() = default;
    // Read-locks the table and checks its change stamp (discarding the caches when it moved);
    // true when the table changed underneath the requester.
    virtual bool CheckTableChanged() = 0;
    // How many units this requester would like read ahead in a direction.
    virtual uint32_t ReadAheadUnits(const TBufferedFile& file, int direction) = 0;
};

enum TReadDirection : int { rdNone = 0, rdForward = 1, rdBackward = 2 };

class TBufferedFile : public TEngineFile {
public:
    struct Statistics {
        uint64_t requests = 0;
        uint64_t read_calls = 0;
        uint64_t units_read = 0;
        uint64_t write_calls = 0;
        uint64_t units_written = 0;
    };

    TBufferedFile(TOpenFileTable& files, TEngineErrors& errors);
    ~TBufferedFile() override;

    void SetCacheOwner(TCacheOwner* owner) { owner_ = owner; }

    // Pinned buffer for unit n, or nullptr when the requester reports that the table changed.
    // n = UnitCount() + 1 appends a new unit (after the room check).
    TBuffer* GetUnit(
        TUnitRequester* requester, int kind, uint32_t n, bool read_ahead, TReadDirection direction);
    // For one pass over units that need not stay cached (a walk along the leaves of an index):
    // unit n pinned when the cache holds it, or has room for it, as GetUnit(kind, no read-ahead);
    // otherwise nullptr and the unit's bytes on disk in `image`, read after the requester's
    // change check and not cached, so that the pass does not push out what the cache holds.
    // `changed`: the requester found the table changed, and nothing was read.
    TBuffer* GetUnitOrImage(TUnitRequester* requester, int kind, uint32_t n,
        std::vector<uint8_t>& image, bool& changed);
    // For one pass over units in ascending order that need not stay cached (a scan of every
    // record): unit n pinned (`pinned`) when the cache holds it, since it may be newer than its
    // bytes on disk; otherwise the unit decoded into the run's own buffer (valid until the next
    // call), from the run that holds it or from a new run of up to `run_units` units from n on,
    // read in one call after the requester's change check. The pass neither pushes out what the
    // cache holds nor pays for placing every unit in it. nullptr when the requester found the
    // table changed, and nothing was read.
    TBuffer* GetUnitFromRun(TUnitRequester* requester, int kind, uint32_t n, uint32_t run_units,
        TUnitRun& run, bool& pinned);
    // GetUnitFromRun without decoding: `cached` is unit n pinned when the cache holds it;
    // otherwise the result is unit n's bytes as on disk (UnitSizeOnDisk of them) in the run,
    // valid until the next call, for a caller that decodes them where it needs them. nullptr
    // (and no `cached`) when the requester found the table changed.
    const uint8_t* UnitBytesFromRun(
        TUnitRequester* requester, uint32_t n, uint32_t run_units, TUnitRun& run, TBuffer*& cached);
    void ReleaseUnit(TBuffer* buffer);
    // Writes dirty units in runs; true when anything was written.
    bool FlushUnits(bool skip_pinned);
    // The numbers of the units that a flush would write now, in no particular order.
    void DirtyUnits(std::vector<uint32_t>& numbers) const;
    // Keep each cached unit's bytes as last read from or written to disk, so that a change's
    // journal takes what a unit was from memory instead of reading it back. Worth it for the
    // few, often rewritten index pages; not for records and BLOB blocks.
    void KeepDiskImages(bool keep) { keep_disk_images_ = keep; }
    // The bytes on disk of cached unit n, or nullptr when they are not kept.
    const uint8_t* DiskImageOf(uint32_t n) const;
    // The file's header as this object last read or wrote it, or nullptr when unknown (a write
    // of it failed). It is as current as the header itself: change detection reads both again.
    const uint8_t* HeaderOnDisk() const {
        return header_on_disk_.empty() ? nullptr : header_on_disk_.data();
    }
    // The UnitSizeOnDisk() bytes that a flush would write for unit n, which DirtyUnits named;
    // the unit stays dirty. The next FlushUnits writes these very bytes instead of encoding
    // the unit again, unless a unit of the file is taken before it.
    const uint8_t* EncodeDirtyUnit(uint32_t n);
    void DiscardAll();
    void Trim();
    // Cuts the file back to the offset of unit 1.
    void TruncateToHeader(bool flush_os);

    void Close() override;
    // Sets the cache capacity and read-ahead limit for the file's current header values.
    void ResetCache();

    // A change journal: from BeginChange on, every unit handed out is first copied as it was;
    // RollbackChange puts those copies back and drops the units appended since, so a change
    // that fails half-way leaves the cache as it was. While a journal is open nothing is
    // written to make room (the cache grows instead).
    void BeginChange();
    void EndChange();
    void RollbackChange();
    bool ChangeOpen() const { return journal_open_; }

    uint32_t Capacity() const { return capacity_; }
    size_t CachedCount() const { return cache_.size(); }
    uint32_t ReadAheadLimit() const { return read_ahead_limit_; }
    const Statistics& Stats() const { return stats_; }
    bool IsCached(uint32_t n) const;
    // How many units exist, in the file or only in the cache so far: a walk over the units may
    // size itself by this, never by a header count that a damaged file may hold.
    uint32_t UnitsHeld();

    // The kind's parameters.
    virtual uint32_t UnitCount() const = 0;
    virtual size_t UnitSizeOnDisk() const = 0;
    virtual size_t PayloadSize() const = 0;
    virtual uint64_t FirstUnitOffset() const = 0;
    virtual uint32_t CacheSizeInUnits() const = 0;
    virtual uint32_t DefaultReadAheadLimit() const { return 1; }
    virtual int ScanCount() const = 0;
    virtual uint32_t GrowthStep() const = 0;
    uint64_t UnitOffset(uint32_t n) const {
        return FirstUnitOffset() + uint64_t(n - 1) * UnitSizeOnDisk();
    }

    [[noreturn]] void RaiseCorrupt() const { RaiseError(CorruptCode()); }

protected:
    // For the kinds' ReadHeader and WriteHeader: what the header is on disk now.
    void NoteHeaderOnDisk(const uint8_t* bytes, size_t size) {
        header_on_disk_.assign(bytes, bytes + size);
    }
    void ForgetHeaderOnDisk() { header_on_disk_.clear(); }

    virtual std::unique_ptr<TBuffer> CreateUnit() = 0;
    // For kinds that keep units of their own outside the cache.
    static void NumberUnit(TBuffer& buffer, uint32_t n) { buffer.number_ = n; }
    virtual uint16_t CorruptCode() const = 0;
    // Raises 9479 when the file may not grow by one unit.
    virtual void CheckRoomForOneMore() = 0;
    virtual void CountOneMoreUnit() = 0;

    TCacheOwner* owner_ = nullptr;

private:
    TBuffer* FindCached(uint32_t n) const;
    TBuffer* FindRecent(uint32_t n);
    void InsertCached(std::unique_ptr<TBuffer> buffer);
    std::unique_ptr<TBuffer> RemoveCached(uint32_t n);
    std::unique_ptr<TBuffer> TakeBuffer(uint32_t n, int kind);
    void ReadUnits(uint32_t n, uint32_t count, TReadDirection direction, int kind);
    void MoveToFront(TBuffer* buffer);
    void Unlink(TBuffer* buffer);
    void LinkFront(TBuffer* buffer);
    TBuffer* Pin(TBuffer* buffer);

    void Journal(TBuffer* buffer);
    // Load a cached unit from its bytes on disk / give it content that is not on disk.
    void LoadFromDisk(TBuffer* buffer, const uint8_t* disk);
    void InitialiseUnit(TBuffer* buffer, int kind);
    bool keep_disk_images_ = false;
    std::vector<uint8_t> header_on_disk_;
    // Units whose staged image the next flush may write (a pin ends that).
    std::vector<TBuffer*> staged_;
    void DropStaged();

    struct JournalEntry {
        uint32_t number;
        bool dirty;
        std::vector<uint8_t> image;
    };
    bool journal_open_ = false;
    uint32_t journal_unit_count_ = 0;
    // A rollback could not cut the file back to its units: the next flush cuts it.
    bool cut_pending_ = false;
    std::vector<JournalEntry> journal_;
    std::vector<uint32_t> journaled_numbers_; // sorted, for the lookup

    // By number; flushes sort what they write. A hash map rather than the sorted list keeps
    // eviction and placement O(1) whatever the cache size.
    TUnitMap cache_;
    std::vector<std::unique_ptr<TBuffer>> orphans_; // discarded while pinned
    TBuffer* newest_ = nullptr;
    TBuffer* oldest_ = nullptr;
    uint32_t capacity_ = 1;
    uint32_t read_ahead_limit_ = 1;
    std::vector<uint8_t> read_buffer_;
    std::vector<uint8_t> write_buffer_;
    friend class TBuffer;
    void NoteDirty(uint32_t n) { dirty_numbers_.push_back(n); }

    bool no_victim_ = false; // no clean, unpinned unit since the last full search
    // Units that became dirty since the last flush (may repeat, or name units since cleaned).
    std::vector<uint32_t> dirty_numbers_;
    uint32_t read_window_first_ = 0; // units of the read in progress, 0 when none
    uint32_t read_window_count_ = 0;
    Statistics stats_;
    // Counts every change of a unit, write and discard: a TUnitRun read before is out of date.
    uint64_t generation_ = 0;
};

// Holds one pinned unit and releases it on every path.
template <typename Unit = TBuffer> class TPinned {
public:
    TPinned() = default;
    explicit TPinned(TBuffer* buffer)
        : buffer_(buffer) { }
    ~TPinned() { Reset(); }
    TPinned(TPinned&& other) noexcept
        : buffer_(other.buffer_) {
        other.buffer_ = nullptr;
    }
    TPinned& operator=(TPinned&& other) noexcept {
        if (this != &other) {
            Reset();
            buffer_ = other.buffer_;
            other.buffer_ = nullptr;
        }
        return *this;
    }
    void Reset() {
        if (buffer_ != nullptr)
            buffer_->Owner().ReleaseUnit(buffer_);
        buffer_ = nullptr;
    }
    explicit operator bool() const { return buffer_ != nullptr; }
    Unit* get() const { return static_cast<Unit*>(buffer_); }
    Unit* operator->() const { return get(); }
    Unit& operator*() const { return *get(); }

private:
    TBuffer* buffer_ = nullptr;
};

} // namespace zolvek
