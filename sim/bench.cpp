#include "bench.h"

namespace vbench {

Bench::Bench(const Scenario& scenario) : configs_(scenario.bridges), hid_(scenario.hid_devices) {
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
    return true;
}

bool Bench::StartVirtualHw(const std::string& path, std::string* error) {
    return hid_.Start(path, error);
}

void Bench::Stop() {
    hid_.Stop();
    for (auto& bridge : bridges_) bridge->Shutdown();
    for (auto& front : fronts_) front->Stop();
    front_of_bridge_.assign(bridges_.size(), nullptr);
    fronts_.clear();
}

void Bench::Broadcast(size_t bridge, const std::vector<std::string>& lines) {
    if (bridge < front_of_bridge_.size() && front_of_bridge_[bridge])
        front_of_bridge_[bridge]->Broadcast(lines);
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
