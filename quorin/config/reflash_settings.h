#pragma once

#include <cstdint>
#include <map>
#include <string>

// How the reader starts the reflash program.
struct ReflashSettings {
    enum UpdateKind : int32_t { UpdateFirmware = 0, UpdateConfiguration = 1 };
    static constexpr int32_t kDefaultTimeoutSeconds = 120;

    // False when the ID is already there (the first entry stays) or the path is missing.
    bool AddImageFile(int32_t id, const char* path);
    // Null when no image file has that ID.
    const std::string* FindImageFile(int32_t id) const;
    // Computed wide so that no configured number of seconds can overflow.
    int64_t TimeoutMilliseconds() const { return int64_t{timeoutSeconds} * 1000; }

    std::string program;
    std::string parameter;
    int32_t timeoutSeconds = kDefaultTimeoutSeconds;
    int32_t update = UpdateFirmware;
    int32_t retryCount = 1;  // runs in all, at least one
    std::map<int32_t, std::string> imageFiles;
};
