/*
 * Keeps one process-wide record of the running test and the finished ones, read and changed under
 * a single mutex. RunGroupTest reports the start and end of its tests here, and another thread can
 * take a snapshot meanwhile.
 */
#include "tavrel/plan/group_progress.h"

#include <mutex>

#include "tavrel/runner/verdict.h"

namespace {

std::mutex& GroupProgressLock() {
    static std::mutex lock;
    return lock;
}

GroupProgress& GroupProgressRecord() {
    static GroupProgress progress;
    return progress;
}

}  // namespace

void ClearGroupProgress() {
    std::lock_guard<std::mutex> lock(GroupProgressLock());
    GroupProgressRecord() = GroupProgress{};
}

void NoteTestStarted(const std::string& name) {
    std::lock_guard<std::mutex> lock(GroupProgressLock());
    GroupProgressRecord().current = name;
}

void NoteTestFinished(const std::string& name, int32_t result) {
    std::lock_guard<std::mutex> lock(GroupProgressLock());
    GroupProgressRecord().current.clear();
    // A result for which ResultName gives no text is recorded as "None".
    const std::string verdict = ResultName(result);
    GroupProgressRecord().done.emplace_back(name, verdict.empty() ? "None" : verdict);
}

GroupProgress GroupProgressSnapshot() {
    std::lock_guard<std::mutex> lock(GroupProgressLock());
    // The copy is made before the lock is released, so the caller can read it without locking.
    return GroupProgressRecord();
}
