#include "db/base/side_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zolvek;

namespace {

// Three tasks that each wait (up to a time limit) until all three have started: they can only
// all see the others when they really run at the same time.
bool ThreeTasksMeet() {
    std::mutex mutex;
    std::condition_variable arrived;
    int present = 0;
    std::atomic<int> met = 0;
    std::function<void()> task = [&] {
        std::unique_lock guard(mutex);
        ++present;
        arrived.notify_all();
        if (arrived.wait_for(guard, std::chrono::seconds(20), [&] { return present == 3; }))
            ++met;
    };
    std::vector<std::function<void()>> tasks(3, task);
    RunSideBySide(tasks);
    return met == 3;
}

} // namespace

TEST(SideTasks, RunTogetherAndAllFinishBeforeTheCallReturns) {
    EXPECT_TRUE(ThreeTasksMeet());

    // Many small sets from several callers at once: each call returns only after its own tasks.
    std::vector<std::thread> callers;
    std::atomic<int> wrong = 0;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                std::atomic<int> done = 0;
                std::vector<std::function<void()>> tasks(3, [&] { ++done; });
                RunSideBySide(tasks);
                if (done != 3)
                    ++wrong;
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong, 0);
}

TEST(SideTasks, AChildProcessRunsTasksWithThreadsOfItsOwn) {
    ASSERT_TRUE(ThreeTasksMeet()); // the parent's threads exist now
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(ThreeTasksMeet() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
