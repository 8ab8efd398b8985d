// The unit cache of table files.
#include "db/storage/buffered_file.h"

#include "db/base/errors.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace zolvek {

namespace {

// Generations are unique in the process, so that a TUnitRun never mistakes a file made at the
// address of one gone for the one it read.
std::atomic<uint64_t> generations { 0 };

uint64_t NextGeneration() {
    return generations.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

TBuffer::TBuffer(TBufferedFile& owner, size_t payload_size)
    : owner_(owner)
    , data_(payload_size) { }

TBuffer::~TBuffer() = default;

void TBuffer::Initialise(int) {
    std::fill(data_.begin(), data_.end(), uint8_t(0));
    dirty_ = false;
}

void TBuffer::Load(const uint8_t* disk) {
    std::memcpy(data_.data(), disk, data_.size());
    dirty_ = false;
}

void TBuffer::Save(uint8_t* disk) {
    std::memcpy(disk, data_.data(), data_.size());
    dirty_ = false;
}

void TBuffer::SetPayload(const uint8_t* bytes) {
    std::memcpy(data_.data(), bytes, data_.size());
    MarkDirty();
}

void TBuffer::MarkDirty() {
    owner_.generation_ = NextGeneration();
    if (dirty_)
        return;
    dirty_ = true;
    owner_.NoteDirty(number_);
}

// ---- The map of units ----

void TUnitMap::Grow() {
    std::vector<TSlot> old = std::move(slots_);
    size_t capacity = std::max<size_t>(16, old.size() * 2);
    slots_ = std::vector<TSlot>(capacity);
    mask_ = capacity - 1;
    // The top bits of a 32-bit product: as many as the table has slots.
    shift_ = 32 - std::countr_zero(capacity);
    for (TSlot& slot : old) {
        if (!slot.chunk)
            continue;
        size_t i = Home(slot.key);
        while (slots_[i].chunk)
            i = (i + 1) & mask_;
        slots_[i] = std::move(slot);
    }
}

void TUnitMap::Insert(std::unique_ptr<TBuffer> buffer) {
    uint32_t n = buffer->Number();
    uint32_t key = n >> kChunkBits;
    // At most half full, so that probes stay short.
    if ((chunks_ + 1) * 2 > slots_.size())
        Grow();
    size_t i = Home(key);
    while (slots_[i].chunk && slots_[i].key != key)
        i = (i + 1) & mask_;
    if (!slots_[i].chunk) {
        slots_[i].key = key;
        slots_[i].chunk = std::make_unique<TChunk>();
        ++chunks_;
    }
    TChunk& chunk = *slots_[i].chunk;
    std::unique_ptr<TBuffer>& place = chunk.units[n & kChunkMask];
    if (!place) {
        ++chunk.count;
        ++size_;
    }
    place = std::move(buffer);
}

std::unique_ptr<TBuffer> TUnitMap::Remove(uint32_t n) {
    if (chunks_ == 0)
        return nullptr;
    uint32_t key = n >> kChunkBits;
    size_t i = Home(key);
    while (slots_[i].chunk && slots_[i].key != key)
        i = (i + 1) & mask_;
    if (!slots_[i].chunk)
        return nullptr;
    TChunk& chunk = *slots_[i].chunk;
    std::unique_ptr<TBuffer> removed = std::move(chunk.units[n & kChunkMask]);
    if (!removed)
        return nullptr;
    --size_;
    if (--chunk.count == 0)
        RemoveSlot(i);
    return removed;
}

void TUnitMap::RemoveSlot(size_t i) {
    slots_[i].chunk.reset();
    --chunks_;
    // Entries after the hole that could have lived in it move back, so that no probe stops at
    // the hole before reaching them.
    for (size_t j = (i + 1) & mask_; slots_[j].chunk; j = (j + 1) & mask_) {
        size_t home = Home(slots_[j].key);
        // j's entry may move to i unless its home lies cyclically in (i, j].
        bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays)
            continue;
        slots_[i] = std::move(slots_[j]);
        i = j;
    }
}

void TUnitMap::clear() {
    for (TSlot& slot : slots_)
        slot.chunk.reset();
    size_ = 0;
    chunks_ = 0;
}

// ---- The cache ----

TBufferedFile::TBufferedFile(TOpenFileTable& files, TEngineErrors& errors)
    : TEngineFile(files, errors)
    , generation_(NextGeneration()) { }

TBufferedFile::~TBufferedFile() {
    // Buffers still pinned by someone are the owner's bug; free them all the same.
    cache_.clear();
    orphans_.clear();
}

void TBufferedFile::Close() {
    DiscardAll();
    TEngineFile::Close();
}

void TBufferedFile::ResetCache() {
    stats_ = Statistics {};
    generation_ = NextGeneration();
    capacity_ = std::max<uint32_t>(1, CacheSizeInUnits());
    read_ahead_limit_ = std::max<uint32_t>(1, DefaultReadAheadLimit());
}

bool TBufferedFile::IsCached(uint32_t n) const {
    return FindCached(n) != nullptr;
}

uint32_t TBufferedFile::UnitsHeld() {
    uint64_t size = uint64_t(std::max<int64_t>(Size(), 0));
    uint64_t in_file = size > FirstUnitOffset() ? (size - FirstUnitOffset()) / UnitSizeOnDisk() : 0;
    uint32_t held = uint32_t(std::min<uint64_t>(in_file, UINT32_MAX));
    cache_.ForEach(
        [&held](uint32_t number, std::unique_ptr<TBuffer>&) { held = std::max(held, number); });
    return held;
}

TBuffer* TBufferedFile::FindCached(uint32_t n) const {
    return cache_.Find(n);
}

void TBufferedFile::InsertCached(std::unique_ptr<TBuffer> buffer) {
    cache_.Insert(std::move(buffer));
}

std::unique_ptr<TBuffer> TBufferedFile::RemoveCached(uint32_t n) {
    return cache_.Remove(n);
}

void TBufferedFile::Unlink(TBuffer* buffer) {
    if (buffer->newer_ != nullptr)
        buffer->newer_->older_ = buffer->older_;
    else if (newest_ == buffer)
        newest_ = buffer->older_;
    if (buffer->older_ != nullptr)
        buffer->older_->newer_ = buffer->newer_;
    else if (oldest_ == buffer)
        oldest_ = buffer->newer_;
    buffer->newer_ = nullptr;
    buffer->older_ = nullptr;
}

void TBufferedFile::LinkFront(TBuffer* buffer) {
    buffer->older_ = newest_;
    buffer->newer_ = nullptr;
    if (newest_ != nullptr)
        newest_->newer_ = buffer;
    newest_ = buffer;
    if (oldest_ == nullptr)
        oldest_ = buffer;
}

void TBufferedFile::MoveToFront(TBuffer* buffer) {
    if (newest_ == buffer)
        return;
    Unlink(buffer);
    LinkFront(buffer);
}

TBuffer* TBufferedFile::Pin(TBuffer* buffer) {
    // A unit taken may be changed: what was staged for the flush may no longer be its content.
    if (!staged_.empty())
        DropStaged();
    if (journal_open_)
        Journal(buffer);
    ++buffer->pin_count_;
    return buffer;
}

void TBufferedFile::Journal(TBuffer* buffer) {
    uint32_t n = buffer->number_;
    if (n > journal_unit_count_)
        return; // appended during the change: dropped on rollback
    auto at = std::lower_bound(journaled_numbers_.begin(), journaled_numbers_.end(), n);
    if (at != journaled_numbers_.end() && *at == n)
        return;
    JournalEntry entry { n, buffer->dirty_, {} };
    if (!buffer->dirty_ && buffer->disk_image_.size() == UnitSizeOnDisk()) {
        // A clean unit is what is on disk: no need to encode it.
        entry.image = buffer->disk_image_;
    } else {
        entry.image.resize(UnitSizeOnDisk());
        buffer->Save(entry.image.data());
        buffer->dirty_ = false;
        if (entry.dirty)
            buffer->MarkDirty();
    }
    journaled_numbers_.insert(at, n);
    journal_.push_back(std::move(entry));
}

void TBufferedFile::BeginChange() {
    // Deferred writes (a table open exclusively) pile up dirty units; write them out before the
    // journal opens, since nothing may be written while it is open.
    if (cache_.size() >= capacity_ && dirty_numbers_.size() >= std::max<size_t>(1, capacity_ / 2)
        && (owner_ == nullptr || !owner_->InTransaction())) {
        FlushUnits(true);
        Trim();
    }
    journal_open_ = true;
    journal_unit_count_ = UnitCount();
    journal_.clear();
    journaled_numbers_.clear();
}

void TBufferedFile::EndChange() {
    journal_open_ = false;
    journal_.clear();
    journaled_numbers_.clear();
}

void TBufferedFile::RollbackChange() {
    DropStaged();
    if (!journal_open_)
        return;
    generation_ = NextGeneration();
    journal_open_ = false;
    // Every unit goes back to its image and is written again at the next flush: a failed
    // flush may have left part of the change in the file.
    for (const JournalEntry& entry : journal_) {
        TBuffer* buffer = FindCached(entry.number);
        if (buffer == nullptr) {
            std::unique_ptr<TBuffer> restored = CreateUnit();
            InitialiseUnit(restored.get(), 0);
            restored->number_ = entry.number;
            buffer = restored.get();
            LinkFront(buffer);
            InsertCached(std::move(restored));
        }
        buffer->Load(entry.image.data());
        buffer->disk_image_.clear();
        buffer->dirty_ = false;
        buffer->MarkDirty();
    }
    std::vector<uint32_t> appended;
    cache_.ForEach([&](uint32_t number, std::unique_ptr<TBuffer>&) {
        if (number > journal_unit_count_)
            appended.push_back(number);
    });
    for (uint32_t number : appended) {
        std::unique_ptr<TBuffer> buffer = cache_.Remove(number);
        Unlink(buffer.get());
        if (buffer->pin_count_ > 0) {
            buffer->orphaned_ = true;
            orphans_.push_back(std::move(buffer));
        }
    }
    no_victim_ = false;
    journal_.clear();
    journaled_numbers_.clear();
    // Units the change appended may have reached the file; it ends where it ended before.
    uint64_t length = FirstUnitOffset() + uint64_t(journal_unit_count_) * UnitSizeOnDisk();
    if (IsOpen() && uint64_t(Size()) > length) {
        // Units past the end would make the file disagree with its header, which an open
        // refuses; when the cut fails now, the next flush makes it before writing anything.
        try {
            Truncate(length);
        } catch (const EDatabaseError&) {
            cut_pending_ = true;
        }
    }
}

std::unique_ptr<TBuffer> TBufferedFile::TakeBuffer(uint32_t n, int kind) {
    if (cache_.size() < capacity_) {
        std::unique_ptr<TBuffer> buffer = CreateUnit();
        InitialiseUnit(buffer.get(), kind);
        buffer->number_ = n;
        LinkFront(buffer.get());
        return buffer;
    }
    // A cache that grew full of dirty units (a transaction, a long change) would otherwise be
    // scanned in full for every new unit; the hint remembers that no unit has become a candidate
    // since the last scan that found none.
    auto find_victim = [&]() -> TBuffer* {
        if (no_victim_)
            return nullptr;
        for (TBuffer* b = oldest_; b != nullptr; b = b->newer_) {
            if (!b->dirty_ && b->pin_count_ == 0)
                return b;
        }
        no_victim_ = true;
        return nullptr;
    };
    TBuffer* victim = find_victim();
    if (victim == nullptr && !journal_open_ && (owner_ == nullptr || !owner_->InTransaction())) {
        FlushUnits(true);
        victim = find_victim();
    }
    if (victim == nullptr) {
        capacity_ += GrowthStep();
        std::unique_ptr<TBuffer> buffer = CreateUnit();
        InitialiseUnit(buffer.get(), kind);
        buffer->number_ = n;
        LinkFront(buffer.get());
        return buffer;
    }
    std::unique_ptr<TBuffer> buffer = RemoveCached(victim->number_);
    MoveToFront(buffer.get());
    InitialiseUnit(buffer.get(), kind);
    buffer->number_ = n;
    return buffer;
}

TBuffer* TBufferedFile::GetUnit(
    TUnitRequester* requester, int kind, uint32_t n, bool read_ahead, TReadDirection direction) {
    ++stats_.requests;
    uint32_t units = UnitCount();
    if (n == 0 || n > units + 1)
        RaiseCorrupt();
    if (n == units + 1) {
        CheckRoomForOneMore();
        std::unique_ptr<TBuffer> buffer = TakeBuffer(n, kind);
        TBuffer* raw = Pin(buffer.get());
        InsertCached(std::move(buffer));
        CountOneMoreUnit();
        return raw;
    }

    if (TBuffer* b = FindRecent(n))
        return Pin(b);

    if (requester != nullptr && (owner_ == nullptr || !owner_->StrictChangeDetection())) {
        if (requester->CheckTableChanged())
            return nullptr;
        units = UnitCount();
        if (n > units)
            RaiseCorrupt();
    }
    uint32_t count = 1;
    if (read_ahead && direction != rdNone && requester != nullptr) {
        // Reading more than the cache holds would only evict what was just read.
        uint32_t wanted = std::min(requester->ReadAheadUnits(*this, direction), capacity_);
        uint32_t available = direction == rdBackward ? n : units - n + 1;
        count = std::max<uint32_t>(1, std::min(wanted, available));
    }
    ReadUnits(n, count, direction, kind);
    TBuffer* b = FindCached(n);
    if (b == nullptr)
        RaiseCorrupt();
    MoveToFront(b);
    return Pin(b);
}

// The cached unit n, made the most recently used: a short scan of the newest units first.
TBuffer* TBufferedFile::FindRecent(uint32_t n) {
    int scanned = 0;
    for (TBuffer* b = newest_; b != nullptr && scanned < ScanCount(); b = b->older_, ++scanned) {
        if (b->number_ == n) {
            MoveToFront(b);
            return b;
        }
    }
    TBuffer* b = FindCached(n);
    if (b != nullptr)
        MoveToFront(b);
    return b;
}

TBuffer* TBufferedFile::GetUnitOrImage(
    TUnitRequester* requester, int kind, uint32_t n, std::vector<uint8_t>& image, bool& changed) {
    changed = false;
    if (n == 0 || n > UnitCount())
        RaiseCorrupt();
    if (cache_.size() < capacity_) {
        TBuffer* unit = GetUnit(requester, kind, n, false, rdNone);
        changed = unit == nullptr;
        return unit;
    }
    ++stats_.requests;
    if (TBuffer* b = FindRecent(n))
        return Pin(b);
    if (requester != nullptr && (owner_ == nullptr || !owner_->StrictChangeDetection())) {
        if (requester->CheckTableChanged()) {
            changed = true;
            return nullptr;
        }
        if (n > UnitCount())
            RaiseCorrupt();
    }
    image.resize(UnitSizeOnDisk());
    bool allow_short = owner_ != nullptr && owner_->AllowShortRead();
    size_t got = ReadAt(UnitOffset(n), image.data(), image.size(), allow_short);
    ++stats_.read_calls;
    // A unit that exists only in the cache would have been found there.
    if (got < image.size())
        RaiseCorrupt();
    ++stats_.units_read;
    return nullptr;
}

TBuffer* TBufferedFile::GetUnitFromRun(TUnitRequester* requester, int kind, uint32_t n,
    uint32_t run_units, TUnitRun& run, bool& pinned) {
    TBuffer* cached = nullptr;
    const uint8_t* disk = UnitBytesFromRun(requester, n, run_units, run, cached);
    pinned = cached != nullptr;
    if (cached != nullptr)
        return cached;
    if (disk == nullptr)
        return nullptr;
    if (!run.decoded_) {
        run.decoded_ = CreateUnit();
        run.decoded_->Initialise(kind);
    }
    run.decoded_->number_ = n;
    run.decoded_->Load(disk);
    return run.decoded_.get();
}

const uint8_t* TBufferedFile::UnitBytesFromRun(
    TUnitRequester* requester, uint32_t n, uint32_t run_units, TUnitRun& run, TBuffer*& cached) {
    ++stats_.requests;
    cached = nullptr;
    if (n == 0 || n > UnitCount())
        RaiseCorrupt();
    if (run.file_ != this || (run.decoded_ && run.decoded_->Size() != PayloadSize())) {
        run.decoded_.reset();
        run.count_ = 0;
        run.file_ = this;
    }
    if (TBuffer* b = FindCached(n)) {
        cached = Pin(b);
        return nullptr;
    }
    const size_t unit_size = UnitSizeOnDisk();
    if (run.generation_ != generation_ || n < run.first_ || n - run.first_ >= run.count_) {
        run.count_ = 0;
        if (requester != nullptr && (owner_ == nullptr || !owner_->StrictChangeDetection())) {
            if (requester->CheckTableChanged())
                return nullptr;
            if (n > UnitCount())
                RaiseCorrupt();
        }
        uint32_t count = std::max<uint32_t>(1, std::min(run_units, UnitCount() - n + 1));
        run.bytes_.resize(size_t(count) * unit_size);
        // The end of the run may hold units that exist only in the cache so far.
        size_t got = ReadAt(UnitOffset(n), run.bytes_.data(), run.bytes_.size(), true);
        ++stats_.read_calls;
        if (got < unit_size) {
            // Unit n itself is short: read it alone, as GetUnit would, to fail as it does.
            bool allow_short = owner_ != nullptr && owner_->AllowShortRead();
            got = ReadAt(UnitOffset(n), run.bytes_.data(), unit_size, allow_short);
            ++stats_.read_calls;
            // A unit that exists only in the cache would have been found there.
            if (got < unit_size)
                RaiseCorrupt();
        }
        run.first_ = n;
        run.count_ = uint32_t(got / unit_size);
        run.generation_ = generation_;
        stats_.units_read += run.count_;
    }
    return run.bytes_.data() + size_t(n - run.first_) * unit_size;
}

void TBufferedFile::ReadUnits(uint32_t n, uint32_t count, TReadDirection direction, int kind) {
    uint32_t first = direction == rdBackward ? n - count + 1 : n;
    size_t unit_size = UnitSizeOnDisk();
    size_t bytes = size_t(count) * unit_size;
    read_buffer_.resize(bytes);
    read_window_first_ = first;
    read_window_count_ = count;
    struct WindowReset {
        TBufferedFile* file;
        ~WindowReset() {
            file->read_window_first_ = 0;
            file->read_window_count_ = 0;
            if (file->read_buffer_.capacity() > (size_t(1) << 20))
                std::vector<uint8_t>().swap(file->read_buffer_);
        }
    } reset { this };

    bool allow_short = owner_ != nullptr && owner_->AllowShortRead();
    size_t got = ReadAt(UnitOffset(first), read_buffer_.data(), bytes, allow_short);
    ++stats_.read_calls;
    uint32_t units_read = uint32_t(got / unit_size);
    stats_.units_read += units_read;
    if (units_read == 0)
        return;

    // Unit n is handled last, so that it ends up most recently used.
    no_victim_ = false;
    auto place = [&](uint32_t number) {
        const uint8_t* disk = read_buffer_.data() + size_t(number - first) * unit_size;
        if (TBuffer* cached = FindCached(number)) {
            if (!cached->dirty_ && cached->pin_count_ == 0)
                LoadFromDisk(cached, disk);
            MoveToFront(cached);
            return;
        }
        std::unique_ptr<TBuffer> buffer = TakeBuffer(number, kind);
        TBuffer* raw = buffer.get();
        InsertCached(std::move(buffer));
        try {
            LoadFromDisk(raw, disk);
        } catch (...) {
            // A unit that cannot be decoded must not stay cached as if it were valid.
            Unlink(raw);
            RemoveCached(number);
            throw;
        }
    };
    uint32_t last = first + units_read - 1;
    if (direction == rdBackward) {
        for (uint32_t number = first; number <= last; ++number)
            place(number);
    } else {
        for (uint32_t number = last; number >= first && number != 0; --number)
            place(number);
    }
}

void TBufferedFile::ReleaseUnit(TBuffer* buffer) {
    if (buffer == nullptr)
        return;
    if (buffer->pin_count_ > 0)
        --buffer->pin_count_;
    if (buffer->pin_count_ == 0 && !buffer->dirty_)
        no_victim_ = false;
    if (buffer->orphaned_ && buffer->pin_count_ == 0) {
        auto it = std::find_if(orphans_.begin(), orphans_.end(),
            [&](const std::unique_ptr<TBuffer>& orphan) { return orphan.get() == buffer; });
        if (it != orphans_.end())
            orphans_.erase(it);
    }
}

void TBufferedFile::DirtyUnits(std::vector<uint32_t>& numbers) const {
    for (uint32_t number : dirty_numbers_) {
        const TBuffer* buffer = FindCached(number);
        if (buffer != nullptr && buffer->dirty_)
            numbers.push_back(number);
    }
}

void TBufferedFile::LoadFromDisk(TBuffer* buffer, const uint8_t* disk) {
    buffer->disk_image_.clear();
    buffer->Load(disk);
    if (keep_disk_images_)
        buffer->disk_image_.assign(disk, disk + UnitSizeOnDisk());
}

void TBufferedFile::InitialiseUnit(TBuffer* buffer, int kind) {
    buffer->disk_image_.clear();
    buffer->Initialise(kind);
}

const uint8_t* TBufferedFile::DiskImageOf(uint32_t n) const {
    const TBuffer* buffer = FindCached(n);
    if (buffer == nullptr || buffer->disk_image_.size() != UnitSizeOnDisk())
        return nullptr;
    return buffer->disk_image_.data();
}

const uint8_t* TBufferedFile::EncodeDirtyUnit(uint32_t n) {
    TBuffer* buffer = FindCached(n);
    if (buffer == nullptr || !buffer->dirty_)
        RaiseCorrupt();
    buffer->staged_image_.resize(UnitSizeOnDisk());
    buffer->Save(buffer->staged_image_.data());
    buffer->dirty_ = true;
    staged_.push_back(buffer);
    return buffer->staged_image_.data();
}

void TBufferedFile::DropStaged() {
    for (TBuffer* buffer : staged_)
        buffer->staged_image_.clear();
    staged_.clear();
}

bool TBufferedFile::FlushUnits(bool skip_pinned) {
    // Staged images serve this flush only.
    struct TStagedDrop {
        TBufferedFile* file;
        ~TStagedDrop() { file->DropStaged(); }
    } drop_staged { this };
    if (cut_pending_) {
        uint64_t length = FirstUnitOffset() + uint64_t(UnitCount()) * UnitSizeOnDisk();
        if (uint64_t(Size()) > length)
            Truncate(length);
        cut_pending_ = false;
    }
    std::sort(dirty_numbers_.begin(), dirty_numbers_.end());
    dirty_numbers_.erase(
        std::unique(dirty_numbers_.begin(), dirty_numbers_.end()), dirty_numbers_.end());
    std::vector<TBuffer*> dirty;
    std::vector<uint32_t> left;
    uint32_t window_end = read_window_first_ + read_window_count_;
    for (uint32_t number : dirty_numbers_) {
        TBuffer* buffer = FindCached(number);
        if (buffer == nullptr || !buffer->dirty_)
            continue;
        if (read_window_count_ > 0 && number >= read_window_first_ && number < window_end) {
            left.push_back(number);
            continue;
        }
        if (buffer->pin_count_ > 0) {
            if (!skip_pinned)
                RaiseCorrupt();
            left.push_back(number);
            continue;
        }
        dirty.push_back(buffer);
    }
    dirty_numbers_ = std::move(left);
    if (dirty.empty())
        return false;

    size_t unit_size = UnitSizeOnDisk();
    for (size_t run_start = 0; run_start < dirty.size();) {
        size_t run_end = run_start + 1;
        while (run_end < dirty.size() && dirty[run_end]->number_ == dirty[run_end - 1]->number_ + 1)
            ++run_end;
        size_t count = run_end - run_start;
        // A unit alone whose bytes were staged goes out from its staged image as it is.
        TBuffer* staged_alone = count == 1 && dirty[run_start]->staged_image_.size() == unit_size
            ? dirty[run_start]
            : nullptr;
        const uint8_t* bytes = nullptr;
        if (staged_alone != nullptr) {
            staged_alone->dirty_ = false;
            bytes = staged_alone->staged_image_.data();
        } else {
            write_buffer_.resize(count * unit_size);
            for (size_t i = 0; i < count; ++i) {
                TBuffer* unit = dirty[run_start + i];
                if (unit->staged_image_.size() == unit_size) {
                    std::memcpy(write_buffer_.data() + i * unit_size, unit->staged_image_.data(),
                        unit_size);
                    unit->dirty_ = false;
                } else {
                    unit->Save(write_buffer_.data() + i * unit_size);
                }
            }
            bytes = write_buffer_.data();
        }
        // From here until the write is known to be done, the disk's bytes are unknown.
        for (size_t i = 0; i < count; ++i)
            dirty[run_start + i]->disk_image_.clear();
        try {
            WriteAt(UnitOffset(dirty[run_start]->number_), bytes, count * unit_size);
        } catch (...) {
            // What did not reach the file stays dirty and back on the list, so a later flush
            // writes it: the failed run (which Save marked clean) and every run after it.
            for (size_t i = run_start; i < dirty.size(); ++i) {
                dirty[i]->dirty_ = true;
                NoteDirty(dirty[i]->number_);
            }
            throw;
        }
        if (keep_disk_images_ && staged_alone != nullptr) {
            staged_alone->disk_image_.swap(staged_alone->staged_image_);
        } else if (keep_disk_images_) {
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* written = bytes + i * unit_size;
                dirty[run_start + i]->disk_image_.assign(written, written + unit_size);
            }
        }
        ++stats_.write_calls;
        stats_.units_written += count;
        generation_ = NextGeneration();
        no_victim_ = false;
        if (owner_ != nullptr)
            owner_->MarkChanged();
        run_start = run_end;
    }
    if (write_buffer_.capacity() > (size_t(1) << 20))
        std::vector<uint8_t>().swap(write_buffer_);
    return true;
}

void TBufferedFile::DiscardAll() {
    DropStaged();
    cache_.ForEach([this](uint32_t, std::unique_ptr<TBuffer>& buffer) {
        if (buffer->pin_count_ > 0) {
            buffer->orphaned_ = true;
            buffer->newer_ = buffer->older_ = nullptr;
            orphans_.push_back(std::move(buffer));
        }
    });
    cache_.clear();
    dirty_numbers_.clear();
    newest_ = oldest_ = nullptr;
    no_victim_ = false;
    generation_ = NextGeneration();
}

void TBufferedFile::Trim() {
    uint32_t target = std::max<uint32_t>(1, CacheSizeInUnits());
    for (TBuffer* b = oldest_; b != nullptr && cache_.size() > target;) {
        TBuffer* newer = b->newer_;
        if (!b->dirty_ && b->pin_count_ == 0) {
            Unlink(b);
            RemoveCached(b->number_);
        }
        b = newer;
    }
    capacity_ = std::max<uint32_t>(uint32_t(cache_.size()), target);
}

void TBufferedFile::TruncateToHeader(bool flush_os) {
    generation_ = NextGeneration();
    Truncate(FirstUnitOffset());
    if (flush_os)
        Flush();
    if (owner_ != nullptr)
        owner_->MarkChanged();
}

} // namespace zolvek
