#include "tavrel/program/shutdown.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "tavrel/common/timeout.h"
#include "tavrel/device/registry/identification.h"
#include "tavrel/plan/runner.h"
#include "tavrel/program/device_run.h"
#include "tavrel/program/run_control.h"
#include "tavrel/reflash/stop.h"

namespace {

// How long the close handler waits for a running device to finish.
constexpr auto kRunLockWait = std::chrono::seconds(10);

void ReleaseEverything() {
    ReleaseDevices();
    DestroyTestRunner();
}

int32_t ReportExitCode() {
    const int32_t code = ExitCode();
    std::cout << "Exit code: " << code << "\n";
    std::cout.flush();
    std::fflush(stdout);
    return code;
}

// Exit statuses wrap at 256: larger codes end as 255, so a failure never ends as success.
int ExitStatus(int32_t code) {
    return code >= 0 && code <= 255 ? code : 255;
}

}  // namespace

SignalWatcher& ProgramSignals() {
    static SignalWatcher watcher;
    return watcher;
}

void Shutdown() {
    if (!ClaimShutdown()) {
        // The signal thread is shutting down: it ends the process.
        for (;;) Common::WaitUnscaled(0.1);
    }
    StopRequested() = true;
    {
        std::lock_guard<std::timed_mutex> lock(RunLock());
        ReleaseEverything();
    }
    const int32_t code = ReportExitCode();
    ProgramSignals().Stop();
    std::exit(ExitStatus(code));
}

void ConsoleCtrlHandler(int signal) {
    if (ProgramFlashStop().Take(signal)) return;
    const bool claimed = ClaimShutdown();
    StopRequested() = true;
    if (!claimed) return;
    // Ctrl+C stops a run as a console close does: ignored, it left the run going on to a verdict unasked.
    std::cout << (signal == SIGINT ? "Ctrl-C event\n\n" : "Ctrl-Close event\n\n");
    std::cout.flush();
    // A device run in progress ends after its current test; the devices are
    // released only once it has.
    if (RunLock().try_lock_for(kRunLockWait)) {
        ReleaseEverything();
        RunLock().unlock();
    }
    if (FailDeviceRunCutShort()) {
        std::cout << "The device run in progress was cut short: it fails\n";
        WriteCutShortDeviceLog(signal == SIGINT ? "Ctrl-C" : "a console close");
    }
    const int32_t code = ReportExitCode();
    // Not exit(): the main thread still runs, and static destructors would join this thread.
    std::_Exit(ExitStatus(code));
}
