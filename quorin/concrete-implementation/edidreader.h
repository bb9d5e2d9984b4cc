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
    // held afterwards. Failures go to lastError and the log, and the walk
    // goes on with the next monitor.
    bool ReadAll();

    const std::string& root() const { return root_; }

    bool found = false;
    std::vector<EdidBlock> blocks;
    std::string lastError;  // never cleared

  private:
    void Fail(std::string message, int error = 0);

    std::string root_;
};
