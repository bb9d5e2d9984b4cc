#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asic/unit.h"
#include "bridge/program_state.h"
#include "hid/i2c_front.h"
#include "module/ps2_front.h"
#include "module/rmi4.h"
#include "scenario/file.h"

namespace vbench {

// What a target's bus is configured for.
enum class BusKind {
    kNone,
    kRmiI2c,
    kRmiSpi,
    kRmiSmbus,
    kRmiNative,
    kRmiPs2,
    kPs2,
    kMep,
    kQuad,
    kAcw,
    kDebug
};

const char* BusKindName(BusKind kind);
bool CarriesRmi(BusKind kind);

// Which attention-line levels the bridge reports: "none", "low", "high" or "high,low".
struct AttentionReport {
    bool low = false;
    bool high = false;
};

// The rmi lines a target answers on its own ("attnResponse=", "polledResponse="): the stored steps
// run again at each attention assertion or poll interval.
struct AutoResponses {
    std::optional<std::vector<std::string>> on_attention;
    bool attention_high = false;
    bool run_now = false;  // enabled while the line already stood at its level
    std::optional<std::vector<std::string>> polled;
    uint32_t poll_ms = 0;
    std::chrono::steady_clock::time_point next_poll{};
    // When the current polling began (the line was read), for tests that time the periods.
    std::chrono::steady_clock::time_point poll_started{};
};

// One target of a bridge: its bus configuration, supplies, pins and attention watch.
struct TargetState {
    BusKind bus = BusKind::kNone;
    bool base64 = false;
    AttentionReport attention;
    bool powered = false;
    uint32_t vdd = 0, vpu = 0, vled = 0, vddtx = 0;
    std::optional<uint16_t> bus_address;  // the last "bus-addr=" step; none selects the module
    // The pull-up word of each configuration line, with the module's mode then ("ui:yes,bl:no").
    std::string pullups_seen;
    bool line_high = true;                // the attention line level last seen
    bool backdoor = false;
    bool ps2_inhibit = false;
    Ps2Front ps2;  // the module's PS/2 face on a target configured for PS/2
    uint32_t gpio_output_mode = 0;
    uint32_t gpio_latch = 0;
    AutoResponses auto_responses;
};

// Everything one bridge keeps. Guarded by the owning BridgeModel's lock.
struct BridgeState {
    BridgeConfig config;
    std::vector<TargetState> targets;
    std::vector<std::unique_ptr<Rmi4Module>> modules;
    // The HID-over-I2C fronts of the modules that speak it, by target.
    std::map<uint16_t, std::unique_ptr<I2cHidFront>> hid_fronts;
    std::map<std::string, std::string> options;  // "set name=value"
    ProgramState program;                         // the bridge's own firmware programmer
    // Waits (with the bridge's lock released) until the attention line of `target` is at the level
    // or `ms` pass; true when the level was reached.
    std::function<bool(uint16_t target, bool high, uint32_t ms)> wait_for_line;
    // The attention line's level now (called with the bridge's lock held; never waits).
    std::function<bool(uint16_t target)> line_high;
    // Told when a polled response starts or ends (called with the bridge's lock held).
    std::function<void()> polls_changed;
    // The ASIC of each target a debug or "mem" line reached, made on first use.
    std::map<uint16_t, std::unique_ptr<AsicUnit>> asics;
    // Lines the bridge sends on its own because of the line just handled (debug events), to go out
    // after its reply.
    std::vector<std::string> pending_lines;
    // Lines the bridge sends on its own later (a late PS/2 device), by due time, in order.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> late_lines;
    // Queues a line for `due` (never before a line queued earlier) and wakes the sender.
    void SendLater(std::chrono::steady_clock::time_point due, std::string line);
    // The late lines due at `now`; `next` becomes the earliest of the rest when it is sooner.
    std::vector<std::string> TakeDueLines(std::chrono::steady_clock::time_point now,
                                          std::optional<std::chrono::steady_clock::time_point>* next);

    Rmi4Module* ModuleAt(uint16_t target);
    I2cHidFront* HidFrontAt(uint16_t target);
    AsicUnit& AsicAt(uint16_t target);
};

// The firmware features a configuration line depends on.
struct FirmwareVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
};
FirmwareVersion ParseFirmware(const std::string& text);
bool KnowsBase64(const BridgeConfig& config);
bool KnowsAttentionType(const BridgeConfig& config);
bool UsesOldPullupsWord(const BridgeConfig& config);

}  // namespace vbench
