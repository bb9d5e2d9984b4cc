#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/config/settings.h"
#include "tavrel/device/boards/hbx_manager.h"

class IHbx;
class ISensorDevice;

// A board identification found but could not set up: it is not listed, so it is
// never tested, and the run must not pass.
struct SkippedDevice {
    std::string serialNumber;
    // What the device library said of the module at power-on; empty when unknown.
    std::string module;
    std::string reason;
};

// What identification made, kept until ReleaseDevices: the board manager, every
// board (so each is powered off and destroyed at shutdown), the descriptors and
// the protocols the boards were made with.
struct IdentificationRecord {
    std::unique_ptr<IHbxManager> manager;
    std::vector<IHbx*> boards;
    std::vector<std::unique_ptr<Shared::HbxDescriptor>> descriptors;
    std::unique_ptr<Shared::HIDUSBProtocol> usbProtocol;
    std::unique_ptr<Shared::HIDI2CProtocol> i2cProtocol;
    // In board order.
    std::vector<SkippedDevice> skipped;
};

// Lists the boards, makes and powers one per board with the HID protocol of
// the configured physical layer, and sets each device up; the serial numbers
// set up are appended to `serialNumbers`. A failure that ends identification
// prints "Error Message <text>, Error Code <code>". Every board found that was
// not set up (also those an early end never reached) is printed and noted in
// the record's `skipped`.
int32_t IdentifyDevices(std::vector<std::string>& serialNumbers,
                        Pellumo::ConfigFile::ConnectionSettings connection);

// Discovers the device's register map and enters it in the registry under the
// serial number (replacing an entry of that number); 0 or 4096. `board` may be
// null for a device set up again: the entry's board is kept then.
int32_t SetupDevice(ISensorDevice* sensorDevice, std::string serialNumber, IHbx* board = nullptr);

// Clears the registry, powers every board off, destroys the boards and the manager.
void ReleaseDevices();

// "Device <serial number> (module: <module>)", the module left out when unknown.
std::string DescribeSkippedDevice(const SkippedDevice& device);

// The process's record (empty outside IdentifyDevices..ReleaseDevices).
IdentificationRecord& Identification();
