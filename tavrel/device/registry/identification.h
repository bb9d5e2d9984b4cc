#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/config/settings.h"
#include "tavrel/device/boards/hbx_manager.h"

class IHbx;
class ISensorDevice;

// What identification made, kept until ReleaseDevices: the board manager, every
// board (so each is powered off and destroyed at shutdown), the descriptors and
// the protocols the boards were made with.
struct IdentificationRecord {
    std::unique_ptr<IHbxManager> manager;
    std::vector<IHbx*> boards;
    std::vector<std::unique_ptr<Shared::HbxDescriptor>> descriptors;
    std::unique_ptr<Shared::HIDUSBProtocol> usbProtocol;
    std::unique_ptr<Shared::HIDI2CProtocol> i2cProtocol;
};

// Lists the boards, makes and powers one per board with the HID protocol of
// the configured physical layer, and sets each device up; the serial numbers
// set up are appended to `serialNumbers`. A failure that ends identification
// prints "Error Message <text>, Error Code <code>".
int32_t IdentifyDevices(std::vector<std::string>& serialNumbers,
                        Pellumo::ConfigFile::ConnectionSettings connection);

// Discovers the device's register map and enters it in the registry under the
// serial number (replacing an entry of that number); 0 or 4096. `board` may be
// null for a device set up again: the entry's board is kept then.
int32_t SetupDevice(ISensorDevice* sensorDevice, std::string serialNumber, IHbx* board = nullptr);

// Clears the registry, powers every board off, destroys the boards and the manager.
void ReleaseDevices();

// The process's record (empty outside IdentifyDevices..ReleaseDevices).
IdentificationRecord& Identification();
