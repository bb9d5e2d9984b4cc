#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavrel/device/boards/hbx.h"
#include "tavrel/device/registry/register_id.h"

// Register access by RMI4 name to a device of the registry. Every operation
// gives 4096 and touches nothing when the serial number was never set up or
// the device has no such register. Transfers wait at most 1000 ms.

// The size of a packet register, or the sub-packet count of a packet group (0 for other registers).
int32_t GetRegisterSize(std::string serialNumber, const RegisterId& id, int& size);

// A packet part is read and written inside its whole register; a part outside
// the register, or a length that runs past the register's end, gives 4096.
int32_t ReadNamedRegister(std::string serialNumber, const RegisterId& id, uint8_t* buffer, uint32_t length);
int32_t WriteNamedRegister(std::string serialNumber, const RegisterId& id, const uint8_t* data, uint32_t length);

// The whole register that holds the packet part `id` names, in one transfer each
// way, for a caller that changes several parts at once. The read gives 4096 when
// `length` bytes from the part do not fit the register; the write when `whole`
// is not the register's size.
int32_t ReadWholeNamedRegister(std::string serialNumber, const RegisterId& id, uint32_t length,
                               std::vector<uint8_t>& whole);
int32_t WriteWholeNamedRegister(std::string serialNumber, const RegisterId& id, std::span<const uint8_t> whole);

// Sets or clears one bit (0-7) of a one-byte register; 0 or 4096.
int32_t SetRegisterBit(std::string serialNumber, const RegisterId& id, int bit, bool set);

// Writes the command byte to F54 command 0 and waits until the device clears its bits.
int32_t WriteCommandAndWait(std::string serialNumber, uint8_t command, double timeLimit, double pollPeriod);

// After the device was reset: its next access sets the library's target option again.
void ResetTargetOption(std::string serialNumber);
// The device's FollowAfterReset (nothing for a device not in the registry).
void FollowAfterReset(std::string serialNumber);

// Makes the handler the event callback of the device's board; 0, or 4096 when
// the device is not in the registry.
int32_t SetAttentionCallback(std::string serialNumber, HbxEventCallback handler);
// What the device library said of the module behind the device (its HID serial
// string or location) when the device was identified; empty when unknown.
std::string ModuleIdentityOf(const std::string& serialNumber);
// Why the module behind the device was refused (another program holds it, at
// set-up or at the path a reset moved it to); empty when it was not.
std::string ModuleRefusalOf(const std::string& serialNumber);
// Once its run is over: whether the module behind the device was not found
// after its last reset (see Tplx::ModuleLostOfBoard).
bool ModuleLostOf(const std::string& serialNumber);
