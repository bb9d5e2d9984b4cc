#include "quorin/concrete-implementation/edidreader.h"

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/settings/registry.h"
#include "quorin/property/value_text.h"

namespace {

namespace fs = std::filesystem;

// Connector folders are named card<N>-<connector>; card<N> itself is the GPU.
bool IsConnector(const std::string& name) {
    return name.rfind("card", 0) == 0 && name.find('-') != std::string::npos;
}

enum class Status { Connected, Absent, Unreadable };

Status ConnectorStatus(const fs::path& connector, int& error) {
    std::ifstream file(connector / "status");
    std::string word;
    if (!file || !(file >> word)) {
        error = errno;
        return Status::Unreadable;
    }
    return word == "connected" ? Status::Connected : Status::Absent;
}

enum class EdidRead { Ok, CannotOpen, Bad };

// Reads the whole edid file into at most EdidBlock::kCapacity bytes; an empty
// file or one longer than that is refused, as a registry value would be.
EdidRead ReadEdid(const fs::path& path, std::vector<uint8_t>& data, int& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = errno;
        return EdidRead::CannotOpen;
    }
    data.assign(EdidBlock::kCapacity + 1, 0);
    size_t size = 0;
    while (size < data.size()) {
        const size_t got = std::fread(data.data() + size, 1, data.size() - size, file);
        if (got == 0) break;
        size += got;
    }
    error = std::ferror(file) ? errno : 0;
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || size == 0 || size > EdidBlock::kCapacity) return EdidRead::Bad;
    data.resize(size);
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

void EdidMonitorList::Fail(std::string message, int error) {
    lastError = std::move(message);
    LOG(INFO) << lastError << " (error = " << quorin::FormatUnsignedLong(static_cast<unsigned long>(error)) << ")";
}

bool EdidMonitorList::ReadAll() {
    std::error_code error;
    fs::directory_iterator walk(root_, error);
    std::vector<std::string> connectors;
    if (error && error != std::errc::no_such_file_or_directory) {
        Fail("Failed to get device information set of monitor", error.value());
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
        int errorNumber = 0;
        const Status status = ConnectorStatus(connector, errorNumber);
        if (status == Status::Absent) continue;
        const std::string at = quorin::FormatUnsignedLong(index++);
        if (status == Status::Unreadable) {
            Fail("Failed to get device information element at index " + at, errorNumber);
            continue;
        }
        std::vector<uint8_t> data;
        switch (ReadEdid(connector / "edid", data, errorNumber)) {
            case EdidRead::CannotOpen:
                Fail("Failed to open registry key for device information element at index " + at, errorNumber);
                break;
            case EdidRead::Bad:
                Fail("Failed to retrieve EDID data from registry key for device information element at index " + at,
                     errorNumber);
                break;
            case EdidRead::Ok: blocks.push_back(EdidBlock::FromBytes(data)); break;
        }
    }
    return !blocks.empty();
}
