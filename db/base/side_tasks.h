// Runs a few short blocking tasks at the same time: the first on the calling thread, the others
// on threads the process keeps for it, and returns when all of them are done. It exists for the
// syncs of a durable change, which cost one disk round trip together instead of one each.
#pragma once

#include <functional>
#include <span>

namespace zolvek {

// Each task must catch what it throws; a task that throws anyway ends the process. Several
// callers may run task sets at once; they share the kept threads.
void RunSideBySide(std::span<const std::function<void()>> tasks);

} // namespace zolvek
