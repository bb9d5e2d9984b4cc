/*
 * Holds the decisions behind module locking as functions of their arguments, with no system calls.
 * Folder facts and lock file facts are turned into a fault text or a state, and a location becomes
 * a key whose hash names the lock file. The device's reach and the lock's answer then combine into
 * one verdict, which the refusal text puts into words. An empty fault string means the folder or
 * path is acceptable.
 */
#include "platform/threads/module_access.h"

#include "platform/text/control_characters.h"

namespace platform {

namespace {

constexpr uint32_t kSticky = 01000;
constexpr uint32_t kEveryone = 0777;
constexpr uint32_t kOthersWrite = 0022;  // group or others
constexpr uint32_t kLockFileMode = 0666;

// 64-bit FNV-1a. The result is part of a file name that separate processes must agree on, so a
// change here would make old and new programs lock different files for one module.
uint64_t Fnv1a64(const std::string& text) {
    uint64_t value = 0xcbf29ce484222325ull;
    for (const char c : text) {
        // Without the cast, a byte above 0x7F would be sign-extended where char is signed and also
        // flip the upper 56 bits, giving another hash.
        value ^= static_cast<unsigned char>(c);
        value *= 0x100000001b3ull;
    }
    return value;
}

}  // namespace

std::string OctalMode(uint32_t mode) {
    std::string text;
    // Takes three bits at a time from the top: 01777 gives 1, 7, 7, 7, and 0755 gives "0755" with
    // its leading zero.
    for (int shift = 9; shift >= 0; shift -= 3) text += static_cast<char>('0' + ((mode >> shift) & 7));
    return text;
}

std::string LockFolderPathFault(const std::string& path) {
    // A relative path names a folder per working folder: programs that start in different ones would not meet.
    if (path.empty() || path[0] != '/') return "it is not an absolute path";
    return {};
}

std::string LockFolderFault(const LockFolderFacts& facts, LockFolderSource source, uint32_t user) {
    // Tested before existence: a walk stopped at a link on the way leaves exists false, and the
    // link is the more useful cause to report.
    if (!facts.linkedPart.empty()) return "its path passes through a symbolic link (" + facts.linkedPart + ")";
    if (!facts.exists) return "it does not exist";
    if (facts.isLink) return "it is a symbolic link";
    if (!facts.isFolder) return "it is not a folder";
    const uint32_t mode = facts.mode & 07777;
    if (source == LockFolderSource::kSystem) {
        if (facts.owner != 0) return "it is not owned by root (owner " + std::to_string(facts.owner) + ")";
        // Every one of these bits must be set: 01777 passes, while 0777 (no sticky bit) and 01775
        // (others cannot write) are refused.
        if ((mode & (kSticky | kEveryone)) != (kSticky | kEveryone)) {
            return "it is not writable by every user with the sticky bit (mode " + OctalMode(mode) + ")";
        }
        return {};
    }
    // Its owner could remove lock files under their holders.
    if (facts.owner != 0 && facts.owner != user) {
        return "it belongs to another user (owner " + std::to_string(facts.owner) + ")";
    }
    // 0755 passes because only the owner writes, 0775 is refused, and 01775 passes since the
    // sticky bit protects the files.
    if ((mode & kOthersWrite) != 0 && (mode & kSticky) == 0) {
        return "other users may write it but it has no sticky bit (mode " + OctalMode(mode) + ")";
    }
    return {};
}

LockFileState JudgeLockFile(bool isRegular, uint32_t mode, bool opened) {
    if (!isRegular) return LockFileState::kNotARegularFile;
    // An exact match, so 0644 and 01666 both fail. It comes before the open result, so another
    // user's 0600 file is reported as not whole rather than as one that cannot be opened.
    if ((mode & 07777) != kLockFileMode) return LockFileState::kNotWhole;
    return opened ? LockFileState::kWhole : LockFileState::kCannotOpen;
}

ModuleReach ReachFromLocationResult(uint32_t result) {
    constexpr uint32_t kReached = 0, kTargetIsBusy = 512;
    if (result == kReached) return ModuleReach::kReached;
    return result == kTargetIsBusy ? ModuleReach::kClaimedElsewhere : ModuleReach::kUnknownLocation;
}

ModuleVerdict DecideModuleUse(ModuleReach reach, ModuleLockAnswer answer) {
    // Decided before the answer is read: ClaimModule tries no lock in this case and passes
    // kUnusable, which would otherwise give kCannotLock.
    if (reach == ModuleReach::kClaimedElsewhere) return ModuleVerdict::kInUse;
    switch (answer) {
        case ModuleLockAnswer::kTaken:
        case ModuleLockAnswer::kHeldHere:
            return ModuleVerdict::kGo;
        case ModuleLockAnswer::kHeldElsewhere:
            return ModuleVerdict::kInUse;
        case ModuleLockAnswer::kUnusable:
            break;
    }
    return ModuleVerdict::kCannotLock;
}

bool BenchPlaysLocation(const std::string& location) {
    return location.rfind("tcp ", 0) != 0;
}

std::string ModuleLockKey(const std::string& location, const std::string& bench) {
    std::string key = "module " + location;
    if (!bench.empty() && BenchPlaysLocation(location)) key += " on " + bench;
    return key;
}

std::string ModuleLockFileName(const std::string& key) {
    static const char kHex[] = "0123456789abcdef";
    const uint64_t value = Fnv1a64(key);
    std::string name = "orvane-module-";
    // Highest four bits first, always 16 digits with leading zeros kept. Two keys with the same
    // hash would share one lock file and so exclude each other.
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(value >> shift) & 0xF];
    return name + ".lock";
}

std::string ModuleRefusalText(ModuleVerdict verdict, const std::string& why, ModuleRefusalMoment moment) {
    const bool inUse = verdict == ModuleVerdict::kInUse;
    std::string text;
    if (moment == ModuleRefusalMoment::kAfterMove) {
        text = inUse ? "The module came back at another path after a reset and is in use there by another process ("
                     : "The module came back at another path after a reset and its lock there cannot be taken (";
    } else {
        text = inUse ? "The module is in use by another process (" : "The module's lock cannot be taken (";
    }
    // The cause may carry what the module says it is: shown, never acted on.
    text += EscapeControlCharacters(why);
    // A reset, a power-on or a page select is a write: only a refusal before
    // the first one leaves the module as it was.
    text += moment == ModuleRefusalMoment::kBeforeAnyWrite
                ? "); it was left untouched."
                : "); what was written to it before stays written, and nothing more is sent to it.";
    text += inUse ? " Try again when that process has ended."
                  : " Waiting does not help: the lock folder or file must be set right first.";
    return text;
}

}  // namespace platform
