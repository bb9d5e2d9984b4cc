#include "tavrel/program/device_run.h"

#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "tavrel/config/load.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/log/buffer.h"
#include "tavrel/log/file.h"
#include "tavrel/plan/group_progress.h"
#include "tavrel/plan/runner.h"
#include "tavrel/program/run_control.h"
#include "tavrel/reflash/step.h"
#include "tavrel/reflash/stop.h"
#include "tavrel/runner/run_mode.h"
#include "tavrel/runner/verdict.h"

namespace {

// The device whose log is still to be written; whoever writes it (the device
// run, or a shutdown cutting it short) does so under the lock, once.
struct DeviceLogDue {
    LogSubject subject;
    bool due = false;
};

std::mutex& DeviceLogLock() {
    static std::mutex lock;
    return lock;
}

DeviceLogDue& LogDue() {
    static DeviceLogDue due;
    return due;
}

// Why the module is not to be tested (it runs its bootloader, or its status
// could not be read); empty when it runs its firmware. A module another
// process took is sent nothing.
std::string NotTestable(const std::string& serialNumber) {
    if (!ModuleRefusalOf(serialNumber).empty()) return {};
    uint8_t status = 0;
    const bool read = ReadNamedRegister(serialNumber, Registers::kF01Data0, &status, 1) == 0;
    return NotRunningFirmware(read ? std::optional<uint8_t>(status) : std::nullopt);
}

bool WriteDeviceLog(LogBuffer& buffer, const std::string& result, const LogSubject& subject) {
    const auto configuration = Pellumo::ConfigFile::GetConfiguration();
    if (!configuration) return false;
    return WriteLog(buffer, configuration->Log.Folder, configuration->Log.Filename, result, subject);
}

}  // namespace

int32_t RunDevice(const std::string& serialNumber) {
    {
        std::lock_guard<std::mutex> lock(DeviceLogLock());
        LogDue() = DeviceLogDue{LogSubject{serialNumber, ModuleIdentityOf(serialNumber)}, true};
    }
    ClearGroupProgress();
    DeviceRunInProgress() = true;
    const int32_t reflashed = RunReflash(serialNumber);
    // A stop taken in the flash step ends the run once this device's log is written.
    if (ProgramFlashStop().Signal() != 0) StopRequested() = true;
    if (reflashed == kReflashFailed) {
        // A device that could not be reflashed was not tested: it fails, rather
        // than showing the result of the device before it.
        OverallResult() = kResultFail;
    } else if (const std::string why = NotTestable(serialNumber); !why.empty()) {
        // No verdict on a module that runs no firmware, whatever its registers say.
        const std::string line = "\n The device " + serialNumber + " is not tested: " + why + ": the device fails\n";
        std::cout << line;
        std::cout.flush();
        LogBuffer::Instance() << line;
        OverallResult() = kResultFail;
    } else {
        RunGroupTest(serialNumber);
    }
    // A module another program took at the path a reset moved it to was not
    // tested to the end, whatever the tests before said; the refusal says
    // where it was lost and what was written.
    if (const std::string refusal = ModuleRefusalOf(serialNumber); !refusal.empty()) {
        LogBuffer::Instance() << "\n The device was lost before its run ended: " + refusal + "\n";
        OverallResult() = kResultFail;
    } else if (ModuleLostOf(serialNumber)) {
        // Its last reset lost it: what came after that reset was never checked.
        LogBuffer::Instance() << "\n The device was lost before its run ended: the module was not found after its "
                                 "reset; nothing more was sent to it\n";
        OverallResult() = kResultFail;
    }
    int32_t result = OverallResult().load();
    const std::string text = PrintOverallResult(result);
    {
        std::lock_guard<std::mutex> lock(DeviceLogLock());
        if (LogDue().due) {
            LogDue().due = false;
            // The log is the device's record: a device without one has not passed.
            if (!WriteDeviceLog(LogBuffer::Instance(), text, LogDue().subject)) {
                std::cout << "\n The log of device " << serialNumber << " was not written: the device fails\n";
                std::cout.flush();
                result = kResultFail;
            }
        }
    }
    RecordDeviceResult(result);
    DeviceRunInProgress() = false;
    return result;
}

bool WriteCutShortDeviceLog(const std::string& cause) {
    std::lock_guard<std::mutex> lock(DeviceLogLock());
    if (!LogDue().due) return false;
    LogDue().due = false;
    // The run's own buffer may be in the middle of a test's write: this log is
    // built from the progress record alone.
    const GroupProgress progress = GroupProgressSnapshot();
    LogBuffer text;
    text << "\n The device run was cut short by " + cause;
    text << (progress.current.empty() ? std::string() : " during " + progress.current) << ": the device fails\n";
    text << "\n Tests done:";
    if (progress.done.empty()) text << " none";
    for (const auto& [name, verdict] : progress.done) text << "\n  " + name + ": " + verdict;
    text << "\n";
    return WriteDeviceLog(text, ResultName(kResultFail), LogDue().subject);
}

bool WriteSkippedDeviceLog(const std::string& serialNumber, const std::string& module, const std::string& reason) {
    LogBuffer text;
    text << "\n The device could not be set up: " + reason + "\n It was not tested: the device fails\n";
    return WriteDeviceLog(text, ResultName(kResultFail), LogSubject{serialNumber, module});
}
