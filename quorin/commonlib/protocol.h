#pragma once

#include <cstdint>

// The connection to the controller, as the configuration names it. Plain
// records; the one operation, accept, hands the record to the visitor slot of
// its own kind.
namespace commonlib {

struct HidI2cInsystemProtocol;
struct HidUsbProtocol;
struct HidI2cProtocol;
struct RmiI2cProtocol;
struct MemoryProtocol;
struct NullProtocol;

class ProtocolVisitor {
  public:
    virtual ~ProtocolVisitor() = default;
    virtual void visit(HidI2cInsystemProtocol& protocol) = 0;
    virtual void visit(HidUsbProtocol& protocol) = 0;
    virtual void visit(HidI2cProtocol& protocol) = 0;
    virtual void visit(RmiI2cProtocol& protocol) = 0;
    virtual void visit(MemoryProtocol& protocol) = 0;
    virtual void visit(NullProtocol& protocol) = 0;
};

struct Protocol {
    explicit Protocol(bool isSupported) : supported(isSupported) {}
    virtual ~Protocol() = default;
    virtual void accept(ProtocolVisitor& visitor) = 0;

    bool supported;
};

// The bridge's supplies and I2C bus, shared by both bridge connections.
struct I2cBridgeProtocol : Protocol {
    explicit I2cBridgeProtocol(uint8_t address) : Protocol(true), i2cAddress(address) {}

    uint32_t vdd = 1800;    // millivolts
    uint32_t vbus = 3000;   // handed to the bridge as its pull-up supply
    uint32_t vled = 3000;
    uint32_t vddtx = 3000;
    uint32_t i2cSpeed = 400;  // kHz
    uint8_t i2cAddress;
};

struct NullProtocol : Protocol {
    NullProtocol() : Protocol(false) {}
    void accept(ProtocolVisitor& visitor) override { visitor.visit(*this); }
};

struct RmiI2cProtocol : I2cBridgeProtocol {
    using I2cBridgeProtocol::I2cBridgeProtocol;
    void accept(ProtocolVisitor& visitor) override { visitor.visit(*this); }
};

struct HidI2cProtocol : I2cBridgeProtocol {
    using I2cBridgeProtocol::I2cBridgeProtocol;
    void accept(ProtocolVisitor& visitor) override { visitor.visit(*this); }
};

struct HidUsbProtocol : Protocol {
    HidUsbProtocol() : Protocol(true) {}
    void accept(ProtocolVisitor& visitor) override { visitor.visit(*this); }
};

struct HidI2cInsystemProtocol : Protocol {
    HidI2cInsystemProtocol() : Protocol(true) {}
    void accept(ProtocolVisitor& visitor) override { visitor.visit(*this); }
};

// Selects the simulated device; the configuration never builds it.
struct MemoryProtocol : Protocol {
    MemoryProtocol(bool isHid, bool inBootloader) : Protocol(true), hid(isHid), bootloader(inBootloader) {}
    void accept(ProtocolVisitor& visitor) override { visitor.visit(*this); }

    bool hid;
    bool bootloader;
};

}  // namespace commonlib
