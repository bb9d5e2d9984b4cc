#include "platform/threads/module_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr const char* kSetting = "ORVANE_LOCK_DIR";
constexpr const char* kSystemFolders[] = {"/run/lock", "/tmp"};
constexpr mode_t kFileMode = 0666;

struct Folder {
    std::string path;
    LockFolderSource source = LockFolderSource::kSystem;
};

LockFolderFacts FactsOf(const struct stat& st) {
    LockFolderFacts facts;
    facts.exists = true;
    facts.isLink = S_ISLNK(st.st_mode);
    facts.isFolder = S_ISDIR(st.st_mode);
    facts.owner = st.st_uid;
    facts.mode = st.st_mode & 07777;
    return facts;
}

std::string FaultAt(const std::string& path, LockFolderSource source) {
    struct stat st {};
    const LockFolderFacts facts = lstat(path.c_str(), &st) == 0 ? FactsOf(st) : LockFolderFacts{};
    return LockFolderFault(facts, source, geteuid());
}

std::string FolderName(const Folder& folder) {
    std::string name = "the module lock folder " + folder.path;
    if (folder.source == LockFolderSource::kSetting) name += std::string(" (") + kSetting + ")";
    return name;
}

bool ChooseFolder(Folder* chosen, std::string* error) {
    const char* setting = std::getenv(kSetting);
    if (setting != nullptr && *setting != '\0') {
        // Only the folder named: falling back would let two processes lock in different folders.
        *chosen = Folder{setting, LockFolderSource::kSetting};
        const std::string fault = FaultAt(chosen->path, chosen->source);
        if (fault.empty()) return true;
        if (error) *error = FolderName(*chosen) + " cannot be used: " + fault;
        return false;
    }
    std::string faults;
    for (const char* path : kSystemFolders) {
        const std::string fault = FaultAt(path, LockFolderSource::kSystem);
        if (fault.empty()) {
            *chosen = Folder{path, LockFolderSource::kSystem};
            return true;
        }
        faults += std::string(faults.empty() ? "" : "; ") + path + ": " + fault;
    }
    if (error) *error = "no module lock folder can be used (" + faults + ")";
    return false;
}

// The folder opened without following a link, judged again on what was opened.
int OpenFolder(const Folder& folder, std::string* error) {
    const int fd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = FolderName(folder) + " cannot be opened: " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    const std::string fault =
        fstat(fd, &st) == 0 ? LockFolderFault(FactsOf(st), folder.source, geteuid()) : "it cannot be examined";
    if (!fault.empty()) {
        if (error) *error = FolderName(folder) + " cannot be used: " + fault;
        close(fd);
        return -1;
    }
    return fd;
}

// Whether another descriptor of this process holds a flock on the file `fd`
// is open on: the kernel lists, for each descriptor, the locks held through it.
bool HeldByThisProcess(int fd) {
    struct stat mine {};
    if (fstat(fd, &mine) != 0) return false;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return false;
    bool held = false;
    while (!held) {
        const dirent* entry = readdir(fds);
        if (entry == nullptr) break;
        char* end = nullptr;
        const long other = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || other == fd || other == dirfd(fds)) continue;
        struct stat st {};
        if (fstat(static_cast<int>(other), &st) != 0 || st.st_dev != mine.st_dev || st.st_ino != mine.st_ino) continue;
        const std::string info = "/proc/self/fdinfo/" + std::string(entry->d_name);
        const int infoFd = open(info.c_str(), O_RDONLY | O_CLOEXEC);
        if (infoFd < 0) continue;
        char text[4096];
        const ssize_t got = read(infoFd, text, sizeof text - 1);
        close(infoFd);
        if (got <= 0) continue;
        text[got] = '\0';
        for (const char* line = std::strstr(text, "lock:"); line != nullptr && !held;
             line = std::strstr(line + 1, "lock:")) {
            const char* lineEnd = std::strchr(line, '\n');
            const std::string lock(line, lineEnd != nullptr ? lineEnd : line + std::strlen(line));
            held = lock.find("FLOCK") != std::string::npos && lock.find("WRITE") != std::string::npos;
        }
    }
    closedir(fds);
    return held;
}

}  // namespace

std::string ModuleLockFolder(std::string* error) {
    Folder folder;
    return ChooseFolder(&folder, error) ? folder.path : std::string();
}

std::string ResolvedBenchPath() {
    const char* bench = std::getenv("ORVANE_VIRTUAL_HW");
    if (bench == nullptr || *bench == '\0') return {};
    char resolved[PATH_MAX];
    // A bench that cannot be resolved cannot be reached either: its name as given.
    return realpath(bench, resolved) != nullptr ? std::string(resolved) : std::string(bench);
}

ModuleLockFile::~ModuleLockFile() {
    Release();
}

void ModuleLockFile::Release() {
    if (fd_ >= 0) close(fd_);  // the lock goes with the descriptor
    fd_ = -1;
}

ModuleLockAnswer ModuleLockFile::Take(const std::string& key, bool acceptHeldHere) {
    Release();
    path_.clear();
    reason_.clear();
    Folder folder;
    if (!ChooseFolder(&folder, &reason_)) return ModuleLockAnswer::kUnusable;
    const int dirFd = OpenFolder(folder, &reason_);
    if (dirFd < 0) return ModuleLockAnswer::kUnusable;
    const std::string fileName = ModuleLockFileName(key);
    path_ = folder.path + "/" + fileName;
    const std::string fileText = "the module lock file " + path_ + " (in " + FolderName(folder) + ")";
    // Made exclusively first: an existing file of another user in a sticky
    // folder is then opened without O_CREAT, which the kernel may refuse.
    // Read-only is enough for flock; O_NONBLOCK: a FIFO planted at the name never blocks.
    int fd = openat(dirFd, fileName.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                    kFileMode);
    const bool created = fd >= 0;
    if (!created && errno == EEXIST) {
        fd = openat(dirFd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    const int openError = errno;
    close(dirFd);
    if (fd < 0) {
        reason_ = "cannot open " + fileText + ": " +
                  (openError == ELOOP ? std::string("it is a symbolic link") : std::strerror(openError));
        return ModuleLockAnswer::kUnusable;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason_ = fileText + " is not a regular file";
        close(fd);
        return ModuleLockAnswer::kUnusable;
    }
    // Every user's programs must be able to open it, whatever our umask.
    if (created) fchmod(fd, kFileMode);
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int lockError = errno;
        if (lockError == EWOULDBLOCK && acceptHeldHere && HeldByThisProcess(fd)) {
            close(fd);
            return ModuleLockAnswer::kHeldHere;
        }
        close(fd);
        if (lockError == EWOULDBLOCK) {
            reason_ = "the module lock " + path_ + " is held by another process";
            return ModuleLockAnswer::kHeldElsewhere;
        }
        reason_ = "cannot lock " + fileText + ": " + std::strerror(lockError);
        return ModuleLockAnswer::kUnusable;
    }
    fd_ = fd;
    return ModuleLockAnswer::kTaken;
}

ModuleVerdict ClaimModule(ModuleReach reach, const std::string& location, ModuleLockFile& file,
                          bool acceptHeldHere, std::string* why) {
    file.Release();
    ModuleLockAnswer answer = ModuleLockAnswer::kUnusable;
    std::string reason = "the device " + location + " is claimed by another program";
    if (reach != ModuleReach::kClaimedElsewhere) {
        answer = file.Take(ModuleLockKey(location, ResolvedBenchPath()), acceptHeldHere);
        reason = file.reason();
    }
    const ModuleVerdict verdict = DecideModuleUse(reach, answer);
    if (verdict != ModuleVerdict::kGo) {
        file.Release();
        if (why) *why = reason;
    }
    return verdict;
}

}  // namespace platform
