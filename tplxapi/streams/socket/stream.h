#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "tplxapi/streams/base.h"

class EventFdReadAbort;

// The bridge command lines over a TCP connection, for a bridge, a simulator or
// a relay listening on a host and port.
class CTplxOverSocket : public CTplxStreamBase {
  public:
    static constexpr const char* kDefaultHost = "localhost";
    static constexpr const char* kDefaultPort = "10001";
    static constexpr uint32_t kGreetingTimeoutMs = 5000;
    static constexpr uint32_t kGreetingBufferSize = 4352;

    // Socket-stream option ids (the others are the base's).
    enum : uint32_t {
        eOptionHost = 9,
        eOptionPortNumber = 10,
        eOptionPortText = 11,
        eOptionAddress = 13,
        eOptionGreeting = 14,
        eOptionGreetingNumber = 15,
    };

    explicit CTplxOverSocket(const TplxControllerDescriptor* descriptor = nullptr);
    ~CTplxOverSocket() override;

    uint32_t GetStreamCapabilities() override { return 0; }
    EError Connect() override;
    void Disconnect() override;
    bool IsConnected() override;
    EError Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t timeoutMs) override;
    EError Write(const void* data, uint32_t count, uint32_t* bytesWritten, uint32_t timeoutMs) override;
    EError SetStreamNotification(StreamNotificationCallback, void*) override {
        return EErrorApiNotImplemented;
    }
    EError OnSetStreamOption(uint32_t id, uintptr_t value) override;
    EError OnGetStreamOption(uint32_t id, uintptr_t* result) override;

  private:
    // Waits for the socket (and the read abort) with a time-out; 0xFFFFFFFF
    // waits without limit. Returns poll's revents for the socket, 0 on time-out,
    // -1 with errno on failure, -2 when aborted.
    int WaitSocket(int fd, short events, uint32_t timeoutMs, bool abortable);
    // Marks the use of the descriptor by a Read or Write, so Disconnect closes
    // it only once nobody is inside a call with it.
    int BeginIo();
    void EndIo();
    EError Fail(EError fallback, const std::string& what, int error);
    std::string AddressText();

    std::mutex ioMutex_;
    std::condition_variable ioIdle_;
    int socket_ = -1;
    std::atomic<uint32_t> receiveTimeoutMs_{0};  // the socket's receive time-out as last set
    std::atomic<uint64_t> lastWriteMs_{0};       // when a line last went out (tick count)
    int ioUsers_ = 0;

    std::mutex settingsMutex_;
    std::string host_{kDefaultHost};
    std::string port_{kDefaultPort};
    uint8_t greeting_ = 0;
    uint32_t greetingNumber_ = 0;

    EventFdReadAbort* abort_ = nullptr;  // owned by the base
};
