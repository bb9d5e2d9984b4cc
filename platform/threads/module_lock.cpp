#include "platform/threads/module_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/threads/named_mutex.h"

namespace platform {

namespace {

constexpr const char* kSystemLockParent = "/run/lock";
constexpr const char* kSystemFolder = "/run/lock/orvane";
constexpr const char* kFallbackFolder = "/tmp/orvane-locks";
constexpr mode_t kFolderMode = 01777;
constexpr mode_t kFileMode = 0666;

std::string WithSystemText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace

int OpenSharedLockFolder(const std::string& path, std::string* error) {
    const bool made = mkdir(path.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        if (error) *error = WithSystemText("cannot create the module lock folder " + path, errno);
        return -1;
    }
    // O_NOFOLLOW: a link planted in place of the folder is refused.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = WithSystemText("the module lock folder " + path + " is not a folder", errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = "the module lock folder " + path + " is not a folder";
        close(fd);
        return -1;
    }
    // Made here: opened up for every user only now that it is ours and no link
    // (mkdir's mode is narrowed by the umask anyway).
    if (made && fchmod(fd, kFolderMode) != 0) {
        if (error) *error = WithSystemText("cannot open the module lock folder " + path + " to all users", errno);
        close(fd);
        return -1;
    }
    if (made) st.st_mode = S_IFDIR | kFolderMode;
    // Someone else's folder could have its lock files removed under their holders.
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        if (error) *error = "the module lock folder " + path + " belongs to another user";
        close(fd);
        return -1;
    }
    if ((st.st_mode & S_ISVTX) == 0 || (st.st_mode & 0777) != 0777) {
        if (error) *error = "the module lock folder " + path + " is not sticky and open to every user";
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

std::string& FolderForTests() {
    static std::string path;
    return path;
}

}  // namespace

void UseModuleLockFolderForTests(const std::string& path) {
    FolderForTests() = path;
}

std::string ModuleLockFolder(std::string* error) {
    if (!FolderForTests().empty()) {
        const int fd = OpenSharedLockFolder(FolderForTests(), error);
        if (fd < 0) return {};
        close(fd);
        return FolderForTests();
    }
    struct stat parent {};
    const bool system = stat(kSystemLockParent, &parent) == 0 && S_ISDIR(parent.st_mode);
    const std::string path = system ? kSystemFolder : kFallbackFolder;
    const int fd = OpenSharedLockFolder(path, error);
    if (fd < 0) return {};
    close(fd);
    return path;
}

ModuleLockFile::~ModuleLockFile() {
    Release();
}

void ModuleLockFile::Release() {
    if (fd_ >= 0) close(fd_);  // the lock goes with the descriptor
    fd_ = -1;
}

ModuleLockAnswer ModuleLockFile::Take(const std::string& key, ModuleLockMode mode, const std::string& folder) {
    Release();
    path_.clear();
    reason_.clear();
    const std::string fileName = NamedMutexFileName(key);
    if (fileName.empty()) {
        reason_ = "a module lock needs a name";
        return ModuleLockAnswer::kUnusable;
    }
    const std::string where = folder.empty() ? ModuleLockFolder(&reason_) : folder;
    if (where.empty()) return ModuleLockAnswer::kUnusable;
    const int dirFd = OpenSharedLockFolder(where, &reason_);
    if (dirFd < 0) return ModuleLockAnswer::kUnusable;
    path_ = where + "/" + fileName;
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
        reason_ = WithSystemText("cannot open the module lock file " + path_, openError);
        return ModuleLockAnswer::kUnusable;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason_ = "the module lock file " + path_ + " is not a regular file";
        close(fd);
        return ModuleLockAnswer::kUnusable;
    }
    // Every user's programs must be able to open it, whatever our umask.
    if (created) fchmod(fd, kFileMode);
    const int operation = (mode == ModuleLockMode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int lockError = errno;
        close(fd);
        if (lockError == EWOULDBLOCK) {
            reason_ = "the module lock " + path_ + " is held by another process";
            return ModuleLockAnswer::kHeldElsewhere;
        }
        reason_ = WithSystemText("cannot lock the module lock file " + path_, lockError);
        return ModuleLockAnswer::kUnusable;
    }
    fd_ = fd;
    return ModuleLockAnswer::kTaken;
}

ModuleVerdict ClaimModule(ModuleUse use, ModuleReach reach, const std::string& location, ModuleLockFile& file,
                          std::string* why) {
    file.Release();
    ModuleLockAnswer answer = ModuleLockAnswer::kUnusable;
    std::string reason = "the device " + location + " is claimed by another program";
    if (reach != ModuleReach::kClaimedElsewhere) {
        const char* bench = std::getenv("ORVANE_VIRTUAL_HW");
        answer = file.Take(ModuleLockKey(location, bench != nullptr ? bench : ""), LockModeFor(use));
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
