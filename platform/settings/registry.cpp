#include "platform/settings/registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/debug/output.h"
#include "platform/files/input_file.h"
#include "platform/files/output_file.h"
#include "platform/files/whole_file.h"
#include "platform/memory/immortal.h"
#include "platform/settings/registry_text.h"

namespace platform {

namespace {

// A settings file larger than this is not a settings file: it is treated as unreadable.
constexpr uint64_t kMaxRegistryFileSize = 4 * 1024 * 1024;

// The text of the file is read and edited by the functions over bytes.
using registry_text::FormatDword;
using registry_text::FormatText;
using registry_text::HasLineBreakOrNul;
using registry_text::KeyMap;
using registry_text::LowerCase;
using registry_text::NormaliseKey;
using registry_text::ParseRegistryText;
using registry_text::Trim;
using registry_text::ValidKey;
using registry_text::ValidName;
using registry_text::Value;
using registry_text::WithValue;

struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& other) const {
        if (exists != other.exists) return false;
        if (!exists) return true;
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

FileStamp StampOf(const struct stat& info) {
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

struct Store {
    std::mutex lock;
    bool loaded = false;
    std::string path;  // the file the cached keys came from
    FileStamp stamp;
    KeyMap keys;
};

// Never destroyed: settings may be read by other objects' destructors at exit.
Store& TheStore() {
    static Immortal<Store> store;
    return store.get();
}

// A library that is unloaded (the reflash engine is loaded and released per
// device) takes its store with it: what the store allocated is released
// first, or it would be lost. This runs at exit too, where a later look-up
// simply reads the file again.
__attribute__((destructor)) void ReleaseStoreOnUnload() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    store.loaded = false;
    std::string().swap(store.path);
    KeyMap().swap(store.keys);
}

enum class FileRead { kRead, kMissing, kRefused, kFailed };

// Reads the whole file. Only a regular file within the cap is read: a FIFO, a
// folder or a device named as the settings file is refused without blocking
// (`reason` says why).
FileRead ReadFile(const std::string& path, std::string& contents, FileStamp& stamp, std::string& reason) {
    contents.clear();
    stamp = FileStamp{};
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileRead::kMissing;
        reason = std::strerror(errno);
        return FileRead::kFailed;
    }
    uint64_t size = 0;
    const int fd = OpenInputFile(path, kMaxRegistryFileSize, reason, &size);
    if (fd < 0) {
        if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxRegistryFileSize) {
            return FileRead::kRefused;
        }
        return FileRead::kFailed;
    }
    if (fstat(fd, &info) == 0) stamp = StampOf(info);
    contents.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < contents.size()) {
        ssize_t got = read(fd, contents.data() + done, contents.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // shrank while read: keep what was there
        done += static_cast<size_t>(got);
    }
    contents.resize(done);
    close(fd);
    return FileRead::kRead;
}

FileStamp CurrentStamp(const std::string& path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return FileStamp{};
    return StampOf(info);
}

// Brings the cached keys up to date with the file: one stat() when nothing changed.
void RefreshLocked(Store& store) {
    std::string path = RegistryPath();
    FileStamp now = CurrentStamp(path);
    if (store.loaded && path == store.path && now == store.stamp) return;
    std::string contents;
    FileStamp stamp;
    std::string reason;
    const FileRead read = path.empty() ? FileRead::kMissing : ReadFile(path, contents, stamp, reason);
    if (read != FileRead::kRead) {
        // Read as a missing file; said once for each change of the file.
        if (read == FileRead::kRefused || read == FileRead::kFailed) {
            OutputDebugString("Settings file \"" + path + "\" is not read: " + reason + "\n");
        }
        contents.clear();
        stamp = now;
    }
    store.keys = ParseRegistryText(contents);
    store.path = std::move(path);
    store.stamp = stamp;
    store.loaded = true;
}

const Value* FindLocked(Store& store, std::string_view key, std::string_view name) {
    RefreshLocked(store);
    auto section = store.keys.find(NormaliseKey(key));
    if (section == store.keys.end()) return nullptr;
    auto value = section->second.find(LowerCase(Trim(name)));
    return value == section->second.end() ? nullptr : &value->second;
}

bool MakeDirectories(const std::string& folder) {
    if (folder.empty()) return true;
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(folder.substr(0, slash))) return false;
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Replaces the file as a whole, so a reader sees the old or the new contents, never half.
bool ReplaceFile(const std::string& requestedPath, const std::string& contents) {
    std::string path = requestedPath;
    struct stat info {};
    bool exists = lstat(path.c_str(), &info) == 0;
    if (exists && S_ISLNK(info.st_mode)) {
        // Keep the link: write where it points.
        char* target = realpath(path.c_str(), nullptr);
        if (!target) return false;
        path = target;
        std::free(target);
        exists = stat(path.c_str(), &info) == 0;
    }
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (!MakeDirectories(folder)) return false;

    // A new settings file is for the user alone; a replaced one keeps its mode.
    WholeFile file;
    OutputFileError error;
    if (!file.Open(path, error, 0600)) return false;
    if (exists && fchmod(file.fd(), info.st_mode & 07777) != 0) return false;
    return WriteAllBytes(file.fd(), contents.data(), contents.size()) && file.Commit(error);
}

bool WriteValue(std::string_view key, std::string_view name, const std::string& encoded) {
    if (!ValidKey(key) || !ValidName(name)) return false;
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    std::string path = RegistryPath();
    if (path.empty()) return false;
    std::string contents;
    FileStamp stamp;
    std::string reason;
    // Never replaces what is not a settings file (a FIFO, a device) with one.
    const FileRead read = ReadFile(path, contents, stamp, reason);
    if (read != FileRead::kRead && read != FileRead::kMissing) return false;
    bool ok = ReplaceFile(path, WithValue(contents, key, name, encoded));
    store.loaded = false;  // read the file again on the next look-up
    return ok;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

}  // namespace

std::string RegistryPath() {
    const char* explicitPath = std::getenv("ORVANE_REGISTRY");
    if (explicitPath && *explicitPath) return explicitPath;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/orvane/registry.ini";
    std::string home = HomeFolder();
    if (home.empty()) return {};
    return home + "/.config/orvane/registry.ini";
}

bool RegistryKeyExists(std::string_view key) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    RefreshLocked(store);
    return store.keys.count(NormaliseKey(key)) != 0;
}

std::optional<uint32_t> RegistryReadDword(std::string_view key, std::string_view name) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    const Value* value = FindLocked(store, key, name);
    if (!value || !value->isDword) return std::nullopt;
    return value->dword;
}

std::optional<std::string> RegistryReadText(std::string_view key, std::string_view name) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    const Value* value = FindLocked(store, key, name);
    if (!value || value->isDword) return std::nullopt;
    return value->text;
}

bool RegistryWriteDword(std::string_view key, std::string_view name, uint32_t value) {
    return WriteValue(key, name, FormatDword(value));
}

bool RegistryWriteText(std::string_view key, std::string_view name, std::string_view value) {
    if (HasLineBreakOrNul(value)) return false;
    return WriteValue(key, name, FormatText(value));
}

}  // namespace platform
