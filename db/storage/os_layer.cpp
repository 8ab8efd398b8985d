// The POSIX layer of the system calls.
#include "db/storage/os_layer.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zolvek {

namespace {

// The default layer is a plain base-class instance, so each call goes straight to the POSIX
// functions below; InstallOSLayer falls back to it when given nullptr.
TOSLayer posix_layer;
// The release store in InstallOSLayer pairs with the acquire load in OSLayer, so a thread that
// sees a newly installed pointer also sees the layer object fully constructed.
std::atomic<TOSLayer*> installed_layer { &posix_layer };

// The lock covers `length` bytes from the absolute offset `start` (SEEK_SET); under fcntl a length
// of 0 reaches to the end of the file. F_OFD_SETLK never blocks: a conflicting lock makes it
// return -1 with errno set.
int SetRangeLock(int fd, short type, off_t start, off_t length) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    lock.l_pid = 0; // required for open-file-description locks
    return fcntl(fd, F_OFD_SETLK, &lock);
}

} // namespace

std::string_view OSCallName(TOSCall call) {
    switch (call) {
    case TOSCall::Open:
        return "open";
    case TOSCall::Close:
        return "close";
    case TOSCall::Read:
        return "read";
    case TOSCall::Write:
        return "write";
    case TOSCall::Size:
        return "size";
    case TOSCall::Truncate:
        return "truncate";
    case TOSCall::Sync:
        return "sync";
    case TOSCall::Lock:
        return "lock";
    case TOSCall::Unlock:
        return "unlock";
    case TOSCall::SyncDirectory:
        return "sync directory";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to TOSCall.
    return "?";
}

int TOSLayer::Open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int TOSLayer::Close(int fd) {
    return ::close(fd);
}

ssize_t TOSLayer::ReadAt(int fd, void* buffer, size_t count, off_t offset) {
    // pread is repeated while a signal interrupts it before any byte moves. pread does not touch
    // the file position, so each retry reads the same offset, and a short positive count is
    // returned as it is.
    ssize_t n;
    do
        n = ::pread(fd, buffer, count, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t TOSLayer::WriteAt(int fd, const void* buffer, size_t count, off_t offset) {
    // Retried on EINTR in the same way as ReadAt; a short write is left for the caller to
    // continue.
    ssize_t n;
    do
        n = ::pwrite(fd, buffer, count, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

int TOSLayer::Size(int fd, int64_t& size) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        return -1;
    size = info.st_size;
    return 0;
}

int TOSLayer::Truncate(int fd, off_t length) {
    return ftruncate(fd, length);
}

int TOSLayer::Sync(int fd) {
    return fdatasync(fd);
}

// The directory is opened read-only just so that fsync can be called on it.
int TOSLayer::SyncDirectory(const char* path) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = fsync(fd);
    // errno is saved across close so that a failing fsync reports its own reason, not one left by
    // close.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

int TOSLayer::LockRange(int fd, bool exclusive, off_t start, off_t length) {
    // An exclusive request becomes a write lock (F_WRLCK) and a shared one a read lock (F_RDLCK).
    return SetRangeLock(fd, exclusive ? F_WRLCK : F_RDLCK, start, length);
}

int TOSLayer::UnlockRange(int fd, off_t start, off_t length) {
    return SetRangeLock(fd, F_UNLCK, start, length);
}

TOSLayer& OSLayer() {
    return *installed_layer.load(std::memory_order_acquire);
}

void InstallOSLayer(TOSLayer* layer) {
    installed_layer.store(layer != nullptr ? layer : &posix_layer, std::memory_order_release);
}

} // namespace zolvek
