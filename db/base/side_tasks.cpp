#include "db/base/side_tasks.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace zolvek {

namespace {

// Tasks of one RunSideBySide call still running, and the way to tell its caller.
struct TBatch {
    std::mutex mutex;
    std::condition_variable done;
    size_t left = 0;
};

struct TJob {
    const std::function<void()>* task;
    TBatch* batch;
};

// Threads that wait for jobs. Never destroyed: the threads may still wait when the process
// exits, which is harmless, while joining them from a static destructor is not.
class TSideThreads {
public:
    explicit TSideThreads(size_t count) {
        for (size_t i = 0; i < count; ++i)
            std::thread([this] { Serve(); }).detach();
    }

    void Post(TJob job) {
        {
            std::lock_guard guard(mutex_);
            jobs_.push_back(job);
        }
        wake_.notify_one();
    }

private:
    void Serve() {
        for (;;) {
            TJob job;
            {
                std::unique_lock guard(mutex_);
                wake_.wait(guard, [this] { return !jobs_.empty(); });
                job = jobs_.front();
                jobs_.pop_front();
            }
            (*job.task)();
            std::lock_guard guard(job.batch->mutex);
            if (--job.batch->left == 0)
                job.batch->done.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TJob> jobs_;
};

constexpr size_t kSideThreads = 2;

// A child made by fork() has none of its parent's threads: it starts its own.
TSideThreads& Threads() {
    static std::mutex mutex;
    static TSideThreads* threads = nullptr;
    static pid_t owner = 0;
    std::lock_guard guard(mutex);
    if (threads == nullptr || owner != getpid()) {
        threads = new TSideThreads(kSideThreads);
        owner = getpid();
    }
    return *threads;
}

} // namespace

void RunSideBySide(std::span<const std::function<void()>> tasks) {
    if (tasks.empty())
        return;
    if (tasks.size() == 1) {
        tasks[0]();
        return;
    }
    TBatch batch;
    batch.left = tasks.size() - 1;
    TSideThreads& threads = Threads();
    for (size_t i = 1; i < tasks.size(); ++i)
        threads.Post(TJob { &tasks[i], &batch });
    tasks[0]();
    std::unique_lock guard(batch.mutex);
    batch.done.wait(guard, [&] { return batch.left == 0; });
}

} // namespace zolvek
