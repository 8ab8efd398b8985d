// A system-call layer for tests that simulates a power cut. It passes every call to the POSIX
// layer and remembers, per file under a watched directory, the file's contents as of its last
// sync and every write and cut made since. At a chosen call (a write, cut or sync, counted over
// the watched files) the power goes: that call and every later one fails with EIO, as if the
// machine had stopped, except closing and unlocking, which let the engine be torn down. Then
// ApplyPowerCut rewrites each file as the disk would hold it after the reboot: what was synced,
// plus each unsynced write kept, dropped, or torn at 512-byte sectors (each sector kept or not)
// by the chosen policy, or by a random mix of the three. A file created since the last sync of
// its directory may be gone altogether.
#pragma once

#include "db/storage/os_layer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zolvek::testing {

class TCrashOSLayer : public TOSLayer {
public:
    enum class TPolicy { Keep, Drop, Tear, Random };
    static constexpr size_t kSector = 512;

    // Watches the files whose paths begin with `directory`.
    explicit TCrashOSLayer(std::string directory)
        : directory_(std::move(directory)) { }

    // The power goes at the nth write, cut or sync of a watched file (1-based); 0: never.
    void CutAt(uint64_t nth) {
        std::lock_guard guard(mutex_);
        cut_at_ = nth;
    }
    bool PowerCut() const {
        std::lock_guard guard(mutex_);
        return dead_;
    }
    // Writes, cuts and syncs of watched files so far: the points where the power can go.
    uint64_t Points() const {
        std::lock_guard guard(mutex_);
        return points_;
    }

    // Rewrites every watched file as it would be after the power cut. Call after the engine
    // has let go of the files, with this layer no longer installed.
    void ApplyPowerCut(TPolicy policy, uint32_t seed) {
        std::lock_guard guard(mutex_);
        std::mt19937 random(seed);
        auto coin = [&] { return (random() & 1u) != 0; };
        for (auto& [path, file] : files_) {
            std::vector<uint8_t> content = file.durable;
            for (const TOp& op : file.pending) {
                TPolicy mine = policy;
                if (mine == TPolicy::Random)
                    mine = TPolicy(random() % 3);
                if (mine == TPolicy::Drop)
                    continue;
                if (op.cut) {
                    if (mine == TPolicy::Keep || coin())
                        content.resize(size_t(op.offset));
                    continue;
                }
                if (mine == TPolicy::Keep) {
                    Apply(content, op.offset, op.bytes.data(), op.bytes.size());
                    continue;
                }
                // Torn: each sector the write touches reaches the disk or not.
                for (uint64_t at = op.offset; at < op.offset + op.bytes.size();) {
                    uint64_t sector_end = (at / kSector + 1) * kSector;
                    uint64_t stop = std::min<uint64_t>(sector_end, op.offset + op.bytes.size());
                    if (coin())
                        Apply(content, at, op.bytes.data() + (at - op.offset), size_t(stop - at));
                    at = stop;
                }
            }
            bool exists = file.entry_durable
                || (policy == TPolicy::Keep || (policy != TPolicy::Drop && coin()));
            if (!exists) {
                ::unlink(path.c_str());
                continue;
            }
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            size_t done = 0;
            while (done < content.size()) {
                ssize_t n = ::write(fd, content.data() + done, content.size() - done);
                if (n <= 0)
                    break;
                done += size_t(n);
            }
            ::close(fd);
        }
        files_.clear();
    }

    int Open(const char* path, int flags, mode_t mode) override {
        std::string name = path;
        bool watched = name.rfind(directory_, 0) == 0;
        std::lock_guard guard(mutex_);
        if (dead_) {
            errno = EIO;
            return -1;
        }
        bool existed = ::access(path, F_OK) == 0;
        if (watched && !files_.count(name)) {
            TFile file;
            file.entry_durable = existed;
            if (existed)
                file.durable = ReadAll(path);
            files_[name] = std::move(file);
        }
        int fd = TOSLayer::Open(path, flags, mode);
        if (fd >= 0 && watched)
            paths_[fd] = name;
        return fd;
    }
    int Close(int fd) override {
        std::lock_guard guard(mutex_);
        paths_.erase(fd);
        return TOSLayer::Close(fd);
    }
    ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) override {
        if (Dead())
            return -1;
        return TOSLayer::ReadAt(fd, buffer, count, offset);
    }
    ssize_t WriteAt(int fd, const void* buffer, size_t count, off_t offset) override {
        std::lock_guard guard(mutex_);
        TFile* file = Watched(fd);
        if (!Point(file))
            return -1;
        ssize_t n = TOSLayer::WriteAt(fd, buffer, count, offset);
        if (file != nullptr && n > 0) {
            const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
            file->pending.push_back(
                TOp { false, uint64_t(offset), std::vector<uint8_t>(bytes, bytes + n) });
        }
        return n;
    }
    int Size(int fd, int64_t& size) override {
        if (Dead())
            return -1;
        return TOSLayer::Size(fd, size);
    }
    int Truncate(int fd, off_t length) override {
        std::lock_guard guard(mutex_);
        TFile* file = Watched(fd);
        if (!Point(file))
            return -1;
        int result = TOSLayer::Truncate(fd, length);
        if (file != nullptr && result == 0)
            file->pending.push_back(TOp { true, uint64_t(length), {} });
        return result;
    }
    int Sync(int fd) override {
        std::lock_guard guard(mutex_);
        TFile* file = Watched(fd);
        if (!Point(file))
            return -1;
        int result = TOSLayer::Sync(fd);
        if (file != nullptr && result == 0) {
            for (const TOp& op : file->pending) {
                if (op.cut)
                    file->durable.resize(size_t(op.offset));
                else
                    Apply(file->durable, op.offset, op.bytes.data(), op.bytes.size());
            }
            file->pending.clear();
        }
        return result;
    }
    int SyncDirectory(const char* path) override {
        std::lock_guard guard(mutex_);
        std::string name = path;
        bool watched = name.rfind(directory_, 0) == 0 || directory_.rfind(name, 0) == 0;
        if (dead_ || (watched && ++points_ == cut_at_)) {
            dead_ = true;
            errno = EIO;
            return -1;
        }
        int result = TOSLayer::SyncDirectory(path);
        if (result == 0) {
            for (auto& [file_path, file] : files_) {
                if (file_path.rfind(name, 0) == 0)
                    file.entry_durable = true;
            }
        }
        return result;
    }
    int LockRange(int fd, bool exclusive, off_t start, off_t length) override {
        if (Dead())
            return -1;
        return TOSLayer::LockRange(fd, exclusive, start, length);
    }

private:
    struct TOp {
        bool cut = false;
        uint64_t offset = 0; // a cut: the new length
        std::vector<uint8_t> bytes;
    };
    struct TFile {
        std::vector<uint8_t> durable;
        std::vector<TOp> pending;
        bool entry_durable = true;
    };

    static void Apply(
        std::vector<uint8_t>& content, uint64_t offset, const uint8_t* bytes, size_t count) {
        if (content.size() < offset + count)
            content.resize(size_t(offset + count), 0);
        std::memcpy(content.data() + offset, bytes, count);
    }

    static std::vector<uint8_t> ReadAll(const char* path) {
        std::vector<uint8_t> bytes;
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return bytes;
        uint8_t chunk[65536];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        ::close(fd);
        return bytes;
    }

    bool Dead() {
        std::lock_guard guard(mutex_);
        if (dead_)
            errno = EIO;
        return dead_;
    }

    // Requires: the mutex is held.
    TFile* Watched(int fd) {
        auto it = paths_.find(fd);
        if (it == paths_.end())
            return nullptr;
        return &files_[it->second];
    }

    // Counts a point of a watched file; false (errno EIO) when the power is off from here on.
    bool Point(TFile* file) {
        if (!dead_ && file != nullptr && ++points_ == cut_at_)
            dead_ = true;
        if (dead_)
            errno = EIO;
        return !dead_;
    }

    std::string directory_;
    mutable std::mutex mutex_;
    uint64_t cut_at_ = 0;
    uint64_t points_ = 0;
    bool dead_ = false;
    std::map<std::string, TFile> files_;
    std::map<int, std::string> paths_;
};

} // namespace zolvek::testing
