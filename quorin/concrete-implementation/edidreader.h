#pragma once

#include <string>
#include <vector>

#include "quorin/concrete-implementation/edid_block.h"

// The EDID blocks of the monitors the display system knows. On Linux every
// connector of the DRM class ("card0-HDMI-A-1", ...) that reports "connected"
// is a present monitor, taken in name order, so the first monitor is the
// first connected connector by name.
class EdidMonitorList {
  public:
    static constexpr const char* kDefaultRoot = "/sys/class/drm";
    // Where the DRM class folder is: registry value DrmClassRoot under this key.
    static constexpr const char* kSettingKey = "Software\\Orvane\\Quorin";
    static constexpr const char* kRootSetting = "DrmClassRoot";

    // The process-wide list, over the root the setting names (or the default).
    static EdidMonitorList& Instance();
    // A new list over the root the setting names (or the default).
    static EdidMonitorList FromSetting();

    explicit EdidMonitorList(std::string root = kDefaultRoot) : root_(std::move(root)) {}

    // Appends the blocks of the connected monitors; true when any block is
    // held afterwards. A failure's message goes to lastError; the log line
    // adds the file's name, why it could not be read and the system's error
    // number. The walk goes on with the next monitor.
    bool ReadAll();

    const std::string& root() const { return root_; }

    bool found = false;
    std::vector<EdidBlock> blocks;
    std::string lastError;  // never cleared

  private:
    void Fail(std::string message, const std::string& detail, int error);

    std::string root_;
};
