#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vbench {

// Faults of one FTDI converter: a refused open, a failing setting, a failing listing.
enum class FtdiFaultKind {
    kNone,
    kOpenBusy,    // an open is refused (status 3)
    kOpenDenied,  // an open is denied (status 2)
    kFailSet,     // SET of setting `arg` (1-6) fails with status 6
    kListFail,    // LIST of kind 3 fails with status 6
};

struct FtdiFaultSetting {
    FtdiFaultKind kind = FtdiFaultKind::kNone;
    uint32_t arg = 0;
    uint32_t count = 0;  // 0: until changed
};

// "MODE [ARG]", "once MODE [ARG]" or "count N MODE [ARG]"; MODE is open-busy, open-denied,
// list-fail, or fail with a setting name (baud, line, flow, timeouts, latency, purge).
std::optional<FtdiFaultSetting> ParseFtdiFault(std::string_view text, std::string* error);
std::string DescribeFtdiFault(const FtdiFaultSetting& setting);

// Not thread-safe: the FTDI front's lock guards it.
class FtdiFaultState {
  public:
    void Set(const FtdiFaultSetting& setting) { setting_ = setting; }
    const FtdiFaultSetting& Current() const { return setting_; }
    // True when the active fault is `kind` (and `arg`, when given), using up one firing.
    bool Take(FtdiFaultKind kind, std::optional<uint32_t> arg = std::nullopt);

  private:
    FtdiFaultSetting setting_;
};

}  // namespace vbench
