#pragma once

#include <cstdint>

#include "tplxapi/model/protocol_rmi4.h"

class SmbusCommandTable;

// RMI4 over SMBus (type 1): the bus is configured as I2C and registers are
// reached through the engine's SMBus command codes.
class CTplxStreamBasedRmi4OverSmbusProtocol final : public CTplxStreamBasedRmi4Protocol {
  public:
    CTplxStreamBasedRmi4OverSmbusProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);

    // Id 0 with a bus address: forgets every command mapping and reads one byte
    // of register 0xFD through the address.
    EError SetOption(uint32_t id, uint32_t value, uint32_t timeoutMs) override;
    using CTplxStreamBasedProtocol::SetOption;

    SmbusCommandTable* CommandTable() const { return commandTable_; }

  protected:
    bool TakesBase64Rule() const override { return false; }
    // A (re)configured bus may have a module that was reset: its command codes are gone.
    EError BeforeConfigure() override;

  private:
    SmbusCommandTable* commandTable_;
};

ITplxProtocol* MakeRmi4OverSmbusProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
ITplxRmi4Transaction* MakeRmi4SmbusTransaction(ITplxRmi4Protocol* protocol, uint32_t timeoutMs);
