#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/config.h"
#include "hid/faults.h"
#include "module/rmi4.h"

namespace vbench {

// One input report the device sends, `delay_ms` after the request that caused it.
struct HidInput {
    std::vector<uint8_t> bytes;
    uint32_t delay_ms = 0;
};

// What one transfer earned: a status of the virtual-hardware protocol (0 ok), the bytes taken by an
// output report, the reply bytes of a feature get, the input reports it caused, and whether the
// device leaves the bus afterwards.
struct HidOutcome {
    uint32_t status = 0;
    uint32_t taken = 0;
    std::vector<uint8_t> reply;
    std::vector<HidInput> inputs;
    bool unplug = false;
    // Plug in again at once under a new location (after `unplug`).
    bool replug = false;
};

// Protocol status values the device answers with.
constexpr uint32_t kHidStatusOk = 0;
constexpr uint32_t kHidStatusDenied = 2;
constexpr uint32_t kHidStatusBusy = 3;
constexpr uint32_t kHidStatusInvalid = 5;
constexpr uint32_t kHidStatusIoError = 6;

// A HID touch device with an RMI4 module behind its vendor reports: register writes (0x09, with
// continuation reports), read requests (0x0A) answered by data reports (0x0B), attention reports
// (0x0C), the mode feature report (0x0F) and, for the bridge-lite kind, the configuration feature
// report (0x0E). It sees report bytes only, and the clock for a silence's end and a slow module's
// delay. Not thread-safe; the server's lock guards it.
class HidDevice {
  public:
    explicit HidDevice(HidConfig config);
    // A front over a module that lives elsewhere (a bridge target's): the device neither powers
    // nor restores it. `module` must outlive the device.
    HidDevice(HidConfig config, Rmi4Module& module);

    const HidConfig& config() const { return config_; }
    const std::vector<uint8_t>& descriptor() const { return descriptor_; }
    Rmi4Module& module() { return *module_; }
    HidFaultState& faults() { return faults_; }

    // The state a plugged-in device starts from: module powered from its power-on image (an own
    // module only), the configured mode, no transfer pending.
    void PowerUp();

    HidOutcome WriteOutput(const std::vector<uint8_t>& report);
    HidOutcome GetFeature(uint8_t report_id, uint16_t length);
    HidOutcome SetFeature(const std::vector<uint8_t>& report);
    // 0 or the status a faulted open is refused with.
    uint32_t OpenStatus();

    // The attention report owed when the module's attention changed since it was last reported.
    std::optional<HidInput> AttentionChange();

    void ArmModeRefusal() { refuse_mode_set_ = true; }

    // The module hears no output report until `until` (nullopt: it hears again at once).
    void SetSilence(std::optional<std::chrono::steady_clock::time_point> until) { silent_until_ = until; }
    // Milliseconds of silence left (0: none).
    uint64_t SilenceLeftMs() const;
    // The next read request the device answers goes out in data reports of these data sizes (then
    // whole reports for the rest); empty: whole reports. Sizes a report cannot carry give the reason.
    std::optional<std::string> SetSplit(std::vector<uint32_t> sizes);
    // Every data report that answers a request goes out `ms` after it (0: at once).
    void SetSlow(uint32_t ms) { slow_ms_ = ms; }
    // The HID mode last set (0 while finger and pen reports flow).
    uint8_t mode() const { return mode_; }
    // "mode=0 powered=yes attention=asserted ..." for the control channel.
    std::string Describe() const;

  private:
    struct PendingWrite {
        uint16_t address = 0;  // where the next continuation byte goes
        uint16_t start = 0;    // the address every report of the transfer repeats
        uint32_t left = 0;
        uint32_t reports = 0;
    };

    void HandleWrite(const std::vector<uint8_t>& report, HidOutcome* outcome);
    void HandleReadRequest(const std::vector<uint8_t>& report, HidOutcome* outcome);
    void Store(uint16_t address, const uint8_t* data, size_t count);
    // A data report of `count` bytes; `whole` when it carries the chunk the host expects (a
    // count_zero device says 0 only then).
    HidInput DataReport(const uint8_t* data, size_t count, bool whole);
    // The data sizes of the reports answering a read of `total` bytes.
    std::vector<size_t> ReportSizes(size_t total, size_t room);
    bool Silent() const;
    bool AttentionLevel() const;
    HidInput AttentionReport(bool level) const;
    // After a write that reset the module: the attention report the scenario asks for.
    void ReportResetAttention(HidOutcome* outcome);
    std::vector<uint8_t> ConfigRow() const;
    bool ApplyConfigRow(const std::vector<uint8_t>& row);

    HidConfig config_;
    std::vector<uint8_t> descriptor_;
    std::unique_ptr<Rmi4Module> own_module_;
    Rmi4Module* module_;
    HidFaultState faults_;
    std::optional<PendingWrite> pending_;
    uint8_t mode_ = 0;
    bool refuse_mode_set_ = false;
    bool attention_reported_ = false;
    std::optional<std::chrono::steady_clock::time_point> silent_until_;
    std::vector<uint32_t> split_;
    uint32_t slow_ms_ = 0;
    // Reports sent twice (the duplicate fault) since the bench started.
    uint64_t copies_sent_ = 0;
    // Bridge-lite state: attention reporting, resets seen, and the last configuration row set.
    bool attention_enabled_ = true;
    uint32_t mcu_resets_ = 0;
    uint32_t external_resets_ = 0;
    uint8_t reset_level_ = 0;
    uint8_t reset_duration_ = 0;
    uint8_t last_group_ = 0x04;
    uint8_t last_command_ = 0x01;
};

}  // namespace vbench
