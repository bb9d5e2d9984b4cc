#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/virtual_hw/protocol.h"

// One connection to the virtual bench. A receiving thread owned by the client sorts
// what arrives: replies go to the request waiting for them, events to the handler.
namespace platform::vhw {

class Client {
  public:
    // Both run on the receiving thread; neither is called once Stop has returned.
    using EventHandler = std::function<void(const Message& event)>;
    using LostHandler = std::function<void()>;

    // Null with errno in `error` when the socket cannot be reached.
    static std::unique_ptr<Client> Connect(const std::string& socketPath, EventHandler onEvent,
                                           LostHandler onLost, int* error);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends one request and waits for its reply (0xFFFFFFFF: no limit). kOk and
    // above are the bench's answer in `reply`; a reply of the wrong type, or none
    // because the connection is lost, gives kDisconnected or kIoError; no reply in
    // time gives kTimedOut (a late reply is then dropped).
    Status Request(Kind kind, Type type, std::vector<uint8_t> payload, uint32_t timeoutMs, Message& reply);

    bool Lost() const;

    // Ends the receiving thread; requests still waiting end with kDisconnected. From
    // that thread itself (inside a handler) it only asks it to end after the handler
    // returns.
    void Stop();

  private:
    struct State;
    explicit Client(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace platform::vhw
