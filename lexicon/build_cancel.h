// The cancel flag of an index build on a worker thread, looked at often enough inside its long
// loops and sorts that a window that closes meanwhile need not wait for the build to finish.
// Thread-safety: the flag is set on any thread; a TBuildCancel belongs to the building thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace zendo::lexicon {

// Thrown out of a build (and its sorts' comparisons) when the flag is set; caught by the build.
struct TBuildCancelled { };

class TBuildCancel {
public:
    explicit TBuildCancel(const std::atomic<bool>* flag)
        : flag_(flag) { }
    // Throws TBuildCancelled when the flag is set; looks at it every few thousand calls.
    void Check() {
        if (flag_ != nullptr && (++calls_ & 0xFFF) == 0 && flag_->load(std::memory_order_relaxed))
            throw TBuildCancelled {};
    }

private:
    const std::atomic<bool>* flag_;
    uint32_t calls_ = 0;
};

} // namespace zendo::lexicon
