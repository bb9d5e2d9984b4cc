#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/model.h"
#include "counters.h"
#include "faults.h"
#include "periodic_lines.h"
#include "scenario/file.h"
#include "bridge/tcp_front.h"
#include "usb/front.h"
#include "virtual_hw/server.h"

namespace vbench {

// Everything one bench process plays: the devices of its scenario, their fronts, the active fault
// and the counters.
class Bench {
  public:
    explicit Bench(const Scenario& scenario);
    ~Bench();

    bool Start(std::string* error);
    // Serves the HID devices and the bridges' USB devices on the virtual-hardware socket at `path`.
    bool StartVirtualHw(const std::string& path, std::string* error);
    void Stop();

    // The TCP ports of the bridges that have a TCP front, in scenario order.
    std::vector<uint16_t> TcpPorts() const;
    void DropConnections();
    // Sends lines a bridge emits on its own to every connection of that bridge.
    void Broadcast(size_t bridge, const std::vector<std::string>& lines);

    std::vector<std::unique_ptr<BridgeModel>>& bridges() { return bridges_; }
    FaultState& faults() { return faults_; }
    Counters& counters() { return counters_; }
    VirtualHwServer& hid() { return hid_; }
    UsbFront& usb() { return usb_; }
    FtdiFront& ftdi() { return ftdi_; }
    PeriodicLines& periodic_lines() { return periodic_lines_; }

  private:
    std::vector<BridgeConfig> configs_;
    std::vector<std::unique_ptr<BridgeModel>> bridges_;
    std::vector<std::unique_ptr<TcpFront>> fronts_;
    std::vector<TcpFront*> front_of_bridge_;  // nullptr for a bridge without a TCP front
    FaultState faults_;
    Counters counters_;
    VirtualHwServer hid_;
    UsbFront usb_;
    FtdiFront ftdi_;
    std::vector<FtdiConfig> ftdi_configs_;
    PeriodicLines periodic_lines_;
};

// Runs one control command and answers its reply line (without line feed): "ok", "ok DATA" or
// "error TEXT". `quit` is called for the "quit" command.
std::string RunControlCommand(Bench& bench, std::string_view line, const std::function<void()>& quit);
// The commands on targets and modules; nullopt when `line` is not one of them.
std::optional<std::string> RunModuleControlCommand(Bench& bench, std::string_view line);
// The commands on modules' flash and bus bytes; nullopt when `line` is not one of them.
std::optional<std::string> RunFlashControlCommand(Bench& bench, std::string_view line);
// The asic... commands; nullopt for other commands.
std::optional<std::string> RunAsicControlCommand(Bench& bench, std::string_view line);
// The commands on HID devices ("hid-..."); nullopt when `line` is not one of them.
std::optional<std::string> RunHidControlCommand(Bench& bench, std::string_view line);
// The commands on the bridges' USB devices ("usb..."); nullopt when `line` is not one of them.
std::optional<std::string> RunUsbControlCommand(Bench& bench, std::string_view line);
// The commands on the FTDI converters ("ftdi..."); nullopt when `line` is not one of them.
std::optional<std::string> RunFtdiControlCommand(Bench& bench, std::string_view line);
// "program" and "program-fault" (the bridges' firmware programmers).
std::optional<std::string> RunProgramControlCommand(Bench& bench, std::string_view line);
std::optional<std::string> RunCaptureControlCommand(Bench& bench, std::string_view line);
// "ps2" and "ps2-fault" (the modules' PS/2 faces).
std::optional<std::string> RunPs2ControlCommand(Bench& bench, std::string_view line);

}  // namespace vbench
