#include "quorin/run/reading_phases.h"

#include <vector>

#include "platform/threads/clock.h"
#include "quorin/commonlib/device/creator.h"
#include "quorin/commonlib/device/table.h"
#include "quorin/config/configuration.h"
#include "quorin/property/property.h"
#include "quorin/report/console_report.h"
#include "quorin/results.h"
#include "quorin/rmi4/bootloader_routines.h"
#include "quorin/rmi4/function_map.h"

namespace quorin {

namespace {

constexpr uint32_t kAfterCloseMs = 100;
constexpr uint8_t kF01 = 0x01;
constexpr uint8_t kF34 = 0x34;

using PropertyList = std::vector<Property*>;

struct PropertyGroups {
    PropertyList ui, bootloader, anyMode, system;

    bool empty() const { return ui.empty() && bootloader.empty() && anyMode.empty() && system.empty(); }
};

PropertyGroups Group(const std::vector<Property*>& properties) {
    PropertyGroups groups;
    for (Property* property : properties) {
        if (!property || !property->IsDefined()) continue;
        switch (property->mode) {
            case PropertyMode::Ui:
                groups.ui.push_back(property);
                break;
            case PropertyMode::Bootloader:
                groups.bootloader.push_back(property);
                break;
            case PropertyMode::UiAndBootloader:
                groups.anyMode.push_back(property);
                break;
            case PropertyMode::System:
                groups.system.push_back(property);
                break;
        }
    }
    return groups;
}

// Single results only change the property's text.
void ReadAll(const PropertyList& list, commonlib::Device* device, const RmiFunctionMap& map,
             bool unreadOnly = false) {
    for (Property* property : list) {
        if (unreadOnly && property->IsRetrieved()) continue;
        (void)property->Read(device, &map);
    }
}

// Resets the controller back into its firmware. The bootloader's own map may
// lack F01 (or its scan may have failed): the user-mode map knows where it is.
Result ResetIntoFirmware(commonlib::Device& device, const RmiFunctionMap& bootloaderMap,
                         const RmiFunctionMap& uiMap) {
    const RmiFunctionMap& map = bootloaderMap.Find(kF01) ? bootloaderMap : uiMap;
    return createRmiHelper(&device, &map)->resetDevice();
}

// A reset that brought the module back where another process holds it (or
// where its lock cannot be taken): the device let it go, and nothing more is
// sent to it. The reset itself happened.
bool LostAfterReset(const Result& result) {
    return result.code == commonlib::results::kModuleInUse.code ||
           result.code == commonlib::results::kModuleLockUnusable.code;
}

Result BootloaderPhase(commonlib::Device& device, const RmiFunctionMap& uiMap, const PropertyGroups& groups,
                       std::ostream& out) {
    if (groups.anyMode.empty() && groups.bootloader.empty()) return commonlib::results::kSuccess;
    if (!uiMap.inBootloader) {
        const Result entered = createRmiHelper(&device, &uiMap)->enterBootloader();
        if (LostAfterReset(entered)) {
            out << "  The device was reset into its bootloader and could not be used after it (see below), it may "
                   "stay in bootloader mode; all actions for BL properties are skipped"
                << std::endl;
            return entered;
        }
        if (!entered.ok()) {
            out << "  The device failed to enter bootloader mode, all actions for BL properties are skipped"
                << std::endl;
            // The controller may have entered after all (a status read or the
            // HID re-open failed): never leave it in its bootloader.
            if (uiMap.Find(kF34)) (void)createRmiHelper(&device, &uiMap)->resetDevice();
            return entered;
        }
    }
    RmiFunctionMap bootloaderMap;
    (void)bootloaderMap.Scan(&device);
    ReadAll(groups.anyMode, &device, bootloaderMap, true);
    ReadAll(groups.bootloader, &device, bootloaderMap);
    const Result reset = ResetIntoFirmware(device, bootloaderMap, uiMap);
    if (LostAfterReset(reset)) {
        out << "  The device was reset out of its bootloader and could not be used after it (see below)" << std::endl;
        return reset;
    }
    if (!reset.ok()) {
        // A controller left in its bootloader has no working firmware: say so
        // rather than report a success.
        out << "  The device failed to reset, it may stay in bootloader mode" << std::endl;
        return reset;
    }
    return commonlib::results::kSuccess;
}

}  // namespace

ReadingOutcome ReadDeviceProperties(Configuration& config, RmiFunctionMap& uiMap, std::ostream& out) {
    const PropertyGroups groups = Group(config.properties);
    if (groups.empty()) return {results::kNoPropertySelected, true};
    if (!config.protocol || !config.protocol->supported) {
        out << "The protocol specified in config file is not supported" << std::endl;
        return {commonlib::results::kNotSupported, true};
    }

    Result result = commonlib::results::kSuccess;
    if (!groups.ui.empty() || !groups.anyMode.empty() || !groups.bootloader.empty()) {
        commonlib::DeviceCreator creator;
        config.protocol->accept(creator);
        commonlib::DeviceTable& table = commonlib::DeviceTable::instance();
        commonlib::Device* device = table.add(creator.take());
        if (!device) return {commonlib::results::kNullPointer, true};

        Result opened = device->open();
        if (opened.ok() && device->isHid()) opened = device->reopen();
        if (opened.ok()) opened = uiMap.Scan(device);
        if (!opened.ok()) {
            uiMap.Clear();
            return {opened, true};
        }

        if (!groups.ui.empty() || !groups.anyMode.empty()) {
            if (uiMap.inBootloader) {
                out << "  The device is in bootloader, all actions for UI properties are skipped"
                    << std::endl;
            } else {
                ReadAll(groups.ui, device, uiMap);
                ReadAll(groups.anyMode, device, uiMap);
            }
        }
        result = BootloaderPhase(*device, uiMap, groups, out);

        report::PrintDeviceLine(out, device->getProtocol());
        table.remove(device);
        platform::Sleep(kAfterCloseMs);
        report::PrintPropertyList(out, "[UI Information]", groups.ui,
                                  uiMap.inBootloader ? nullptr : &groups.anyMode);
        report::PrintPropertyList(out, "[BL Information]", groups.bootloader,
                                  uiMap.inBootloader ? &groups.anyMode : nullptr);
    }

    const RmiFunctionMap noFunctions;
    ReadAll(groups.system, nullptr, noFunctions);
    report::PrintPropertyList(out, "[System Information]", groups.system, nullptr);
    return {result, false};
}

}  // namespace quorin
