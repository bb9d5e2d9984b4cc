#include "tavrel/device/registry/identification.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/registry/devices.h"
#include "tavrel/device/registry/register_id.h"
#include "tavrel/device/result.h"
#include "tavrel/rmi4/discovery/pdt_processor.h"

namespace {

constexpr uint32_t kPowerTimeoutMs = 2000;
constexpr int32_t kNoBoards = 55;
constexpr uint8_t kF01 = 0x01;
constexpr uint8_t kBuildIdQuery = 18;
constexpr size_t kBuildIdBytes = 3;

void PrintError(const std::string& message, int32_t code) {
    std::cout << "Error Message " << message << ", Error Code " << code;
    std::cout.flush();
}

// The HID protocol of the physical layer, made once per identification; null
// for a layer that has none (SPI).
const IProtocol* ProtocolFor(IdentificationRecord& record, int32_t physicalLayer) {
    using namespace Pellumo::ConfigFile;
    if (physicalLayer == kPhysicalUSB) {
        if (!record.usbProtocol) record.usbProtocol = std::make_unique<Shared::HIDUSBProtocol>();
        return record.usbProtocol.get();
    }
    if (physicalLayer == kPhysicalI2C) {
        if (!record.i2cProtocol) record.i2cProtocol = std::make_unique<Shared::HIDI2CProtocol>();
        return record.i2cProtocol.get();
    }
    return nullptr;
}

int32_t Identify(IdentificationRecord& record, std::vector<std::string>& serialNumbers, int32_t physicalLayer) {
    IHbxManager* manager = nullptr;
    int32_t result = Shared::HbxManager::Init(&manager);
    if (result != kTavrelSuccess) {
        PrintError("can't create hbx manager", result);
        return result;
    }
    record.manager.reset(manager);

    const int32_t count = record.manager->GetHbxCount();
    if (count < 1) {
        PrintError("count of hbx devices == 0", kNoBoards);
        return result;
    }
    std::vector<IHbxDescriptor*> pointers;
    for (int32_t i = 0; i < count; ++i) {
        record.descriptors.push_back(std::make_unique<Shared::HbxDescriptor>());
        pointers.push_back(record.descriptors.back().get());
    }
    result = record.manager->GetDescriptors(pointers.data(), count);
    if (result != kTavrelSuccess) {
        PrintError("can't get descriptors", result);
        return result;
    }

    for (const auto& descriptor : record.descriptors) {
        if (!descriptor) {
            PrintError("descriptor should not be null", kTavrelGeneralFailure);
            return result;
        }
        const IProtocol* protocol = ProtocolFor(record, physicalLayer);
        IHbx* board = protocol != nullptr ? record.manager->CreateHbx(descriptor.get(), protocol) : nullptr;
        if (board == nullptr) {
            PrintError("Can't create hbx", kTavrelProtocolNotConfigurable);
            return result;
        }
        // Kept at once, so shutdown reaches it whatever happens next.
        record.boards.push_back(board);
        result = board->SetPower(true, kPowerTimeoutMs);
        if (result != kTavrelSuccess) {
            PrintError("can't power on", result);
            return result;
        }
        const std::string serialNumber = descriptor->GetSerialNumber();
        if (SetupDevice(board->GetSensorDevice(), serialNumber, board) == kTavrelSuccess) {
            serialNumbers.push_back(serialNumber);
        }
    }
    return kTavrelSuccess;
}

}  // namespace

IdentificationRecord& Identification() {
    static IdentificationRecord* record = new IdentificationRecord;
    return *record;
}

int32_t IdentifyDevices(std::vector<std::string>& serialNumbers,
                        Pellumo::ConfigFile::ConnectionSettings connection) {
    // A second identification starts from nothing: the boards of the first
    // depend on the manager it would replace.
    if (Identification().manager) ReleaseDevices();
    try {
        return Identify(Identification(), serialNumbers, connection.PhysicalLayer);
    } catch (const std::exception&) {
        return kTavrelGeneralFailure;
    }
}

int32_t SetupDevice(ISensorDevice* sensorDevice, std::string serialNumber, IHbx* board) {
    using namespace RMI4::Discovery;
    int32_t result = kTavrelGeneralFailure;
    if (sensorDevice == nullptr) return result;
    try {
        DeviceEntry entry;
        entry.description = std::make_unique<Description::Functions>("Master");
        const int discovery = RunDiscovery(sensorDevice, entry.description.get());
        const auto& errors = entry.description->Errors();
        for (const std::string& warning : entry.description->Warnings()) std::cout << "Warning: " << warning << "\n";
        if (discovery != 0 || !errors.empty()) {
            if (!errors.empty()) {
                std::cout << errors.front() << "\n";
            } else {
                std::cout << "Discovery of device " << serialNumber << " failed (" << discovery << ")\n";
            }
            return result;
        }
        entry.addressHelper = std::make_unique<AddressHelper>(*entry.description);
        IAddressHelper& helper = *entry.addressHelper;
        if (!helper.HasFunction(kF01)) {
            std::cout << "Can't get MoraineID from F$01 (not exist)\n";
            return result;
        }
        if (!helper.HasRegister(kF01, RegisterId::kQuery, kBuildIdQuery)) return result;

        uint8_t bytes[kBuildIdBytes] = {};
        const int32_t read = sensorDevice->ReadRegister(helper.GetRegisterAddress(kF01, 0, kBuildIdQuery), bytes,
                                                        kBuildIdBytes, kTransferTimeoutMs);
        if (read == kTavrelSuccess) {
            const uint32_t buildId = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
            std::cout << "\n Device Serial Number :" << serialNumber << " Moraine ID: " << buildId << std::endl;
        } else {
            // A failed read is no build ID of 0.
            std::cout << "\n Device Serial Number :" << serialNumber << " Moraine ID can't be read, Error Code "
                      << read << std::endl;
        }

        entry.sensorDevice = sensorDevice;
        DeviceRegistry& registry = DeviceRegistry::Instance();
        if (board == nullptr) {
            if (const DeviceEntry* old = registry.Find(serialNumber); old && old->sensorDevice == sensorDevice) {
                board = old->board;
            }
        }
        entry.board = board;
        registry.Enter(serialNumber, std::move(entry));
        result = kTavrelSuccess;
    } catch (const std::exception&) {
        return kTavrelGeneralFailure;
    }
    return result;
}

void ReleaseDevices() {
    IdentificationRecord& record = Identification();
    // Entries point at sensor devices the boards own.
    DeviceRegistry::Instance().Clear();
    for (IHbx* board : record.boards) {
        const int32_t result = board->SetPower(false, kPowerTimeoutMs);
        if (result != kTavrelSuccess) PrintError("can't power off  for device \n", result);
        record.manager->DestroyHbx(board);
    }
    record.boards.clear();
    record.descriptors.clear();
    record.manager.reset();
    record.usbProtocol.reset();
    record.i2cProtocol.reset();
}
