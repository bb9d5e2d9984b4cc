#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/virtual_hw/client.h"

// What every virtual backend does on the bench: LIST, then DESCRIBE of each device, and
// the hot-plug watch built on it.
namespace platform::vhw {

// The raw device records of every device of `kind`, in the bench's order. A device that
// leaves between the list and its description is simply not there.
Status ListDeviceRecords(Client& client, Kind kind, uint32_t timeoutMs,
                         std::vector<std::vector<uint8_t>>& out);

template <typename Record>
using RecordDecoder = bool (*)(std::span<const uint8_t> payload, Record& out);

// The same, decoded; a record that does not decode is left out.
template <typename Record>
Status ListRecords(Client& client, Kind kind, uint32_t timeoutMs, RecordDecoder<Record> decode,
                   std::vector<Record>& out) {
    std::vector<std::vector<uint8_t>> raw;
    const Status st = ListDeviceRecords(client, kind, timeoutMs, raw);
    if (st != Status::kOk) return st;
    for (const auto& payload : raw) {
        Record record;
        if (decode(payload, record)) out.push_back(std::move(record));
    }
    return Status::kOk;
}

// The device a REMOVAL event names.
bool DecodeRemovedDevice(std::span<const uint8_t> payload, uint32_t& deviceId);

// A hot-plug watch's connection. `client` is null when it failed: `reached` tells a
// bench that could not be reached (`error` the errno) from one that refused (`status`).
template <typename Record>
struct WatchConnection {
    std::unique_ptr<Client> client;
    bool reached = false;
    int error = 0;
    Status status = Status::kOk;
    std::vector<Record> present;  // the devices there when the watch began
};

// WATCH first, then the list: a device arriving in between is then known either way.
template <typename Record>
WatchConnection<Record> ConnectWatch(const std::string& socketPath, Kind kind, uint32_t timeoutMs,
                                     Client::EventHandler onEvent, RecordDecoder<Record> decode) {
    WatchConnection<Record> out;
    auto client = Client::Connect(socketPath, std::move(onEvent), nullptr, &out.error);
    if (!client) return out;
    out.reached = true;
    Message reply;
    out.status = client->Request(kind, Type::kWatch, {}, timeoutMs, reply);
    if (out.status == Status::kOk) out.status = ListRecords(*client, kind, timeoutMs, decode, out.present);
    if (out.status == Status::kOk) out.client = std::move(client);
    return out;
}

// Owns a watch's connection for a backend's watch interface `Base`. Stopping marks
// `State::stopped` first, so that a callback that stops the watch is not called again.
template <typename Base, typename State>
class WatchHandle final : public Base {
  public:
    WatchHandle(std::shared_ptr<State> state, std::unique_ptr<Client> client)
        : state_(std::move(state)), client_(std::move(client)) {}
    ~WatchHandle() override { Stop(); }
    void Stop() override {
        state_->stopped.store(true);
        client_->Stop();
    }

  private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Client> client_;
};

}  // namespace platform::vhw
