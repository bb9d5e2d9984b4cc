#include "platform/threads/followed_module.h"

#include <iterator>
#include <map>
#include <mutex>

#include "platform/memory/immortal.h"

namespace platform {

namespace {

// The name locks objects of this library hold, by key: a second claim of one
// name in this process shares the first one's lock (two modules that carry one
// serial string, both tested by one run).
struct HeldNames {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<ModuleLockFile>> locks;
};

// Never destroyed (objects may let go at exit), in the library's own storage,
// and holding entries only while their locks are held: an unloaded library
// (the reflash engine is loaded and released per device) leaves nothing behind.
HeldNames& NamesHeldHere() {
    static Immortal<HeldNames> names;
    return names.get();
}

// Drops the entries of locks no object holds any more; under the mutex.
void ForgetLetGo(HeldNames& names) {
    for (auto it = names.locks.begin(); it != names.locks.end();) {
        it = it->second.expired() ? names.locks.erase(it) : std::next(it);
    }
}

ModuleLockAnswer TakeNameLock(const std::string& key, std::shared_ptr<ModuleLockFile>* out, std::string* reason,
                              std::string* path) {
    HeldNames& names = NamesHeldHere();
    const std::lock_guard<std::mutex> lock(names.mutex);
    ForgetLetGo(names);
    if (auto found = names.locks.find(key); found != names.locks.end()) {
        if (auto held = found->second.lock()) {
            *out = held;
            return ModuleLockAnswer::kHeldHere;
        }
    }
    auto file = std::make_shared<ModuleLockFile>();
    // Another part of this process (another library's objects) may hold it: stood on.
    const ModuleLockAnswer answer = file->Take(key, true);
    *reason = file->reason();
    *path = file->path();
    if (answer == ModuleLockAnswer::kTaken) {
        names.locks[key] = file;
        *out = file;
    }
    return answer;
}

}  // namespace

ModuleVerdict FollowedModule::Claim(ModuleReach reach, const std::string& location, const std::string& name,
                                    bool acceptHeldHere, std::string* why) {
    Release();
    // A device claimed elsewhere takes no lock at all (ClaimModule says so).
    if (reach != ModuleReach::kClaimedElsewhere) {
        const ModuleVerdict named = AddName(name, why);
        if (named != ModuleVerdict::kGo) return named;
    }
    const ModuleVerdict verdict = Add(reach, location, acceptHeldHere, why);
    if (verdict != ModuleVerdict::kGo) Release();
    return verdict;
}

ModuleVerdict FollowedModule::Follow(ModuleReach reach, const std::string& location, const std::string& name,
                                     bool acceptHeldHere, std::string* why) {
    const FollowStep step = NextFollowStep(paths_, reach, location);
    if (step == FollowStep::kRefuse) {
        if (why) *why = "the device " + location + " is claimed by another program";
        return ModuleVerdict::kInUse;
    }
    if (NameToClaim(names_, name)) {
        const ModuleVerdict named = AddName(name, why);
        if (named != ModuleVerdict::kGo) return named;
    }
    if (step == FollowStep::kKeep) return ModuleVerdict::kGo;
    return Add(reach, location, acceptHeldHere, why);
}

ModuleVerdict FollowedModule::AddName(const std::string& name, std::string* why) {
    const std::string key = ModuleNameLockKey(name, ResolvedBenchPath());
    if (key.empty()) return ModuleVerdict::kGo;
    std::shared_ptr<ModuleLockFile> file;
    std::string reason, path;
    const ModuleLockAnswer answer = TakeNameLock(key, &file, &reason, &path);
    const ModuleVerdict verdict = DecideModuleUse(ModuleReach::kReached, answer);
    if (verdict != ModuleVerdict::kGo) {
        if (answer == ModuleLockAnswer::kHeldElsewhere) {
            reason = "the module lock " + path + " of the module named " + name +
                     " (held wherever the module is reached) is held by another process";
        }
        if (why) *why = reason;
        return verdict;
    }
    names_.push_back(name);
    nameFiles_.push_back(std::move(file));
    return verdict;
}

ModuleVerdict FollowedModule::Add(ModuleReach reach, const std::string& location, bool acceptHeldHere,
                                  std::string* why) {
    auto file = std::make_unique<ModuleLockFile>();
    const ModuleVerdict verdict = ClaimModule(reach, location, *file, acceptHeldHere, why);
    if (verdict != ModuleVerdict::kGo) return verdict;
    paths_.push_back(location);
    files_.push_back(std::move(file));
    return verdict;
}

void FollowedModule::Release() {
    // The paths first: the name keeps the module claimed until the last of them is let go.
    files_.clear();
    paths_.clear();
    if (!nameFiles_.empty()) {
        // Under the mutex: the last holder's file closes before another claim
        // of the name is judged, which would otherwise stand on a lock that is
        // going and hold nothing.
        HeldNames& names = NamesHeldHere();
        const std::lock_guard<std::mutex> lock(names.mutex);
        nameFiles_.clear();
        ForgetLetGo(names);
    }
    names_.clear();
}

bool FollowedModule::held() const {
    for (const auto& file : files_) {
        if (file->held()) return true;
    }
    for (const auto& file : nameFiles_) {
        if (file && file->held()) return true;
    }
    return false;
}

}  // namespace platform
