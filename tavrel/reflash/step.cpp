#include "tavrel/reflash/step.h"

#include <algorithm>
#include <iostream>

#include "platform/threads/clock.h"
#include "tavrel/config/load.h"
#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/boards/tplx_hbx.h"
#include "tavrel/device/result.h"
#include "tavrel/device/registry/devices.h"
#include "tavrel/device/registry/identification.h"
#include "tavrel/log/buffer.h"
#include "platform/process/stop_signals.h"
#include "tavrel/reflash/library.h"
#include "tavrel/reflash/progress.h"
#include "tavrel/reflash/settings.h"
#include "tavrel/reflash/stop.h"

namespace {

// The board's handle, made and connected on first use; null when it cannot be had.
void* ReflashDeviceHandle(IHbx* board) {
    auto* tplxBoard = dynamic_cast<Tplx::TplxHbx*>(board);
    TplxHandle handle = nullptr;
    if (tplxBoard == nullptr || tplxBoard->GetHandle(&handle) != 0) return nullptr;
    return handle;
}

// The engine's text for a failed call (an empty text names the code).
std::string ReflashEngineText(ReflashLibrary& library, int32_t code) {
    const char* text = library.engine() != nullptr ? library.engine()->GetErrorMessage(code) : nullptr;
    if (text == nullptr || *text == '\0') return "error code " + std::to_string(code);
    return text;
}

void PrintReflashFailure(std::ostream& out, const char* what, const std::string& text) {
    out << '\n' << what << text << '\n' << std::flush;
}

// What a stop left of the module, by the command's result (none when the
// command never began).
std::string FlashStopNotice(int signal, bool began, int32_t result) {
    std::string notice = std::string("Stopped by ") + platform::StopSignalName(signal) + ": ";
    if (!began) return notice + "the flash step did not begin; the module was not written.";
    switch (result) {
        case 0: return notice + "the flash step had ended when the stop was taken; the module was written whole.";
        case ROVINDEL_ERR_STOPPED_BEFORE_BOOTLOADER:
            return notice + "the flash step was stopped before the module entered its bootloader; its flash is as it was.";
        case ROVINDEL_ERR_STOPPED_BETWEEN_BLOCKS:
            return notice + "the flash step was stopped between blocks; the module is left in its bootloader. "
                            "A run with the flash step writes it whole.";
        default:
            return notice + "the flash step had ended with error " + std::to_string(result) +
                   " (above) when the stop was taken.";
    }
}

}  // namespace

int32_t RunReflash(const std::string& serialNumber) {
    return RunReflashWith(serialNumber, ReflashStepSetup{});
}

int32_t RunReflashWith(const std::string& serialNumber, const ReflashStepSetup& setup) {
    const auto configuration = Pellumo::ConfigFile::GetConfiguration();
    if (!configuration || !configuration->Reflash.Enable) return kReflashDisabled;
    DeviceEntry* entry = DeviceRegistry::Instance().Find(serialNumber);
    if (entry == nullptr) return kReflashFailed;
    // The entry is replaced by the set-up after the reflash: keep what it points at.
    ISensorDevice* const sensorDevice = entry->sensorDevice;
    std::ostream& out = setup.out != nullptr ? *setup.out : std::cout;
    const Pellumo::ConfigFile::ReflashSettings& reflash = configuration->Reflash;

    IHbx* const board = entry->board;
    ReflashLibrary library(ReflashDeviceHandle(board), out);
    library.progressPrinters[&library] = &PrintReflashProgress;
    library.completionPrinters[&library] = &PrintReflashCompletion;
    library.Load(setup.libraryPath.empty() ? ReflashLibrary::DefaultPath() : setup.libraryPath);
    RovindelInterface* const engine = library.engine();
    if (engine == nullptr) {
        if (library.errorText.empty()) library.errorText = "Reflash object is not initialized";
        PrintReflashFailure(out, " Refalsh initialization failed: ", library.errorText);
        return kReflashFailed;  // the library is released on the way out
    }
    if (!ApplyReflashSettings(library, configuration->Connection)) {
        library.errorText = ReflashEngineText(library, library.lastResult);
        PrintReflashFailure(out, " Refalsh initialization failed: ", library.errorText);
        return kReflashFailed;
    }

    bool success = ApplyReflashParameters(library, reflash);
    if (success) {
        library.lastResult =
            static_cast<int32_t>(engine->RegisterCallbackReportProgress2(&DispatchReflashProgress, &library));
        success = library.lastResult == 0;
    }
    FlashStepStop& stop = setup.stop != nullptr ? *setup.stop : ProgramFlashStop();
    bool began = false;
    int stopSignal = 0;
    if (success) {
        // The engine takes a stop before its bootloader entry and between blocks, so the module keeps
        // whole blocks. An engine without the option runs the command whole: its result is not the step's.
        engine->SetOption(ROVINDEL_OPTIONS_STOP_FLAG, const_cast<sig_atomic_t*>(stop.Flag()));
        began = stop.Open();
        // Refused: a stop came before the command, and the close handler has it.
        if (!began) stopSignal = stop.Signal();
        success = began;
    }
    if (began) {
        const char* image = reflash.Image.c_str();
        library.lastResult = static_cast<int32_t>(reflash.UpdateArea == Pellumo::ConfigFile::kUpdateConfiguration
                                                      ? engine->WriteConfigurationReadFromFile(image)
                                                      : engine->FlashFirmware(image));
        stopSignal = stop.Close();
        success = library.lastResult == 0;
        // The module restarts on its own: give it the time it needs, whatever the outcome.
        if (reflash.ExitAfterReset) platform::Sleep(static_cast<uint32_t>(std::max(0, reflash.ResetDelayMillisecond)));
    }
    for (const auto& [key, printer] : library.completionPrinters) {
        if (printer != nullptr) printer(key, success);
    }
    int32_t result = kReflashDone;
    if (!success && library.lastResult != 0) {
        library.errorText = ReflashEngineText(library, library.lastResult);
        PrintReflashFailure(out, " Refalsh process failed: ", library.errorText);
    }
    if (stopSignal != 0) {
        // The run ends here; what the module was left in is its next run's concern, so it is told in
        // the device's log too.
        const std::string notice = FlashStopNotice(stopSignal, began, library.lastResult);
        out << '\n' << notice << '\n' << std::flush;
        LogBuffer::Instance() << "\n " + notice + "\n";
        result = kReflashFailed;
    } else if (!success) {
        result = kReflashFailed;
    } else if (reflash.ExitAfterReset && sensorDevice != nullptr) {
        sensorDevice->ResetTargetOption();
    }
    library.progressPrinters.erase(&library);
    library.completionPrinters.erase(&library);
    // The engine lets the handle go before the device is read again.
    library.Release();
    if (auto* tplxBoard = dynamic_cast<Tplx::TplxHbx*>(board)) {
        // The engine's resets may have moved the module, a failed flash's too
        // (an engine refused at the new path fails): held there by another
        // process, it is lost for the rest of the run and takes nothing more.
        if (tplxBoard->FollowLentHandle() != kTavrelSuccess) {
            result = kReflashFailed;
        } else {
            // The engine cleared the handle's line callback: without it no attention reaches the board.
            tplxBoard->ReclaimLineCallback();
            // The engine reopened the handle after its resets: it must still be on this device's module.
            TplxHandle handle = nullptr;
            if (result == kReflashDone && tplxBoard->GetHandle(&handle) == kTavrelSuccess &&
                tplxBoard->CheckModule(handle) != kTavrelSuccess) {
                result = kReflashFailed;
            }
        }
    }
    if (result == kReflashDone) {
        // New firmware can bring a new register map.
        const int32_t setupResult = SetupDevice(sensorDevice, serialNumber);
        if (setupResult != 0) {
            out << "\n Device set-up after reflash failed (" << setupResult << ")\n" << std::flush;
            result = kReflashFailed;
        }
    }
    return result;
}
