// Base files: handles, positions, byte-range locks, and the POSIX and in-memory kinds.
#include "db/storage/base_file.h"

#include "db/base/errors.h"
#include "db/storage/os_layer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace zolvek {

namespace {

// Shared and exclusive opens meet on this byte; no table region reaches it.
constexpr off_t kShareLockOffset = INT64_MAX;

// A range fits when it is not empty and its last byte, offset + length - 1, is at most INT64_MAX.
// The check is written to avoid overflow: offset INT64_MAX fits with length 1 but not with length
// 2.
bool FitsOffset(uint64_t offset, uint64_t length) {
    return length > 0 && offset <= uint64_t(INT64_MAX)
        && length - 1 <= uint64_t(INT64_MAX) - offset;
}

} // namespace

TBaseFile::TBaseFile(TEngineErrors& errors, std::string name)
    : errors_(errors)
    , name_(std::move(name)) { }

TBaseFile::~TBaseFile() = default;

int64_t TBaseFile::GetSize() {
    std::lock_guard guard(access_);
    return size_;
}

// This is a linear search over the open handles; callers hold access_.
TBaseFile::Handle* TBaseFile::FindHandle(int32_t handle) {
    for (Handle& entry : handles_) {
        if (entry.number == handle)
            return &entry;
    }
    return nullptr;
}

int32_t TBaseFile::AddHandle() {
    // Handle numbers come from a counter that only grows, so a closed number is not handed out
    // again. Each new handle starts at position 0.
    handles_.push_back(Handle { ++last_handle_, 0 });
    ++open_count_;
    return last_handle_;
}

int32_t TBaseFile::Create(const TFileOpenOptions& options) {
    std::lock_guard guard(access_);
    // A create resets every mode: the file becomes exclusive, writable and empty.
    exclusive_ = true;
    read_only_ = false;
    read_only_by_attribute_ = false;
    temporary_ = options.temporary;
    hidden_ = options.hidden;
    size_ = 0;
    return AddHandle();
}

int32_t TBaseFile::Open(const TFileOpenOptions& options) {
    std::lock_guard guard(access_);
    // Only the first open sets the modes. Later opens share them, whatever their own options ask.
    if (open_count_ == 0) {
        exclusive_ = options.exclusive;
        temporary_ = options.temporary;
        hidden_ = options.hidden;
        read_only_ = options.read_only;
    }
    return AddHandle();
}

void TBaseFile::Close(int32_t handle) {
    std::lock_guard guard(access_);
    auto it = std::find_if(
        handles_.begin(), handles_.end(), [&](const Handle& h) { return h.number == handle; });
    if (it == handles_.end())
        return;
    handles_.erase(it);
    if (open_count_ > 0)
        --open_count_;
}

int32_t TBaseFile::Rename(const std::string& new_name) {
    std::lock_guard guard(access_);
    name_ = new_name;
    return 0;
}

int32_t TBaseFile::Delete() {
    return 0;
}

// With no data behind it, a read only moves the position forward by what lies before the end,
// leaving the buffer untouched.
int64_t TBaseFile::Read(int32_t handle, void*, size_t count) {
    std::lock_guard guard(access_);
    Handle* h = FindHandle(handle);
    if (h == nullptr || h->position >= size_)
        return 0;
    int64_t done = std::min<int64_t>(int64_t(count), size_ - h->position);
    h->position += done;
    return done;
}

int64_t TBaseFile::Write(int32_t handle, const void*, size_t count) {
    std::lock_guard guard(access_);
    Handle* h = FindHandle(handle);
    if (h == nullptr)
        return -1;
    // A write of zero bytes sets the end of the file at the handle's position, which can shrink or
    // grow the file.
    if (count == 0) {
        size_ = h->position;
        return 0;
    }
    h->position += int64_t(count);
    size_ = std::max(size_, h->position);
    return int64_t(count);
}

bool TBaseFile::Flush(int32_t) {
    return true;
}

int64_t TBaseFile::Seek(int32_t handle, TSeekOrigin origin, int64_t offset) {
    std::lock_guard guard(access_);
    Handle* h = FindHandle(handle);
    if (h == nullptr)
        return -1;
    int64_t base = 0;
    if (origin == soCurrent)
        base = h->position;
    else if (origin == soEnd)
        base = GetSize();
    // A negative base (such as a failed size query's -1), a sum past INT64_MAX or a negative
    // result returns -1 and leaves the position alone. From position 10, soCurrent with offset -11
    // is refused.
    if (base < 0 || (offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    h->position = base + offset;
    return h->position;
}

bool TBaseFile::AddLock(uint64_t offset, uint64_t length) {
    if (!FitsOffset(offset, length))
        return false;
    uint64_t end = offset + length - 1;
    // locks_ stays sorted by start and free of overlaps. The first range starting at or after
    // offset must begin past the new end, and the range before it must end before offset. With
    // [10, 19] held, offset 15 length 10 is refused because 19 >= 15.
    auto it = std::lower_bound(locks_.begin(), locks_.end(), offset,
        [](const TLockRange& range, uint64_t value) { return range.start < value; });
    if (it != locks_.end() && it->start <= end)
        return false;
    if (it != locks_.begin() && std::prev(it)->end >= offset)
        return false;
    // Both end and length are kept, because TPhysicalFile::Unlock releases the stored length.
    locks_.insert(it, TLockRange { offset, end, length });
    return true;
}

bool TBaseFile::RemoveLock(uint64_t offset) {
    auto it = std::lower_bound(locks_.begin(), locks_.end(), offset,
        [](const TLockRange& range, uint64_t value) { return range.start < value; });
    if (it == locks_.end() || it->start != offset)
        return false;
    locks_.erase(it);
    return true;
}

bool TBaseFile::Lock(uint64_t offset, uint64_t length) {
    std::lock_guard guard(access_);
    return AddLock(offset, length);
}

// A range is identified by its start; the length given here is not used.
bool TBaseFile::Unlock(uint64_t offset, uint64_t) {
    std::lock_guard guard(access_);
    return RemoveLock(offset);
}

// ---------------------------------------------------------------------------------------------
// TPhysicalFile

TPhysicalFile::~TPhysicalFile() {
    CloseDescriptor();
}

void TPhysicalFile::CloseDescriptor() {
    if (fd_ >= 0) {
        // A failed close cannot be retried on Linux (the descriptor is gone either way), and
        // every write before it was already checked.
        OSLayer().Close(fd_);
        fd_ = -1;
    }
    // Closing the descriptor released every lock this process held on the file.
    locks_.clear();
}

// A fresh open gets its own open file description, so the probe also sees locks held through fd_.
// A read probe conflicts only with a write lock, so F_OFD_GETLK reporting F_WRLCK means an
// exclusive open holds the share byte. A file that cannot be opened, or a failed probe, counts as
// not held.
bool TPhysicalFile::HeldExclusivelyElsewhere(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock probe = {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kShareLockOffset;
    probe.l_len = 1;
    bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
    ::close(fd);
    return held;
}

int32_t TPhysicalFile::TakeShareLock(bool exclusive) {
    // A descriptor opened for reading only cannot take a write lock; it still keeps exclusive
    // openers of other processes out with its read lock.
    if (OSLayer().LockRange(fd_, exclusive && !read_only_, kShareLockOffset, 1) == 0)
        return 0;
    // A conflicting lock shows as EAGAIN or EACCES and is reported as ZOLVEK_OSEACCES; other
    // errors are captured as they are. Failures are returned as negative codes.
    if (errno == EAGAIN || errno == EACCES)
        return -int32_t(ZOLVEK_OSEACCES);
    return -int32_t(errors_.CaptureOSError());
}

int64_t TPhysicalFile::GetSize() {
    std::lock_guard guard(access_);
    // The size is asked of the system each time. Without a descriptor it is 0, and a failed query
    // gives -1.
    if (fd_ < 0)
        return 0;
    int64_t size = 0;
    if (OSLayer().Size(fd_, size) != 0) {
        errors_.CaptureOSError();
        return -1;
    }
    return size;
}

int32_t TPhysicalFile::Create(const TFileOpenOptions& options) {
    std::lock_guard guard(access_);
    // Any earlier descriptor is closed first, which drops its locks.
    CloseDescriptor();
    // Truncate only after the exclusive share lock is held, so that a file another process has
    // open is refused intact rather than emptied. A create never goes through a symbolic link
    // (an open may: a table file kept elsewhere is checked by its header before it is used),
    // since it would make or empty whatever file the link names; nor does it take anything but
    // a regular file.
    fd_ = OSLayer().Open(name_.c_str(),
        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (options.create_new ? O_EXCL : 0), 0666);
    if (fd_ < 0)
        return -int32_t(errors_.CaptureOSError(errno == ELOOP ? EACCES : errno));
    if (!RegularFileOpen()) {
        CloseDescriptor();
        return -int32_t(errors_.CaptureOSError(EACCES));
    }
    // read_only_ is cleared before the share lock so that the lock taken is a write lock.
    read_only_ = false;
    int32_t share = TakeShareLock(true);
    if (share < 0) {
        CloseDescriptor();
        return share;
    }
    // A file that O_EXCL has just made is empty already.
    if (!options.create_new && OSLayer().Truncate(fd_, 0) != 0) {
        int32_t code = -int32_t(errors_.CaptureOSError());
        CloseDescriptor();
        return code;
    }
    // The handles of the replaced descriptor are dropped and the open count restarts at 0 before
    // the base create adds the first handle.
    handles_.clear();
    open_count_ = 0;
    return TBaseFile::Create(options);
}

int32_t TPhysicalFile::Open(const TFileOpenOptions& options) {
    std::lock_guard guard(access_);
    // A file that is already open reuses its descriptor and modes; only a new handle is added.
    if (open_count_ > 0 && fd_ >= 0)
        return TBaseFile::Open(options);

    struct stat info;
    // With plain_only, lstat examines a symbolic link itself, so a link is refused below as not a
    // regular file.
    if ((options.plain_only ? ::lstat(name_.c_str(), &info) : ::stat(name_.c_str(), &info)) != 0)
        return -int32_t(errors_.CaptureOSError());
    if (S_ISDIR(info.st_mode))
        return -int32_t(errors_.CaptureOSError(EISDIR));
    if (options.plain_only && !S_ISREG(info.st_mode))
        return -int32_t(errors_.CaptureOSError(EACCES));
    const int no_follow = options.plain_only ? O_NOFOLLOW : 0;

    // "Read-only attribute" means: this process may not write the file.
    bool writable = faccessat(AT_FDCWD, name_.c_str(), W_OK, AT_EACCESS) == 0;
    read_only_by_attribute_ = !writable;
    bool read_only = options.read_only || !writable;
    fd_ = OSLayer().Open(name_.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | no_follow, 0);
    if (fd_ < 0 && !read_only && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // A read-write open refused by the system falls back to reading.
        fd_ = OSLayer().Open(name_.c_str(), O_RDONLY | O_CLOEXEC | no_follow, 0);
        read_only = true;
    }
    if (fd_ < 0)
        return -int32_t(errors_.CaptureOSError(errno == ELOOP && no_follow != 0 ? EACCES : errno));
    // The name may have been replaced between the look and the open.
    if (options.plain_only && !RegularFileOpen()) {
        CloseDescriptor();
        return -int32_t(errors_.CaptureOSError(EACCES));
    }
    // The access-pattern hint is advice only; its result is not checked.
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);

    TFileOpenOptions actual = options;
    // The base records the mode actually obtained, which may be read-only after the fallback.
    actual.read_only = read_only;
    read_only_ = read_only;
    // read_only_ is set first so that a descriptor opened for reading asks only for a read lock.
    int32_t share = TakeShareLock(options.exclusive);
    if (share < 0) {
        CloseDescriptor();
        return share;
    }
    int32_t handle = TBaseFile::Open(actual);
    read_only_ = read_only;
    return handle;
}

void TPhysicalFile::Close(int32_t handle) {
    std::lock_guard guard(access_);
    TBaseFile::Close(handle);
    // The descriptor, with its share lock, stays open until the last handle closes.
    if (open_count_ == 0)
        CloseDescriptor();
}

int32_t TPhysicalFile::Rename(const std::string& new_name) {
    std::lock_guard guard(access_);
    // The stored name changes only after the system rename succeeds.
    if (::rename(name_.c_str(), new_name.c_str()) != 0)
        return -int32_t(errors_.CaptureOSError());
    return TBaseFile::Rename(new_name);
}

bool TPhysicalFile::RegularFileOpen() const {
    struct stat info;
    // fstat examines the object the descriptor really opened, not whatever the name points to now.
    return fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
}

void TPhysicalFile::TakeAccessOf(const std::string& model) {
    std::lock_guard guard(access_);
    TakeAccessOfFile(fd_, model);
}

// This copies the model's read and write bits, always keeping owner read and write and dropping
// execute and special bits: a model of 0440 gives 0640, and one of 0755 gives 0644. Owner and
// group change only when running as root. Failures are ignored, and a missing model or closed
// descriptor changes nothing.
void TakeAccessOfFile(int fd, const std::string& model) {
    struct stat wanted;
    struct stat own;
    if (fd < 0 || ::stat(model.c_str(), &wanted) != 0 || ::fstat(fd, &own) != 0)
        return;
    // Through the descriptor, never the name: the name may point elsewhere by now.
    const mode_t permissions = (wanted.st_mode & 0666) | 0600;
    if ((own.st_mode & 07777) != permissions)
        (void)::fchmod(fd, permissions);
    if (::geteuid() == 0 && (own.st_uid != wanted.st_uid || own.st_gid != wanted.st_gid))
        (void)::fchown(fd, wanted.st_uid, wanted.st_gid);
}

int32_t TPhysicalFile::Delete() {
    std::lock_guard guard(access_);
    // Only the name is removed; a descriptor already open stays usable.
    if (::unlink(name_.c_str()) != 0)
        return -int32_t(errors_.CaptureOSError());
    return 0;
}

int64_t TPhysicalFile::Read(int32_t handle, void* buffer, size_t count) {
    std::lock_guard guard(access_);
    Handle* h = FindHandle(handle);
    if (h == nullptr || fd_ < 0)
        return 0;
    size_t done = 0;
    while (done < count) {
        // Reads go to an explicit offset, so each handle keeps its own position and the
        // descriptor's offset is not used. Short reads are repeated, and 0 marks the end of the
        // file.
        ssize_t n = OSLayer().ReadAt(
            fd_, static_cast<uint8_t*>(buffer) + done, count - done, h->position + off_t(done));
        if (n < 0) {
            // On an error the position does not move, even if some bytes were already read.
            errors_.CaptureOSError();
            return -1;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    h->position += int64_t(done);
    return int64_t(done);
}

int64_t TPhysicalFile::Write(int32_t handle, const void* buffer, size_t count) {
    std::lock_guard guard(access_);
    Handle* h = FindHandle(handle);
    if (h == nullptr || fd_ < 0)
        return -1;
    if (count == 0) {
        // A zero-byte write truncates the file at the handle's position.
        if (OSLayer().Truncate(fd_, h->position) != 0) {
            errors_.CaptureOSError();
            return -1;
        }
        return 0;
    }
    size_t done = 0;
    while (done < count) {
        ssize_t n = OSLayer().WriteAt(fd_, static_cast<const uint8_t*>(buffer) + done, count - done,
            h->position + off_t(done));
        if (n < 0) {
            // After a partial write, the position moves past the bytes written and their count is
            // returned; -1 is returned only when nothing was written.
            errors_.CaptureOSError();
            h->position += int64_t(done);
            return done > 0 ? int64_t(done) : -1;
        }
        done += size_t(n);
    }
    h->position += int64_t(done);
    return int64_t(done);
}

bool TPhysicalFile::Flush(int32_t) {
    std::lock_guard guard(access_);
    if (fd_ < 0)
        return false;
    if (OSLayer().Sync(fd_) != 0) {
        errors_.CaptureOSError();
        return false;
    }
    return true;
}

bool TPhysicalFile::Lock(uint64_t offset, uint64_t length) {
    std::lock_guard guard(access_);
    // The range is recorded first, which refuses any overlap with this file's own locks before the
    // system is asked. It is a write lock unless the file was opened read-only.
    if (fd_ < 0 || !AddLock(offset, length))
        return false;
    if (OSLayer().LockRange(fd_, !read_only_, off_t(offset), off_t(length)) != 0) {
        // A refused system lock drops the record again, so the record list and the system's locks
        // stay in step.
        RemoveLock(offset);
        return false;
    }
    return true;
}

bool TPhysicalFile::Unlock(uint64_t offset, uint64_t length) {
    std::lock_guard guard(access_);
    if (fd_ < 0 || !FitsOffset(offset, length))
        return false;
    auto it = std::find_if(
        locks_.begin(), locks_.end(), [&](const TLockRange& r) { return r.start == offset; });
    if (it == locks_.end())
        return false;
    // The system is unlocked over the stored length, whatever length the caller gave. A failed
    // unlock keeps the record.
    uint64_t locked_length = it->length;
    if (OSLayer().UnlockRange(fd_, off_t(offset), off_t(locked_length)) != 0) {
        errors_.CaptureOSError();
        return false;
    }
    locks_.erase(it);
    return true;
}

// ---------------------------------------------------------------------------------------------
// TMemoryFile

int32_t TMemoryFile::Create(const TFileOpenOptions& options) {
    std::lock_guard guard(access_);
    chunks_.clear();
    return TBaseFile::Create(options);
}

bool TMemoryFile::Reserve(uint64_t size) {
    try {
        // Whole chunks are added until they cover size, so kChunkSize + 1 takes two. On bad_alloc,
        // the chunks added so far stay and ENOMEM is captured.
        while (uint64_t(chunks_.size()) * kChunkSize < size)
            chunks_.push_back(std::make_unique<uint8_t[]>(kChunkSize)); // zero-filled
    } catch (const std::bad_alloc&) {
        errors_.CaptureOSError(ENOMEM);
        return false;
    }
    return true;
}

void TMemoryFile::ZeroGap(uint64_t position) {
    // Bytes between the old end and `position` read as zero, as on disk; a shrink only lowered
    // the size and left the old bytes in the chunks.
    for (uint64_t gap = uint64_t(size_); gap < position;) {
        size_t within = size_t(gap % kChunkSize);
        size_t n = size_t(std::min<uint64_t>(position - gap, kChunkSize - within));
        std::memset(chunks_[size_t(gap / kChunkSize)].get() + within, 0, n);
        gap += n;
    }
}

int64_t TMemoryFile::Read(int32_t handle, void* buffer, size_t count) {
    std::lock_guard guard(access_);
    Handle* h = FindHandle(handle);
    if (h == nullptr || h->position >= size_)
        return 0;
    // Reads stop at the end of the file and are copied one chunk at a time, so no copy crosses a
    // chunk boundary.
    size_t total = size_t(std::min<int64_t>(int64_t(count), size_ - h->position));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t position = uint64_t(h->position);
    for (size_t done = 0; done < total;) {
        size_t chunk = size_t(position / kChunkSize);
        size_t within = size_t(position % kChunkSize);
        size_t n = std::min(total - done, kChunkSize - within);
        std::memcpy(out + done, chunks_[chunk].get() + within, n);
        done += n;
        position += n;
    }
    h->position += int64_t(total);
    return int64_t(total);
}

int64_t TMemoryFile::Write(int32_t handle, const void* buffer, size_t count) {
    std::lock_guard guard(access_);
    Handle* h = FindHandle(handle);
    if (h == nullptr)
        return -1;
    uint64_t position = uint64_t(h->position);
    if (count == 0) {
        // Cutting the file at or past its end: the size never runs ahead of the chunks.
        if (position == 0)
            chunks_.clear();
        else if (!Reserve(position))
            return -1;
        ZeroGap(position);
        size_ = int64_t(position);
        return 0;
    }
    // Space is reserved before any byte is copied, so a failed reservation writes nothing and
    // leaves the position alone.
    if (!Reserve(position + count))
        return -1;
    // Writing past the end first zeroes the gap between the old end and position.
    ZeroGap(position);
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    for (size_t done = 0; done < count;) {
        size_t chunk = size_t(position / kChunkSize);
        size_t within = size_t(position % kChunkSize);
        size_t n = std::min(count - done, kChunkSize - within);
        std::memcpy(chunks_[chunk].get() + within, in + done, n);
        done += n;
        position += n;
    }
    h->position = int64_t(position);
    // A write inside the file leaves the size as it was.
    size_ = std::max<int64_t>(size_, int64_t(position));
    return int64_t(count);
}

} // namespace zolvek
