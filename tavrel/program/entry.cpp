#include "tavrel/program/entry.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "tavrel/common/timeout.h"
#include "tavrel/config/load.h"
#include "tavrel/device/registry/identification.h"
#include "tavrel/plan/runner.h"
#include "tavrel/program/approval.h"
#include "tavrel/program/device_run.h"
#include "tavrel/program/folder.h"
#include "tavrel/program/run_control.h"
#include "tavrel/program/shutdown.h"

namespace {

constexpr double kPauseStepSeconds = 0.1;

void ListDevices(const std::vector<std::string>& serialNumbers) {
    std::cout << "\n\t Devices Index\t Serial Nmber \n\n";
    for (size_t i = 0; i < serialNumbers.size(); ++i) {
        std::cout << "\t" << i + 1 << ">" << " \t\t" << serialNumbers[i] << "\n";
    }
    std::cout.flush();
}

}  // namespace

void RunProgram(int argc, char** argv) {
    EnterProgramFolder();
    std::atexit(LeaveProgramFolder);
    ProgramSignals().Start(ConsoleCtrlHandler);

    {
        // The plan creates the tests that a shutdown on the signal thread deletes.
        std::lock_guard<std::timed_mutex> lock(RunLock());
        if (argc > 1) {
            const std::string path = argv[1];
            std::cout << path << "\n";
            Pellumo::ConfigFile::LoadConfiguration(&path);
        } else {
            Pellumo::ConfigFile::LoadConfiguration(nullptr);
        }
    }
    auto configuration = Pellumo::ConfigFile::GetConfiguration();
    if (!configuration) configuration = std::make_shared<Pellumo::ConfigFile::QubrikConfigFile>();
    std::cout << "\n\n*********** Executing Qubrik " << configuration->VersionText << " ***********\n\n";
    std::cout.flush();

    std::vector<std::string> serialNumbers;
    int32_t identified = 0;
    {
        std::lock_guard<std::timed_mutex> lock(RunLock());
        if (!StopRequested()) identified = IdentifyDevices(serialNumbers, configuration->Connection);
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
    std::cout.flush();

    if (OptionIsOn(configuration->Options, "PauseAtTheEnd") || StopRequested()) {
        // Ended by closing the console (SIGHUP or SIGTERM), which shuts down on the signal thread.
        for (;;) Common::WaitUnscaled(kPauseStepSeconds);
    }
    Shutdown();
}
