#include "quorin/run/reading_phases.h"

#include <string>
#include <vector>

#include "platform/process/stop_signals.h"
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

// What a stop leaves of the module, after "Stopped by SIGxxx: ".
constexpr const char* kNotSwitched = "the module was not switched to its bootloader; it is as Quorin found it.";
constexpr const char* kResetOut = "the module was reset to leave its bootloader.";
// The reset happened and the module came back into its bootloader: its
// firmware does not start.
constexpr const char* kResetStays =
    "the module was reset to leave its bootloader but stays in it: its firmware does not start.";
// The reset happened, and the module came back where another process holds it.
constexpr const char* kResetOutElsewhere =
    "the module was reset to leave its bootloader and came back at another path, held by another process.";
constexpr const char* kResetOutNotFound =
    "the module was reset to leave its bootloader and was not found after it.";
constexpr const char* kEnteredNotFound =
    "the module was reset into its bootloader and was not found after it; it may stay in its bootloader.";
constexpr const char* kEnteredElsewhere =
    "the module was reset into its bootloader and came back at another path, held by another process; it may "
    "stay in its bootloader.";
// Once the device part has ended, for a stop that ends Quorin at once.
constexpr const char* kNotRead = "the module could not be opened or read; it was not switched to its bootloader.";
constexpr const char* kClosedOutOfBootloader = "the module was read and closed; it is not left in its bootloader.";
constexpr const char* kClosedMayStay =
    "the module was read and closed; its reset failed and it may stay in its bootloader.";
constexpr const char* kClosedStays =
    "the module was read and closed; it stays in its bootloader, its firmware does not start.";

bool StopCame() {
    return platform::StopSignalReceived() != 0;
}

std::string ResetFailedLine(const Result& reset) {
    return "the module could not be reset to leave its bootloader (error " + std::to_string(reset.code) + ", " +
           reset.message + ") and may stay in it; a new run of Quorin resets it.";
}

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
        if (StopCame()) return;
        if (unreadOnly && property->IsRetrieved()) continue;
        (void)property->Read(device, &map);
    }
}

void SayStopped(std::ostream& out, const std::string& line) {
    out << "Stopped by " << platform::StopSignalName(platform::StopSignalReceived()) << ": " << line << std::endl;
}

// A reset that brought the module back where another process holds it (or
// where its lock cannot be taken), or after which it was not found: the device
// let it go, and nothing more is sent to it. The reset itself happened.
bool LostAfterReset(const Result& result) {
    return result.code == commonlib::results::kModuleInUse.code ||
           result.code == commonlib::results::kModuleLockUnusable.code ||
           result.code == commonlib::results::kModuleNotFoundAfterReset.code;
}

bool NotFound(const Result& result) {
    return result.code == commonlib::results::kModuleNotFoundAfterReset.code;
}

// Resets the controller to leave its bootloader through `map`'s F01 and says
// what came of it; the reset counts once F01's device status shows the
// firmware running. `stopLine` receives what a stop meanwhile left.
Result LeaveBootloader(commonlib::Device& device, const RmiFunctionMap& map, std::ostream& out,
                       std::string& stopLine) {
    const Result reset = createRmiHelper(&device, &map)->resetDevice();
    if (reset.ok()) {
        stopLine = kResetOut;
    } else if (LostAfterReset(reset)) {
        stopLine = NotFound(reset) ? kResetOutNotFound : kResetOutElsewhere;
        out << "  The device was reset out of its bootloader and could not be used after it (see below)" << std::endl;
    } else if (reset.code == results::kModeConfusing.code) {
        stopLine = kResetStays;
        // No verdict on a controller that runs no firmware.
        out << "  The device stays in its bootloader after its reset: its firmware does not start (flash it whole "
               "with the reflash program)"
            << std::endl;
    } else {
        stopLine = ResetFailedLine(reset);
        // A controller left in its bootloader has no working firmware: say so
        // rather than report a success.
        out << "  The device failed to reset, it may stay in bootloader mode" << std::endl;
    }
    return reset;
}

// The bootloader phase. `stopLine` receives what a stop that came meanwhile
// left of the module: a stop skips the reads still to come, never the reset.
// A module found in its bootloader is reset out of it whatever was asked for,
// so no run ends well on a module that runs no firmware.
Result BootloaderPhase(commonlib::Device& device, const RmiFunctionMap& uiMap, const PropertyGroups& groups,
                       std::ostream& out, std::string& stopLine) {
    const bool wanted = !groups.anyMode.empty() || !groups.bootloader.empty();
    if (!uiMap.inBootloader) {
        if (!wanted || StopCame()) {
            stopLine = kNotSwitched;
            return commonlib::results::kSuccess;
        }
        const Result entered = createRmiHelper(&device, &uiMap)->enterBootloader();
        if (LostAfterReset(entered)) {
            out << "  The device was reset into its bootloader and could not be used after it (see below), it may "
                   "stay in bootloader mode; all actions for BL properties are skipped"
                << std::endl;
            stopLine = NotFound(entered) ? kEnteredNotFound : kEnteredElsewhere;
            return entered;
        }
        if (!entered.ok()) {
            out << "  The device failed to enter bootloader mode, all actions for BL properties are skipped"
                << std::endl;
            // The controller may have entered after all (a status read or the
            // HID re-open failed): never leave it in its bootloader.
            if (uiMap.Find(kF34)) {
                (void)LeaveBootloader(device, uiMap, out, stopLine);
            } else {
                stopLine = kNotSwitched;
            }
            return entered;
        }
    }
    // The bootloader's own table, scanned when bootloader properties were
    // asked for, even after a stop: its F01 is the one the reset goes through.
    // Where it was not scanned (the module was found in its bootloader and
    // nothing was asked of it there) or its scan failed, the user-mode map
    // stands in, which is the bootloader's own when the module was found there.
    RmiFunctionMap bootloaderMap;
    if (wanted) {
        (void)bootloaderMap.Scan(&device);
        ReadAll(groups.anyMode, &device, bootloaderMap, true);
        ReadAll(groups.bootloader, &device, bootloaderMap);
    }
    const Result reset = LeaveBootloader(device, bootloaderMap.Find(kF01) ? bootloaderMap : uiMap, out, stopLine);
    return reset.ok() ? commonlib::results::kSuccess : reset;
}

struct DevicePartEnd {
    Result result = commonlib::results::kSuccess;
    bool endedEarly = false;
    // What a stop that came during the part left of the module, and what
    // holds once the part has ended (the device closed).
    std::string stopLine = kNotSwitched;
    const char* closedLine = kClosedOutOfBootloader;
};

// The device part of the step, from creating the device to printing the
// property lists, or to the first failure or stop.
DevicePartEnd DevicePart(Configuration& config, RmiFunctionMap& uiMap, const PropertyGroups& groups,
                         std::ostream& out) {
    DevicePartEnd end;
    commonlib::DeviceCreator creator;
    config.protocol->accept(creator);
    commonlib::DeviceTable& table = commonlib::DeviceTable::instance();
    commonlib::Device* device = table.add(creator.take());
    if (!device) {
        end.result = commonlib::results::kNullPointer;
        end.endedEarly = true;
        end.closedLine = kNotRead;
        return end;
    }

    Result opened = device->open();
    if (opened.ok() && device->isHid()) opened = device->reopen();
    if (opened.ok()) opened = uiMap.Scan(device);
    if (!opened.ok()) {
        uiMap.Clear();
        end.result = opened;
        end.endedEarly = true;
        end.closedLine = kNotRead;
        return end;
    }

    if (!groups.ui.empty() || !groups.anyMode.empty()) {
        if (uiMap.inBootloader) {
            out << "  The device is in bootloader, all actions for UI properties are skipped" << std::endl;
        } else {
            ReadAll(groups.ui, device, uiMap);
            ReadAll(groups.anyMode, device, uiMap);
        }
    }
    end.result = BootloaderPhase(*device, uiMap, groups, out, end.stopLine);
    if (end.stopLine == kResetStays) {
        end.closedLine = kClosedStays;
    } else if (end.stopLine != kResetOut && end.stopLine != kNotSwitched) {
        end.closedLine = kClosedMayStay;
    }
    if (StopCame()) {
        // Closed before the line that says what it left.
        table.remove(device);
        return end;
    }

    report::PrintDeviceLine(out, device->getProtocol());
    table.remove(device);
    platform::Sleep(kAfterCloseMs);
    report::PrintPropertyList(out, "[UI Information]", groups.ui, uiMap.inBootloader ? nullptr : &groups.anyMode);
    report::PrintPropertyList(out, "[BL Information]", groups.bootloader,
                              uiMap.inBootloader ? &groups.anyMode : nullptr);
    return end;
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
        DevicePartEnd end;
        {
            // A stop while the module is in use is taken between steps, so the
            // module is never left in a bootloader Quorin put it in. A further
            // stop meanwhile changes nothing: the reset is bounded by the
            // device's time-outs, and SIGKILL is there to end Quorin at once.
            const platform::StopHold hold;
            end = DevicePart(config, uiMap, groups, out);
            // Past the hold a stop ends Quorin at once, saying this.
            platform::SetStopNotice(end.closedLine);
        }
        if (StopCame()) {
            SayStopped(out, end.stopLine);
            return {end.result, true, true};
        }
        if (end.endedEarly) return {end.result, true};
        result = end.result;
    }

    const RmiFunctionMap noFunctions;
    ReadAll(groups.system, nullptr, noFunctions);
    report::PrintPropertyList(out, "[System Information]", groups.system, nullptr);
    return {result, false};
}

}  // namespace quorin
