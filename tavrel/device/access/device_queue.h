#pragma once

#include <cstdint>

#include "tavrel/device/access/page_tracker.h"
#include "tavrel/device/boards/protocol.h"
#include "tavrel/device/tplx_wrapper.h"

// One queued RMI transaction of the library and what was last added to it.
struct DevicePacket {
    ITplxRmiTransaction* transaction = nullptr;
    uint16_t lastAddress = 0xFFFF;
    bool fresh = true;  // nothing added yet
};

// A board's queued register transactions. Results are program result codes.
class IDeviceQueue {
  public:
    virtual ~IDeviceQueue() = default;
    // Null when the library cannot make a transaction.
    virtual DevicePacket* CreatePacket() = 0;
    virtual int32_t DeletePacket(DevicePacket* packet) = 0;
    virtual int32_t AddWrite(DevicePacket* packet, uint16_t address, const uint8_t* data, uint32_t length) = 0;
    virtual int32_t AddRead(DevicePacket* packet, uint16_t address, uint8_t* buffer, uint32_t length) = 0;
    virtual int32_t Execute(DevicePacket* packet) = 0;
};

namespace Tplx {

class TplxHbx;

class TplxDeviceQueue : public IDeviceQueue {
  public:
    static constexpr uint32_t kTransactionFlags = 4;
    static constexpr uint32_t kTransactionTimeoutMs = 2000;

    // The handle and the page tracker (may be null) belong to the board.
    TplxDeviceQueue(TplxApiLibWrapper* wrapper, TplxHandle handle, PageTracker* pageTracker, const TplxHbx* board)
        : wrapper_(wrapper), handle_(handle), pageTracker_(pageTracker), board_(board) {}

    DevicePacket* CreatePacket() override;
    int32_t DeletePacket(DevicePacket* packet) override;
    int32_t AddWrite(DevicePacket* packet, uint16_t address, const uint8_t* data, uint32_t length) override;
    int32_t AddRead(DevicePacket* packet, uint16_t address, uint8_t* buffer, uint32_t length) override;
    int32_t Execute(DevicePacket* packet) override;

  private:
    TplxApiLibWrapper* wrapper_;
    TplxHandle handle_;
    PageTracker* pageTracker_;
    const TplxHbx* board_;
};

// Adds one step to a transaction in the form the protocol needs.
class TplxTransactionStep : public IProtocolVisitor {
  public:
    int32_t Result() const { return result_; }

  protected:
    TplxTransactionStep(TplxApiLibWrapper* wrapper, ITplxRmiTransaction* transaction, uint16_t address,
                        uint8_t* data, uint32_t length)
        : wrapper_(wrapper), transaction_(transaction), address_(address), data_(data), length_(length) {}

    TplxApiLibWrapper* wrapper_;
    ITplxRmiTransaction* transaction_;
    uint16_t address_;
    uint8_t* data_;
    uint32_t length_;
    int32_t result_ = 0;
};

class TplxTransactionWrite : public TplxTransactionStep {
  public:
    // The library takes the bytes of a write through a non-const pointer and only reads them.
    TplxTransactionWrite(TplxApiLibWrapper* wrapper, ITplxRmiTransaction* transaction, uint16_t address,
                         const uint8_t* data, uint32_t length)
        : TplxTransactionStep(wrapper, transaction, address, const_cast<uint8_t*>(data), length) {}
    void VisitSPI(const IProtocol& protocol, const ISPIProtocol& spi) override;
    void VisitI2C(const Shared::I2CProtocol& protocol) override;
    void VisitHID(const IProtocol& protocol) override;
};

class TplxTransactionRead : public TplxTransactionStep {
  public:
    TplxTransactionRead(TplxApiLibWrapper* wrapper, ITplxRmiTransaction* transaction, uint16_t address,
                        uint8_t* buffer, uint32_t length)
        : TplxTransactionStep(wrapper, transaction, address, buffer, length) {}
    void VisitSPI(const IProtocol& protocol, const ISPIProtocol& spi) override;
    void VisitI2C(const Shared::I2CProtocol& protocol) override;
    void VisitHID(const IProtocol& protocol) override;
};

}  // namespace Tplx
