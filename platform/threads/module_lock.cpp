#include "platform/threads/module_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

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

std::string FolderName(const Folder& folder) {
    std::string name = "the module lock folder " + folder.path;
    if (folder.source == LockFolderSource::kSetting) name += std::string(" (") + kSetting + ")";
    return name;
}

// Opens the folder (O_PATH) one part of its path at a time from the root,
// following no link, so what is judged is what is used; -1 with what was
// found in `facts` when a part is missing, a link or no folder.
int WalkFolder(const std::string& path, LockFolderFacts* facts) {
    std::vector<std::string> parts;
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(begin, end - begin);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        begin = end + 1;
    }
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string walked;
    for (size_t i = 0; i < parts.size() && fd >= 0; ++i) {
        const bool last = i + 1 == parts.size();
        walked += "/" + parts[i];
        struct stat st {};
        int child = -1;
        if (fstatat(fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) {
                child = openat(fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            } else if (last) {
                *facts = FactsOf(st);
            } else if (S_ISLNK(st.st_mode)) {
                facts->linkedPart = walked;
            }
        }
        close(fd);
        fd = child;
    }
    return fd;
}

// The folder opened and found sound, or -1 with why not in `error`.
int OpenSoundFolder(const Folder& folder, std::string* error) {
    std::string fault = folder.source == LockFolderSource::kSetting ? LockFolderPathFault(folder.path) : "";
    int fd = -1;
    if (fault.empty()) {
        LockFolderFacts facts;
        fd = WalkFolder(folder.path, &facts);
        struct stat st {};
        if (fd >= 0) facts = fstat(fd, &st) == 0 ? FactsOf(st) : LockFolderFacts{};
        fault = LockFolderFault(facts, folder.source, geteuid());
    }
    if (fault.empty()) return fd;
    if (fd >= 0) close(fd);
    if (error) *error = FolderName(folder) + " cannot be used: " + fault;
    return -1;
}

// The folder to use, opened; -1 with why none can be used.
int ChooseFolder(Folder* chosen, std::string* error) {
    const char* setting = std::getenv(kSetting);
    if (setting != nullptr && *setting != '\0') {
        // Only the folder named: falling back would let two processes lock in different folders.
        *chosen = Folder{setting, LockFolderSource::kSetting};
        return OpenSoundFolder(*chosen, error);
    }
    std::string faults;
    for (const char* path : kSystemFolders) {
        std::string fault;
        const int fd = OpenSoundFolder(Folder{path, LockFolderSource::kSystem}, &fault);
        if (fd >= 0) {
            *chosen = Folder{path, LockFolderSource::kSystem};
            return fd;
        }
        faults += std::string(faults.empty() ? "" : "; ") + fault;
    }
    if (error) *error = "no module lock folder can be used (" + faults + ")";
    return -1;
}

enum class Making { kMade, kNameTaken, kFailed };

// Makes the lock file whole under a name of its own (open to every user,
// whatever the umask) and only then links it to its name, which fails when
// another process's file got there first: nobody opens a file by the lock's
// name before every user can, and a maker that dies leaves at most its own
// temporary file. The descriptor of the file made in `fd`.
Making MakeWholeFile(int dirFd, const std::string& fileName, int* fd, int* error) {
    static std::atomic<unsigned> made{0};
    for (int tries = 0; tries < 8; ++tries) {
        const std::string temporary = "." + fileName + "." + std::to_string(getpid()) + "." +
                                      std::to_string(made.fetch_add(1)) + ".new";
        const int file = openat(dirFd, temporary.c_str(),
                                O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kFileMode);
        if (file < 0 && errno == EEXIST) continue;
        if (file < 0) {
            *error = errno;
            return Making::kFailed;
        }
        int rc = fchmod(file, kFileMode);
        if (rc == 0) rc = linkat(dirFd, temporary.c_str(), dirFd, fileName.c_str(), 0);
        *error = errno;
        unlinkat(dirFd, temporary.c_str(), 0);
        if (rc == 0) {
            *fd = file;
            return Making::kMade;
        }
        close(file);
        return *error == EEXIST ? Making::kNameTaken : Making::kFailed;
    }
    *error = EEXIST;
    return Making::kFailed;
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
    const int fd = ChooseFolder(&folder, error);
    if (fd < 0) return {};
    close(fd);
    return folder.path;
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

namespace {
std::atomic<void (*)(const std::string&)> releaseHook{nullptr};
}  // namespace

void SetModuleLockReleaseHook(void (*hook)(const std::string& path)) {
    releaseHook.store(hook);
}

void ModuleLockFile::Release() {
    if (fd_ < 0) return;
    if (auto hook = releaseHook.load()) hook(path_);
    close(fd_);  // the lock goes with the descriptor
    fd_ = -1;
}

ModuleLockAnswer ModuleLockFile::Take(const std::string& key, bool acceptHeldHere) {
    Release();
    path_.clear();
    reason_.clear();
    Folder folder;
    const int dirFd = ChooseFolder(&folder, &reason_);
    if (dirFd < 0) return ModuleLockAnswer::kUnusable;
    const std::string fileName = ModuleLockFileName(key);
    path_ = folder.path + (folder.path.back() == '/' ? "" : "/") + fileName;
    const std::string fileText = "the module lock file " + path_ + " (in " + FolderName(folder) + ")";
    // Read-only is enough for flock; O_NONBLOCK: a FIFO planted at the name never blocks.
    constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = openat(dirFd, fileName.c_str(), kOpenFlags);
    int openError = errno;
    if (fd < 0 && openError == ENOENT) {
        const Making making = MakeWholeFile(dirFd, fileName, &fd, &openError);
        if (making == Making::kNameTaken) {
            fd = openat(dirFd, fileName.c_str(), kOpenFlags);
            openError = errno;
        } else if (making == Making::kFailed) {
            close(dirFd);
            reason_ = "cannot make " + fileText + ": " + std::strerror(openError);
            return ModuleLockAnswer::kUnusable;
        }
    }
    struct stat st {};
    bool examined = false;
    if (fd >= 0) {
        examined = fstat(fd, &st) == 0;
    } else if (openError == EACCES || openError == EPERM) {
        // Not ours to open: one another user left not open to every user?
        examined = fstatat(dirFd, fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    close(dirFd);
    if (fd < 0 && !examined) {
        reason_ = "cannot open " + fileText + ": " +
                  (openError == ELOOP ? std::string("it is a symbolic link") : std::strerror(openError));
        return ModuleLockAnswer::kUnusable;
    }
    const LockFileState state =
        examined ? JudgeLockFile(S_ISREG(st.st_mode), st.st_mode, fd >= 0) : LockFileState::kNotARegularFile;
    if (state != LockFileState::kWhole) {
        if (fd >= 0) close(fd);
        switch (state) {
            case LockFileState::kNotWhole:
                // Lock files get their name only once whole: nobody is making this one, and no wait frees it.
                reason_ = fileText + " is not open to every user (mode " + OctalMode(st.st_mode) + ", owner " +
                          std::to_string(st.st_uid) +
                          "), so no process is making it: it was left by an older build or by hand, and "
                          "waiting does not help; its owner or root must remove it";
                break;
            case LockFileState::kCannotOpen:
                reason_ = "cannot open " + fileText + ": " + std::strerror(openError);
                break;
            default:
                reason_ = fileText + " is not a regular file";
                break;
        }
        return ModuleLockAnswer::kUnusable;
    }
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
