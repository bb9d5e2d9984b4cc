#include "quorin/concrete-implementation/edidreader.h"

#include <glog/logging.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/files/input_file.h"
#include "platform/settings/registry.h"
#include "quorin/property/value_text.h"

namespace {

namespace fs = std::filesystem;

// Connector folders are named card<N>-<connector>; card<N> itself is the GPU.
bool IsConnector(const std::string& name) {
    return name.rfind("card", 0) == 0 && name.find('-') != std::string::npos;
}

// Kernel attribute files are small; a status file past this is not one.
constexpr uint64_t kMaxStatusFileBytes = 64 * 1024;

// What a file of the connector could not give, for the log line: the file's
// name, why, and the system's number for it.
struct FileProblem {
    std::string detail;
    int error = 0;
};

FileProblem Refused(const fs::path& path, const std::string& reason, int error) {
    return {": \"" + path.string() + "\" can't be read: " + reason, error};
}

// The number for a file the input checks refused: what a failed call left in
// errno, else the number that says what the refusal says.
int RefusalNumber(const fs::path& path, int saved) {
    if (saved != 0) return saved;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    return EFBIG;
}

enum class Status { Connected, Absent, Unreadable };

// A status file that is not a small regular file (a FIFO planted in a tree
// the setting names) is refused without blocking.
Status ConnectorStatus(const fs::path& connector, FileProblem& why) {
    const fs::path path = connector / "status";
    std::string reason;
    errno = 0;
    const std::optional<std::string> text =
        platform::ReadInputFile(path.string(), kMaxStatusFileBytes, reason);
    if (!text) {
        why = Refused(path, reason, RefusalNumber(path, errno));
        return Status::Unreadable;
    }
    std::istringstream words(*text);
    std::string word;
    if (!(words >> word)) {
        why = Refused(path, "holds no status", ENODATA);
        return Status::Unreadable;
    }
    return word == "connected" ? Status::Connected : Status::Absent;
}

enum class EdidRead { Ok, CannotOpen, Bad };

// Reads the whole edid file into at most EdidBlock::kCapacity bytes; an empty
// file or one longer than that is refused, as a registry value would be. A
// file that is not there cannot be opened; one that is no regular file is bad.
EdidRead ReadEdid(const fs::path& path, std::vector<uint8_t>& data, FileProblem& why) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        const int error = errno;
        why = Refused(path, std::strerror(error), error);
        return EdidRead::CannotOpen;
    }
    std::string reason;
    errno = 0;
    std::optional<std::vector<uint8_t>> bytes =
        platform::ReadInputFileBytes(path.string(), EdidBlock::kCapacity, reason);
    if (!bytes) {
        why = Refused(path, reason, RefusalNumber(path, errno));
        return EdidRead::Bad;
    }
    if (bytes->empty()) {
        why = Refused(path, "is empty", ENODATA);
        return EdidRead::Bad;
    }
    data = std::move(*bytes);
    return EdidRead::Ok;
}

}  // namespace

EdidMonitorList& EdidMonitorList::Instance() {
    static EdidMonitorList list = FromSetting();
    return list;
}

EdidMonitorList EdidMonitorList::FromSetting() {
    return EdidMonitorList(platform::RegistryReadText(kSettingKey, kRootSetting).value_or(kDefaultRoot));
}

void EdidMonitorList::Fail(std::string message, const std::string& detail, int error) {
    lastError = std::move(message);
    // The reader's own line first, then the file and why.
    LOG(INFO) << lastError << " (error = " << quorin::FormatUnsignedLong(static_cast<unsigned long>(error)) << ")"
              << detail;
}

bool EdidMonitorList::ReadAll() {
    std::error_code error;
    fs::directory_iterator walk(root_, error);
    std::vector<std::string> connectors;
    if (error && error != std::errc::no_such_file_or_directory) {
        Fail("Failed to get device information set of monitor", ": \"" + root_ + "\" can't be read: " + error.message(),
             error.value());
        return false;
    }
    // A missing class folder is a display system without monitors.
    if (!error) {
        // Stepping with an error code: a folder that fails mid-walk ends the
        // walk instead of throwing.
        for (; !error && walk != fs::directory_iterator(); walk.increment(error)) {
            const std::string name = walk->path().filename().string();
            if (IsConnector(name)) connectors.push_back(name);
        }
    }
    std::sort(connectors.begin(), connectors.end());

    unsigned long index = 0;
    for (const std::string& name : connectors) {
        const fs::path connector = fs::path(root_) / name;
        FileProblem why;
        const Status status = ConnectorStatus(connector, why);
        if (status == Status::Absent) continue;
        const std::string at = quorin::FormatUnsignedLong(index++);
        if (status == Status::Unreadable) {
            Fail("Failed to get device information element at index " + at, why.detail, why.error);
            continue;
        }
        std::vector<uint8_t> data;
        switch (ReadEdid(connector / "edid", data, why)) {
            case EdidRead::CannotOpen:
                Fail("Failed to open registry key for device information element at index " + at, why.detail,
                     why.error);
                break;
            case EdidRead::Bad:
                Fail(
                    "Failed to retrieve EDID data from registry key for device information element at "
                    "index " +
                        at,
                    why.detail, why.error);
                break;
            case EdidRead::Ok: blocks.push_back(EdidBlock::FromBytes(data)); break;
        }
    }
    return !blocks.empty();
}
