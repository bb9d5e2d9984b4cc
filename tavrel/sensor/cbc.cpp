/*
 * Finds, reads and changes the bits that switch CBC and 0D CBC. SwitchOffCbc records in a CbcState
 * what was on before it clears the bits, and RestoreCbc takes the same state to set them again, so
 * the two calls belong in pairs around a test. The place of the CBC bit is looked up from the
 * device's query registers at each use, while 0D CBC has a fixed place. A changed bit is followed
 * by a force update, which the low-level setters leave to their callers.
 */
#include "tavrel/sensor/cbc.h"

#include <exception>
#include <iostream>
#include <optional>

#include "tavrel/device/registry/named_access.h"
#include "tavrel/device/result.h"
#include "tavrel/sensor/f54_commands.h"

namespace {

// A register and a bit number within it, so one read path and one write path serve both places CBC
// can live in.
struct CbcBit {
    RegisterId id;
    int bit;
};

bool ReadCbcByte(const std::string& serialNumber, const RegisterId& id, uint8_t& value) {
    return ReadNamedRegister(serialNumber, id, &value, 1) == kTavrelSuccess;
}

// Where the device keeps its CBC switch, if anywhere.
std::optional<CbcBit> FindCbcBit(const std::string& serialNumber) {
    std::optional<CbcBit> found;
    uint8_t value = 0;
    if (ReadCbcByte(serialNumber, Registers::kF54Query4, value) && value == 1) found = CbcBit{Registers::kF54Control7, 4};
    // Asked even when query 4 has matched, because a match here must replace that place.
    if (ReadCbcByte(serialNumber, Registers::kF54Query11, value) && (value & 0x40)) {
        found = CbcBit{Registers::kF54Control88, 5};
    }
    return found;
}

// Bit 2 has the value 4, the kF54ForceUpdate command.
int32_t ApplyWithForceUpdate(const std::string& serialNumber) {
    return SetRegisterBit(serialNumber, Registers::kF54Command0, 2, true);
}

}  // namespace

bool Has0DCbc(const std::string& serialNumber) {
    uint8_t value = 0;
    // A failed read counts as not having the feature.
    return ReadCbcByte(serialNumber, Registers::kF54Query9, value) && (value & 0x20);
}

bool Is0DCbcOn(const std::string& serialNumber) {
    uint8_t value = 0;
    return ReadCbcByte(serialNumber, Registers::kF54Control57, value) && (value & 0x10);
}

bool IsCbcOn(const std::string& serialNumber) {
    const std::optional<CbcBit> where = FindCbcBit(serialNumber);
    uint8_t value = 0;
    // where is tested before it is used, so a device without a switch reads as off. With bit 5, a
    // value of 0x20 shifts down to 1.
    return where && ReadCbcByte(serialNumber, where->id, value) && (value >> where->bit & 1);
}

int32_t Enable0DCBC(const std::string& serialNumber) {
    int32_t status = kTavrelGeneralFailure;
    try {
        status = SetRegisterBit(serialNumber, Registers::kF54Control57, 4, false);
        status = ApplyWithForceUpdate(serialNumber);
    } catch (const std::exception&) {
        std::cout << "\n Error in Enable0DCBC";
    }
    return status;
}

int32_t EnableCBC(const std::string& serialNumber) {
    int32_t status = kTavrelGeneralFailure;
    try {
        // This call returns nothing, so the status comes from the force update alone.
        SetCBCTransCarrierSelect(0, serialNumber);
        status = ApplyWithForceUpdate(serialNumber);
    } catch (const std::exception&) {
        std::cout << "\n error in EnableCBC";
    }
    return status;
}

// Writes nothing when the device has no CBC switch, and keeps exceptions to itself. The new bit is
// not applied here: EnableCBC and RestoreCbc follow with the force update.
void SetCBCTransCarrierSelect(uint8_t value, const std::string& serialNumber) {
    try {
        if (const std::optional<CbcBit> where = FindCbcBit(serialNumber)) {
            SetRegisterBit(serialNumber, where->id, where->bit, value != 0);
        }
    } catch (const std::exception&) {
        std::cout << "\n Error in SetCBCTransCarrierSelect";
    }
}

int32_t Set0DCbc(uint8_t value, const std::string& serialNumber) {
    return SetRegisterBit(serialNumber, Registers::kF54Control57, 4, value != 0);
}

bool SwitchOffCbc(const std::string& serialNumber, CbcState& state) {
    state.zeroDWasOn = false;
    int32_t status = kTavrelGeneralFailure;
    bool completed = false;
    try {
        if (Has0DCbc(serialNumber)) {
            // Noted before the switch-off, so RestoreCbc sets the bit again even if switching off
            // failed.
            state.zeroDWasOn = Is0DCbcOn(serialNumber);
            if (state.zeroDWasOn) {
                std::cout << "\n Disabling 0D CBC";
                status = Enable0DCBC(serialNumber);
                completed = true;
            }
        }
        state.wasOn = IsCbcOn(serialNumber);
        if (state.wasOn) {
            std::cout << "\n Disabling CBC";
            status = EnableCBC(serialNumber);
            completed = true;
        }
    } catch (const std::exception& error) {
        std::cout << "Could not access the CBC flags: " << error.what();
        return completed && status == kTavrelSuccess;
    }
    // When nothing was on, status still holds its initial failure, so that case is tested on its
    // own.
    return (!state.zeroDWasOn && !state.wasOn) || status == kTavrelSuccess;
}

void RestoreCbc(const std::string& serialNumber, const CbcState& state) {
    try {
        if (state.zeroDWasOn) {
            std::cout << "Restoring 0D CBC";
            Set0DCbc(1, serialNumber);
        }
        if (state.wasOn) {
            std::cout << "Restoring CBC";
            SetCBCTransCarrierSelect(1, serialNumber);
        }
        // One force update after both bits are set applies them together.
        if (state.zeroDWasOn || state.wasOn) ApplyWithForceUpdate(serialNumber);
    } catch (const std::exception& error) {
        std::cout << "Could not access the CBC flags: " << error.what();
    }
}
