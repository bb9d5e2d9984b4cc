#include "tavrel/program/device_run.h"

#include "tavrel/config/load.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/log/file.h"
#include "tavrel/plan/runner.h"
#include "tavrel/program/run_control.h"
#include "tavrel/reflash/step.h"
#include "tavrel/runner/verdict.h"


int32_t RunDevice(const std::string& serialNumber) {
    DeviceRunInProgress() = true;
    if (RunReflash(serialNumber) == kReflashFailed) {
        // A device that could not be reflashed was not tested: it fails, rather
        // than showing the result of the device before it.
        OverallResult() = kResultFail;
    } else {
        RunGroupTest(serialNumber);
    }
    const int32_t result = OverallResult().load();
    const std::string text = PrintOverallResult(result);
    if (const auto configuration = Pellumo::ConfigFile::GetConfiguration()) {
        WriteLog(LogBuffer::Instance(), configuration->Log.Folder, configuration->Log.Filename, text,
                 LogSubject{serialNumber, ModuleIdentityOf(serialNumber)});
    }
    RecordDeviceResult(result);
    DeviceRunInProgress() = false;
    return result;
}
