/*
 * Finds the connected boards, powers them on, reads their register maps and enters the usable ones
 * in the device registry by serial number. IdentifyDevices runs Identify, which creates and powers
 * the boards one after another and passes their sensor devices to SetUp; NoteSkipped then reports
 * those left out. The process-wide record owns the manager, descriptors and protocols and lists
 * the boards, while registry entries only point at sensor devices the boards own. ReleaseDevices
 * has to take this apart in order: registry, boards, then manager.
 */
#include "tavrel/device/registry/identification.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/boards/tplx_hbx.h"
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

// Writes no newline, so the flush is what makes the text appear at once.
void PrintError(const std::string& message, int32_t code) {
    std::cout << "Error Message " << message << ", Error Code " << code;
    std::cout.flush();
}

// The HID protocol of the physical layer, made once per identification; null
// for a layer that has none (SPI).
const IProtocol* ProtocolFor(IdentificationRecord& record, int32_t physicalLayer) {
    using namespace Pellumo::ConfigFile;
    // The record owns the protocol and the caller gets a plain pointer, valid until ReleaseDevices
    // resets it. With a null result Identify does not call CreateHbx and ends as if the board
    // could not be made.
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

// What became of one board found: set up, or why not. A board an early end of
// identification never reached keeps its empty reason.
struct BoardOutcome {
    IHbx* board = nullptr;
    bool setUp = false;
    std::string reason;
};

// Declared ahead because Identify calls it; the body is in the second unnamed namespace below,
// which is the same namespace within this source file.
int32_t SetUp(ISensorDevice* sensorDevice, const std::string& serialNumber, IHbx* board, std::string& whyNot);

int32_t Identify(IdentificationRecord& record, std::vector<std::string>& serialNumbers, int32_t physicalLayer,
                 std::vector<BoardOutcome>& outcomes) {
    IHbxManager* manager = nullptr;
    int32_t result = Shared::HbxManager::Init(&manager);
    if (result != kTavrelSuccess) {
        PrintError("can't create hbx manager", result);
        return result;
    }
    // From here the record owns the manager. A non-null manager is also how IdentifyDevices
    // recognises that an earlier identification must be released first.
    record.manager.reset(manager);

    const int32_t count = record.manager->GetHbxCount();
    if (count < 1) {
        PrintError("count of hbx devices == 0", kNoBoards);
        return result;
    }
    // GetDescriptors fills an array of plain pointers, while the record keeps ownership. Growth of
    // the record's vector moves only the unique_ptrs, not the descriptors, so the pointers
    // collected earlier stay valid.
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

    // One outcome per descriptor, at the same index; NoteSkipped pairs them that way. An end
    // before this point leaves the list empty, so no board is reported as skipped.
    outcomes.resize(record.descriptors.size());
    for (size_t i = 0; i < record.descriptors.size(); ++i) {
        const auto& descriptor = record.descriptors[i];
        BoardOutcome& outcome = outcomes[i];
        // A default for the case that something below throws: the exception leaves the loop before
        // a more exact reason is stored. It does no harm after a successful set-up, since
        // NoteSkipped looks at setUp first.
        outcome.reason = "identification failed while setting it up";
        if (!descriptor) {
            PrintError("descriptor should not be null", kTavrelGeneralFailure);
            outcome.reason = "its board descriptor is missing";
            return result;
        }
        const IProtocol* protocol = ProtocolFor(record, physicalLayer);
        IHbx* board = protocol != nullptr ? record.manager->CreateHbx(descriptor.get(), protocol) : nullptr;
        if (board == nullptr) {
            PrintError("Can't create hbx", kTavrelProtocolNotConfigurable);
            outcome.reason = "no board could be made for it (Error Code " +
                             std::to_string(kTavrelProtocolNotConfigurable) + ")";
            return result;
        }
        // Kept at once, so shutdown reaches it whatever happens next.
        record.boards.push_back(board);
        outcome.board = board;
        result = board->SetPower(true, kPowerTimeoutMs);
        if (result == kTavrelModuleInUse || result == kTavrelModuleLockUnusable) {
            // Another process has this module (or its lock cannot be had):
            // nothing more is sent to it and it is skipped; the others are
            // still tested.
            outcome.reason = Tplx::ModuleRefusalOfBoard(board);
            result = kTavrelSuccess;
            // The board stays in record.boards. ReleaseDevices sees its refusal text and destroys
            // it without a power-off.
            continue;
        }
        if (result != kTavrelSuccess) {
            PrintError("can't power on", result);
            outcome.reason = "it could not be powered on (Error Code " + std::to_string(result) + ")";
            return result;
        }
        const std::string serialNumber = descriptor->GetSerialNumber();
        // SetUp talks to the device, so it comes after the power-on. Its failure does not end the
        // loop: the reason goes straight into the outcome, the serial number is not handed to the
        // caller, and the next board is tried.
        if (SetUp(board->GetSensorDevice(), serialNumber, board, outcome.reason) == kTavrelSuccess) {
            serialNumbers.push_back(serialNumber);
            outcome.setUp = true;
        }
    }
    return kTavrelSuccess;
}

// Every board found that was not set up goes into the record and is told: it
// is left untested, and nothing else would say it was ever on the station.
void NoteSkipped(IdentificationRecord& record, const std::vector<BoardOutcome>& outcomes) {
    for (size_t i = 0; i < outcomes.size() && i < record.descriptors.size(); ++i) {
        const BoardOutcome& outcome = outcomes[i];
        if (outcome.setUp) continue;
        SkippedDevice skipped;
        if (record.descriptors[i]) skipped.serialNumber = record.descriptors[i]->GetSerialNumber();
        // The board is still null when identification ended before creating it; the module name is
        // then empty and DescribeSkippedDevice leaves out the module part.
        skipped.module = Tplx::ModuleIdentityOfBoard(outcome.board);
        skipped.reason = outcome.reason.empty() ? "identification ended before it was reached" : outcome.reason;
        std::cout << "\n " << DescribeSkippedDevice(skipped) << " could not be set up: " << skipped.reason
                  << "; it is skipped untested\n";
        record.skipped.push_back(std::move(skipped));
    }
    std::cout.flush();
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
    IdentificationRecord& record = Identification();
    record.skipped.clear();
    std::vector<BoardOutcome> outcomes;
    int32_t result = kTavrelGeneralFailure;
    // An exception must not get past this point, or NoteSkipped would not run. Boards created
    // before it are already in the record, so ReleaseDevices can still power them off, and serial
    // numbers already appended stay in the caller's list.
    try {
        result = Identify(record, serialNumbers, connection.PhysicalLayer, outcomes);
    } catch (const std::exception&) {
        result = kTavrelGeneralFailure;
    }
    NoteSkipped(record, outcomes);
    return result;
}

std::string DescribeSkippedDevice(const SkippedDevice& device) {
    std::string text = "Device " + device.serialNumber;
    if (!device.module.empty()) text += " (module: " + device.module + ")";
    return text;
}

// Drops the reason text and returns only the code. A null board is accepted: SetUp then keeps the
// one already registered for the same sensor device.
int32_t SetupDevice(ISensorDevice* sensorDevice, std::string serialNumber, IHbx* board) {
    std::string whyNot;
    return SetUp(sensorDevice, serialNumber, board, whyNot);
}

namespace {

int32_t SetUp(ISensorDevice* sensorDevice, const std::string& serialNumber, IHbx* board, std::string& whyNot) {
    using namespace RMI4::Discovery;
    int32_t result = kTavrelGeneralFailure;
    if (sensorDevice == nullptr) {
        whyNot = "it has no sensor device";
        return result;
    }
    try {
        DeviceEntry entry;
        entry.description = std::make_unique<Description::Functions>("Master");
        const int discovery = RunDiscovery(sensorDevice, entry.description.get());
        const auto& errors = entry.description->Errors();
        for (const std::string& warning : entry.description->Warnings()) std::cout << "Warning: " << warning << "\n";
        // Either sign counts as failure: a non-zero discovery result, or errors recorded in the
        // description even when the result is 0. The first error is preferred as the reason
        // because it says more than the number.
        if (discovery != 0 || !errors.empty()) {
            if (!errors.empty()) {
                std::cout << errors.front() << "\n";
                whyNot = "its register map could not be read (" + errors.front() + ")";
            } else {
                std::cout << "Discovery of device " << serialNumber << " failed (" << discovery << ")\n";
                whyNot = "its register map could not be read (discovery result " + std::to_string(discovery) + ")";
            }
            return result;
        }
        // The helper refers to the description object itself. Moving the entry later moves only
        // the unique_ptr, so that object keeps its address and the reference holds.
        entry.addressHelper = std::make_unique<AddressHelper>(*entry.description);
        IAddressHelper& helper = *entry.addressHelper;
        if (!helper.HasFunction(kF01)) {
            std::cout << "Can't get MoraineID from F$01 (not exist)\n";
            whyNot = "it has no F$01";
            return result;
        }
        // Checked before the address is asked for, so a device without this register is turned
        // down with a clear reason instead of being read.
        if (!helper.HasRegister(kF01, RegisterId::kQuery, kBuildIdQuery)) {
            whyNot = "its F$01 has no query register 18";
            return result;
        }

        uint8_t bytes[kBuildIdBytes] = {};
        const int32_t read = sensorDevice->ReadRegister(helper.GetRegisterAddress(kF01, 0, kBuildIdQuery), bytes,
                                                        kBuildIdBytes, kTransferTimeoutMs);
        if (read == kTavrelSuccess) {
            // Lowest byte first: bytes 0x34, 0x12, 0x01 give 0x34 + 0x1200 + 0x10000 = 0x11234,
            // printed as 70196. The value is only printed; a failed read does not stop the set-up.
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
            // Without a board from the caller, the earlier entry's board is reused, but only if
            // that entry has the same sensor device; otherwise the board stays null. This lookup
            // must precede Enter, which overwrites the old entry.
            if (const DeviceEntry* old = registry.Find(serialNumber); old && old->sensorDevice == sensorDevice) {
                board = old->board;
            }
        }
        entry.board = board;
        // Entered last, so a set-up that fails earlier leaves an existing entry for this serial
        // number as it was.
        registry.Enter(serialNumber, std::move(entry));
        result = kTavrelSuccess;
    } catch (const std::exception& failure) {
        whyNot = std::string("its set-up failed (") + failure.what() + ")";
        return kTavrelGeneralFailure;
    }
    return result;
}

}  // namespace

void ReleaseDevices() {
    IdentificationRecord& record = Identification();
    // Entries point at sensor devices the boards own.
    DeviceRegistry::Instance().Clear();
    for (IHbx* board : record.boards) {
        // A module refused (at set-up, or at the path a reset moved it to) belongs
        // to another process: not even powered off.
        if (!Tplx::ModuleRefusalOfBoard(board).empty()) {
            record.manager->DestroyHbx(board);
            continue;
        }
        const int32_t result = board->SetPower(false, kPowerTimeoutMs);
        // A failed power-off is only printed; the board is destroyed regardless and the remaining
        // ones still get their turn.
        if (result != kTavrelSuccess) PrintError("can't power off  for device \n", result);
        record.manager->DestroyHbx(board);
    }
    // These pointers dangle once DestroyHbx has run, so the list is emptied. The manager could go
    // only after the loop, which destroys the boards through it. The skipped list is left alone
    // and can still be read after the release; the next IdentifyDevices clears it.
    record.boards.clear();
    record.descriptors.clear();
    record.manager.reset();
    record.usbProtocol.reset();
    record.i2cProtocol.reset();
}
