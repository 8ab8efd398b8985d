// A system-call layer for tests that fails chosen calls: the Nth call of a kind (optionally only
// on files whose path ends in a given suffix) fails with a chosen errno, fails from then on, ends
// the process there as a crash would, or throws std::bad_alloc. Installed for the lifetime of a
// TFaultScope; every other call goes to the POSIX layer.
#pragma once

#include "db/storage/os_layer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace zolvek::testing {

class TFaultyOSLayer : public TOSLayer {
public:
    enum class TAction { Fail, FailFromThenOn, Kill, ThrowBadAlloc };

    struct TFault {
        TOSCall call = TOSCall::Write;
        uint64_t nth = 1; // counted among the calls that match `path_suffix`
        int error = EIO;
        TAction action = TAction::Fail;
        std::string path_suffix; // empty: every file
    };

    // Arms one fault and starts its count afresh; replaces the ones armed before.
    void Arm(const TFault& fault) {
        std::lock_guard guard(mutex_);
        armed_.assign(1, TArmed { fault, 0, false });
    }
    // Arms one more beside those armed: a second failure on the way out of the first.
    void ArmAlso(const TFault& fault) {
        std::lock_guard guard(mutex_);
        armed_.push_back(TArmed { fault, 0, false });
    }
    void Disarm() {
        std::lock_guard guard(mutex_);
        armed_.clear();
    }
    // Whether every armed fault has fired.
    bool Fired() const {
        std::lock_guard guard(mutex_);
        return !armed_.empty()
            && std::all_of(armed_.begin(), armed_.end(), [](const TArmed& a) { return a.fired; });
    }
    // Calls of a kind since the layer was made (all files).
    uint64_t Calls(TOSCall call) const {
        std::lock_guard guard(mutex_);
        return calls_[size_t(call)];
    }
    // Calls of a kind on the files whose path ends in `suffix`.
    uint64_t CallsOn(TOSCall call, const std::string& suffix) const {
        std::lock_guard guard(mutex_);
        uint64_t total = 0;
        for (const auto& [key, count] : path_calls_) {
            if (key.first == call && EndsWith(key.second, suffix))
                total += count;
        }
        return total;
    }

    int Open(const char* path, int flags, mode_t mode) override {
        if (!Pass(TOSCall::Open, path))
            return -1;
        int fd = TOSLayer::Open(path, flags, mode);
        if (fd >= 0) {
            std::lock_guard guard(mutex_);
            paths_[fd] = path;
        }
        return fd;
    }
    int Close(int fd) override {
        bool pass = Pass(TOSCall::Close, PathOf(fd));
        {
            std::lock_guard guard(mutex_);
            paths_.erase(fd);
        }
        int result = TOSLayer::Close(fd); // the descriptor goes either way, as on Linux
        return pass ? result : -1;
    }
    ssize_t ReadAt(int fd, void* buffer, size_t count, off_t offset) override {
        return Pass(TOSCall::Read, PathOf(fd)) ? TOSLayer::ReadAt(fd, buffer, count, offset) : -1;
    }
    ssize_t WriteAt(int fd, const void* buffer, size_t count, off_t offset) override {
        return Pass(TOSCall::Write, PathOf(fd)) ? TOSLayer::WriteAt(fd, buffer, count, offset) : -1;
    }
    int Size(int fd, int64_t& size) override {
        return Pass(TOSCall::Size, PathOf(fd)) ? TOSLayer::Size(fd, size) : -1;
    }
    int Truncate(int fd, off_t length) override {
        return Pass(TOSCall::Truncate, PathOf(fd)) ? TOSLayer::Truncate(fd, length) : -1;
    }
    int Sync(int fd) override { return Pass(TOSCall::Sync, PathOf(fd)) ? TOSLayer::Sync(fd) : -1; }
    int SyncDirectory(const char* path) override {
        return Pass(TOSCall::SyncDirectory, path) ? TOSLayer::SyncDirectory(path) : -1;
    }
    int LockRange(int fd, bool exclusive, off_t start, off_t length) override {
        return Pass(TOSCall::Lock, PathOf(fd)) ? TOSLayer::LockRange(fd, exclusive, start, length)
                                               : -1;
    }
    int UnlockRange(int fd, off_t start, off_t length) override {
        return Pass(TOSCall::Unlock, PathOf(fd)) ? TOSLayer::UnlockRange(fd, start, length) : -1;
    }

private:
    static bool EndsWith(const std::string& text, const std::string& suffix) {
        return text.size() >= suffix.size()
            && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    std::string PathOf(int fd) const {
        std::lock_guard guard(mutex_);
        auto it = paths_.find(fd);
        return it == paths_.end() ? std::string() : it->second;
    }

    // False when this call is to fail; errno is then set.
    bool Pass(TOSCall call, const std::string& path) {
        std::optional<TFault> failing;
        {
            std::lock_guard guard(mutex_);
            ++calls_[size_t(call)];
            ++path_calls_[{ call, path }];
            for (TArmed& armed : armed_) {
                const TFault& fault = armed.fault;
                if (fault.call != call || !EndsWith(path, fault.path_suffix))
                    continue;
                ++armed.matched;
                bool sticky = fault.action == TAction::FailFromThenOn;
                if (armed.matched != fault.nth && !(sticky && armed.matched > fault.nth))
                    continue;
                armed.fired = true;
                if (!failing)
                    failing = fault;
            }
            if (!failing)
                return true;
        }
        TAction action = failing->action;
        int error = failing->error;
        switch (action) {
        case TAction::Kill:
            // As abrupt as a power cut for this process: no destructors, no buffered writes.
            kill(getpid(), SIGKILL);
            _exit(137);
        case TAction::ThrowBadAlloc:
            throw std::bad_alloc();
        case TAction::Fail:
        case TAction::FailFromThenOn:
            break;
        }
        errno = error;
        return false;
    }

    struct TArmed {
        TFault fault;
        uint64_t matched = 0;
        bool fired = false;
    };

    mutable std::mutex mutex_;
    std::vector<TArmed> armed_;
    std::array<uint64_t, kOSCallKinds> calls_ {};
    std::map<int, std::string> paths_;
    std::map<std::pair<TOSCall, std::string>, uint64_t> path_calls_;
};

// Installs a faulty layer for one scope.
class TFaultScope {
public:
    TFaultScope() { InstallOSLayer(&layer_); }
    ~TFaultScope() { InstallOSLayer(nullptr); }
    TFaultScope(const TFaultScope&) = delete;
    TFaultScope& operator=(const TFaultScope&) = delete;
    TFaultyOSLayer& operator*() { return layer_; }
    TFaultyOSLayer* operator->() { return &layer_; }

private:
    TFaultyOSLayer layer_;
};

} // namespace zolvek::testing
