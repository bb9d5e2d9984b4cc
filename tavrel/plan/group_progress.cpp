#include "tavrel/plan/group_progress.h"

#include <mutex>

#include "tavrel/runner/verdict.h"

namespace {

std::mutex& ProgressLock() {
    static std::mutex lock;
    return lock;
}

GroupProgress& Progress() {
    static GroupProgress progress;
    return progress;
}

}  // namespace

void ClearGroupProgress() {
    std::lock_guard<std::mutex> lock(ProgressLock());
    Progress() = GroupProgress{};
}

void NoteTestStarted(const std::string& name) {
    std::lock_guard<std::mutex> lock(ProgressLock());
    Progress().current = name;
}

void NoteTestFinished(const std::string& name, int32_t result) {
    std::lock_guard<std::mutex> lock(ProgressLock());
    Progress().current.clear();
    const std::string verdict = ResultName(result);
    Progress().done.emplace_back(name, verdict.empty() ? "None" : verdict);
}

GroupProgress GroupProgressSnapshot() {
    std::lock_guard<std::mutex> lock(ProgressLock());
    return Progress();
}
