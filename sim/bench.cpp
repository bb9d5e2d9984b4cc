#include "bench.h"

namespace vbench {

Bench::Bench(const Scenario& scenario)
    : configs_(scenario.bridges), hid_(scenario.hid_devices), usb_(faults_, counters_),
      ftdi_(faults_, counters_),
      ftdi_configs_(scenario.ftdi_devices) {
    faults_.Set(scenario.fault);
    for (const auto& config : configs_) bridges_.push_back(std::make_unique<BridgeModel>(config));
}

Bench::~Bench() {
    Stop();
}

bool Bench::Start(std::string* error) {
    front_of_bridge_.assign(bridges_.size(), nullptr);
    for (size_t i = 0; i < bridges_.size(); ++i) {
        if (!configs_[i].tcp) continue;
        auto front = std::make_unique<TcpFront>(*bridges_[i], faults_, counters_);
        if (!front->Start(configs_[i].tcp_port, error)) {
            *error = "bridge " + std::to_string(configs_[i].serial_number) + ": " + *error;
            return false;
        }
        front_of_bridge_[i] = front.get();
        fronts_.push_back(std::move(front));
    }
    // Polled automatic responses go out to every front of their bridge. Set once the fronts are
    // in place: the bridge's lock orders this after them for the polling thread.
    for (size_t i = 0; i < bridges_.size(); ++i)
        bridges_[i]->SetUnsolicitedSink(
            [this, i](const std::vector<std::string>& lines) { Broadcast(i, lines); });
    return true;
}

bool Bench::StartVirtualHw(const std::string& path, std::string* error) {
    for (size_t i = 0; i < bridges_.size(); ++i) {
        if (configs_[i].usb.enabled) usb_.AddBridge(i, *bridges_[i], configs_[i]);
    }
    for (const auto& config : ftdi_configs_)
        ftdi_.AddConverter(config, config.bridge ? bridges_[*config.bridge].get() : nullptr);
    hid_.AttachUsb(&usb_);
    hid_.AttachFtdi(&ftdi_);
    usb_.Start([this] { return hid_.NewDeviceId(); }, [this] { hid_.WakeLoop(); });
    ftdi_.Start([this] { return hid_.NewDeviceId(); }, [this] { hid_.WakeLoop(); });
    return hid_.Start(path, error);
}

void Bench::Stop() {
    periodic_lines_.Stop();
    // The bridges first end their waits, so the USB workers can be joined before the socket's
    // thread, whose wake-up they use, goes.
    for (auto& bridge : bridges_) bridge->Shutdown();
    usb_.Stop();
    ftdi_.Stop();
    hid_.Stop();
    for (auto& front : fronts_) front->Stop();
    front_of_bridge_.assign(bridges_.size(), nullptr);
    fronts_.clear();
}

void Bench::Broadcast(size_t bridge, const std::vector<std::string>& lines) {
    if (bridge < front_of_bridge_.size() && front_of_bridge_[bridge])
        front_of_bridge_[bridge]->Broadcast(lines);
    usb_.Broadcast(bridge, lines);
    ftdi_.Broadcast(bridge, lines);
}

std::vector<uint16_t> Bench::TcpPorts() const {
    std::vector<uint16_t> ports;
    for (const auto& front : fronts_) ports.push_back(front->port());
    return ports;
}

void Bench::DropConnections() {
    for (auto& front : fronts_) front->DropConnections();
}

}  // namespace vbench
