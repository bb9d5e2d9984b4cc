#include "tavrel/program/entry.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "tavrel/common/timeout.h"
#include "tavrel/config/load.h"
#include "tavrel/device/registry/identification.h"
#include "tavrel/plan/runner.h"
#include "tavrel/program/approval.h"
#include "tavrel/program/device_run.h"
#include "tavrel/program/folder.h"
#include "tavrel/program/run_control.h"
#include "tavrel/program/shutdown.h"
#include "tavrel/runner/verdict.h"

namespace {

constexpr double kPauseStepSeconds = 0.1;

// True when standard input is at its end (or closed); keys typed meanwhile are
// read and dropped. Never waits.
bool InputHasEnded() {
    pollfd input{0, POLLIN, 0};
    if (poll(&input, 1, 0) < 0) return false;
    if (input.revents & POLLNVAL) return true;
    if ((input.revents & (POLLIN | POLLHUP)) == 0) return false;
    char buffer[256];
    const ssize_t got = read(0, buffer, sizeof buffer);
    return got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
}

void ListDevices(const std::vector<std::string>& serialNumbers) {
    std::cout << "\n\t Devices Index\t Serial Nmber \n\n";
    for (size_t i = 0; i < serialNumbers.size(); ++i) {
        std::cout << "\t" << i + 1 << ">" << " \t\t" << serialNumbers[i] << "\n";
    }
    std::cout.flush();
}

// Repeated at the end, where the operator looks for the verdict: a run with a
// module left untested fails even when every module tested passed.
void ListSkippedDevices(const std::vector<SkippedDevice>& skipped) {
    if (skipped.empty()) return;
    std::cout << "\n Not tested (could not be set up), so the run fails:\n";
    for (const SkippedDevice& device : skipped) {
        std::cout << "\t" << DescribeSkippedDevice(device) << ": " << device.reason << "\n";
    }
}

}  // namespace

void RunProgram(int argc, char** argv) {
    EnterProgramFolder();
    std::atexit(LeaveProgramFolder);
    ProgramSignals().Start(ConsoleCtrlHandler);

    int32_t loaded = 0;
    {
        // The plan creates the tests that a shutdown on the signal thread deletes.
        std::lock_guard<std::timed_mutex> lock(RunLock());
        if (argc > 1) {
            const std::string path = argv[1];
            std::cout << path << "\n";
            loaded = Pellumo::ConfigFile::LoadConfiguration(&path);
        } else {
            loaded = Pellumo::ConfigFile::LoadConfiguration(nullptr);
        }
    }
    if (loaded != 0) {
        // Nothing the file would have said (reflash, tests, limits, log) can be
        // trusted: no module is touched.
        std::cout << "\n The configuration could not be loaded: no device is reflashed or tested\n";
        RecordRunFailure(loaded);
        Shutdown();
    }
    auto configuration = Pellumo::ConfigFile::GetConfiguration();
    if (!configuration) configuration = std::make_shared<Pellumo::ConfigFile::QubrikConfigFile>();
    std::cout << "\n\n*********** Executing Qubrik " << configuration->VersionText << " ***********\n\n";
    std::cout.flush();

    std::vector<std::string> serialNumbers;
    std::vector<SkippedDevice> skipped;
    int32_t identified = 0;
    {
        std::lock_guard<std::timed_mutex> lock(RunLock());
        if (!StopRequested()) {
            identified = IdentifyDevices(serialNumbers, configuration->Connection);
            skipped = Identification().skipped;
        }
    }
    // A module on the station that could not be set up was not tested: it did not
    // pass, and its log says why.
    for (const SkippedDevice& device : skipped) {
        RecordDeviceResult(kResultFail);
        if (!WriteSkippedDeviceLog(device.serialNumber, device.module, device.reason)) {
            std::cout << "\n The log of device " << device.serialNumber << " was not written\n";
        }
    }
    if (identified != 0 || serialNumbers.empty()) {
        std::cout << "\n Device Identification failed or No devices identified!\n";
    } else {
        ListDevices(serialNumbers);
        TheTestRunner();
        if (!TakeUserApproval(configuration->Options, std::cin, std::cout)) Shutdown();
        for (const std::string& serialNumber : serialNumbers) {
            if (StopRequested()) break;
            std::lock_guard<std::timed_mutex> lock(RunLock());
            RunDevice(serialNumber);
        }
        std::cout << "\n\n ************* finished testing*****************\n\n";
    }
    ListSkippedDevices(skipped);
    std::cout.flush();

    // After a stop the signal thread shuts down, unless the flash step took the
    // stop: then no one has, and this thread does (Shutdown tells the two apart).
    if (!StopRequested() && OptionIsOn(configuration->Options, "PauseAtTheEnd")) {
        // Held open until the console is closed; an input that has ended has no
        // console behind it, and nobody would ever close it.
        while (!StopRequested() && !InputHasEnded()) Common::WaitUnscaled(kPauseStepSeconds);
    }
    Shutdown();
}
