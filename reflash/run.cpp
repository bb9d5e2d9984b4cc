/*
 * Takes one run from its arguments to a result code: creates the engine object, parses and applies
 * the settings, then either writes a configuration file or runs one numbered command. Engine
 * errors and finished commands leave through ShutDown, while usage errors and refused values only
 * destroy the object. Where stop signals were held, the stop is reported after the engine is gone,
 * worded by how far the run had come.
 */
#include "reflash/run.h"

#include <optional>

#include "platform/process/stop_signals.h"
#include "reflash/cli/checks.h"
#include "reflash/cli/command_line.h"
#include "reflash/cli/settings.h"
#include "reflash/cli/usage.h"
#include "reflash/image_checks.h"
#include "reflash/output/device_information.h"
#include "reflash/output/messages.h"
#include "reflash/wconfig.h"

namespace reflash {

namespace {

// The command names of the result line, by command number.
constexpr const char* kCommandNames[] = {
    "NONE", "Read Config", "Write Config", "CRC Check", "Firmware Update", "Read Info", "Lockdown", "Query Sensor ID",
};

// Good for one run: Steps records its progress in command_ and commandRan_, and SayStopped reads
// them afterwards. The functions and the console are held by reference, so both must outlive the
// object.
class Run {
  public:
    Run(const EngineFunctions& functions, const Console& console, uint16_t maker)
        : call_(functions), console_(console), maker_(maker) {}

    // The run, and when a stop came, the line saying what it left.
    uint32_t Go(const std::vector<std::string>& arguments) {
        const uint32_t code = Steps(arguments);
        if (!hold_) return code;
        // A stop from here on ends the program at once, saying this.
        platform::SetStopNotice("the run had ended; nothing was cut short.");
        hold_.reset();
        if (platform::StopSignalReceived() != 0) SayStopped(code);
        return code;
    }

  private:
    uint32_t Steps(const std::vector<std::string>& arguments);

    // From here the engine may reach the module: a stop no longer ends the
    // run at once but is taken by the engine before its bootloader entry or
    // between blocks, and the shutdown runs whole.
    void TakeStops() {
        // Without a stop flag from the console nothing is held, and Go then skips its stop report.
        // A second call changes nothing, as the hold is already there.
        if (console_.stopFlag == nullptr || hold_) return;
        hold_.emplace();
        // The engine gets the address of the flag, not its value, so a stop arriving in the middle
        // of a command can still be seen.
        call_.SetOption(engine_.object, ROVINDEL_OPTIONS_STOP_FLAG, const_cast<sig_atomic_t*>(console_.stopFlag));
    }
    // True when a stop came before the command began: nothing is sent.
    bool StoppedBeforeCommand() const { return hold_ && platform::StopSignalReceived() != 0; }
    void SayStopped(uint32_t code);

    // The engine object doubles as the key for both callbacks; registering and unregistering must
    // pass the same value.
    void* Key() const { return engine_.object; }

    // Prints the engine's text for the code, shuts down and answers the code.
    uint32_t EngineError(uint32_t code) {
        // The text is fetched before ShutDown, which destroys the object it is asked from.
        const char* text = call_.GetErrorMessage(engine_.object, static_cast<int>(code));
        std::fprintf(console_.out, "%s\n", text != nullptr ? text : "");
        std::fflush(console_.out);
        ShutDown();
        return code;
    }

    void ShutDown() {
        // The object is destroyed last because the two calls before it still take it.
        call_.UnregisterCallbackOutputMessage(engine_.object, Key());
        call_.Uninitialize(engine_.object);
        Release();
    }

    // Exits before the engine did anything (usage and value messages) only let it go.
    void Release() {
        call_.Destroy(engine_.object);
        engine_.object = nullptr;
    }

    uint32_t RunCommand(const ParseRecord& record);

    const EngineFunctions& call_;
    const Console& console_;
    uint16_t maker_;
    Engine engine_;
    std::optional<platform::StopHold> hold_;
    int command_ = 0;          // the command run, 0 before any
    bool commandRan_ = false;  // the engine was asked to run it
};

void Run::SayStopped(uint32_t code) {
    std::fprintf(console_.out, "Stopped by %s: ", platform::StopSignalName(platform::StopSignalReceived()));
    // The bound matches the eight names of the table; number 0 and numbers outside it become "the
    // command".
    const char* name = command_ > 0 && command_ < 8 ? kCommandNames[command_] : "the command";
    if (!commandRan_) {
        std::fputs("before the command began; nothing was sent to the module.\n", console_.out);
    } else if (code == ROVINDEL_ERR_STOPPED_BEFORE_BOOTLOADER) {
        std::fputs("the module did not enter its bootloader; its flash is as it was.\n", console_.out);
    } else if (code == ROVINDEL_ERR_STOPPED_BETWEEN_BLOCKS) {
        std::fprintf(console_.out,
                     "%s was cut short between blocks; the module is left in its bootloader. Running reflash %s "
                     "again writes it whole.\n",
                     name, command_ == kCommandFirmwareUpdate ? "-flash" : "with the same command");
    } else if (code == 0) {
        std::fprintf(console_.out, "%s had ended when the stop was taken; nothing was cut short.\n", name);
    } else {
        // "Above" holds because, once stops are held, a nonzero code leaves Steps through
        // EngineError, which has printed its text.
        std::fprintf(console_.out, "%s had ended with error %u (above) when the stop was taken.\n", name, code);
    }
    std::fflush(console_.out);
}

uint32_t Run::RunCommand(const ParseRecord& r) {
    // The pointer refers to the record's own string, so the record must stay unchanged until the
    // engine call returns. A missing argument is passed as an empty string, not as null.
    const char* argument = r.commandArgument ? r.commandArgument->c_str() : "";
    const int source = r.download ? ROVINDEL_SOURCE_DOWNLOAD : ROVINDEL_SOURCE_FILE;
    RovindelInterface* object = engine_.object;
    switch (r.command) {
        case kCommandReadConfig: return call_.ReadConfigurationWriteToFile(object, argument);
        case kCommandWriteConfig: return call_.WriteConfigurationReadFromFileCommand(object, argument, source);
        case kCommandCrcCheck: return call_.PerformCrcValidationCommand(object, argument, source);
        case kCommandFirmwareUpdate: {
            call_.RegisterCallbackReportProgress(object, &PrintProgress, Key());
            const uint32_t code = call_.FlashFirmwareCommand(object, argument, source);
            // The progress callback comes off whatever the code was, and before EngineError or
            // ShutDown can destroy the object.
            call_.UnregisterCallbackReportProgress(object, Key());
            return code;
        }
        case kCommandReadInfo: return PrintDeviceInformation(engine_, console_.out, maker_);
        case kCommandLockdown: return call_.LockdownCommand(object, argument, source);
        case kCommandQuerySensorId: {
            unsigned id = 0;
            const uint32_t code = call_.QuerySensorID(object, r.pinMask.value_or(0), r.pullupMask.value_or(0), &id);
            if (code == 0) PrintSensorId(console_.out, id);
            return code;
        }
        // Command 0 and unknown numbers end here, so Steps reports them as an engine error and
        // never looks up a name for them.
        default: return ROVINDEL_ERR_INVALID_PARAMETER;
    }
}

uint32_t Run::Steps(const std::vector<std::string>& arguments) {
    engine_.call = &call_;
    if (const uint32_t code = call_.Create(&engine_.object, ROVINDEL_INTERFACE_VERSION); code != 0) {
        // A failed creation is treated as leaving no object, so there is none to ask for an error
        // text or to destroy.
        std::fputs("Unable to create Rovindel object\n", console_.out);
        return code;
    }
    // Must precede the registration of PrintMessage and PrintProgress, which write to this stream.
    SetReportStream(console_.out);

    ParseRecord record;
    if (const uint32_t code = ParseCommandLine(arguments, engine_, console_.out, &record); code != 0) {
        return EngineError(code);
    }
    CheckCommandLine(&record, console_.out);
    if (record.usageError) {
        PrintUsage(console_.err, engine_);
        Release();
        return 1;
    }
    const SettingsOutcome settings = ApplySettings(record, engine_, console_.err);
    if (settings.kind == SettingsOutcome::kRefused) {
        Release();
        return 1;
    }
    if (settings.kind == SettingsOutcome::kEngineError) return EngineError(settings.code);
    if (const uint32_t code = call_.RegisterCallbackOutputMessage(engine_.object, &PrintMessage, Key()); code != 0) {
        return EngineError(code);
    }

    // The configuration block goes to the device the settings name, like any command.
    if (record.wconfigFile) {
        command_ = kCommandWriteConfig;
        // The lambda runs only once the file is read. An unreadable file therefore leaves stops
        // unheld and commandRan_ false, and its code 30 comes back as kDone, past EngineError.
        const WconfigResult written = WriteConfigurationFile(*record.wconfigFile, engine_, console_, [this] {
            TakeStops();
            commandRan_ = true;
        });
        if (written.kind == WconfigResult::kEngineError) return EngineError(written.code);
        ShutDown();
        return written.code;
    }

    if (record.TakesImage()) {
        ChooseImageSource(&record, console_.out);
        if (record.imageCheck) {
            // The age check runs before TakeStops, so a stop during it is not held. A nonzero
            // answer ends the run before the command is sent.
            const uint32_t code = CheckImageAge(*record.commandArgument, record.imageThreshold, console_.out);
            if (code != 0) return EngineError(code);
        }
    }
    command_ = record.command;
    TakeStops();
    if (StoppedBeforeCommand()) {
        ShutDown();
        return 0;
    }
    // Set before the call, so that a stop during the command is described by the command's code
    // and not as "before the command began".
    commandRan_ = true;
    if (const uint32_t code = RunCommand(record); code != 0) return EngineError(code);
    if (record.command != kCommandReadInfo) {
        // Command 3 without exitAfterReset prints "CRC Check successful." Read Info is left out,
        // as its printout is the result.
        std::fprintf(console_.out, "%s %s.\n", kCommandNames[record.command],
                     record.exitAfterReset ? "finished without checking device status" : "successful");
    }
    ShutDown();
    std::fflush(console_.out);
    return 0;
}

}  // namespace

uint32_t RunReflash(const std::vector<std::string>& arguments, const EngineFunctions& functions,
                    const Console& console, uint16_t makerVendorId) {
    const uint32_t code = Run(functions, console, makerVendorId).Go(arguments);
    std::fflush(console.out);
    std::fflush(console.err);
    return code;
}

int ExitStatusOf(uint32_t code, FILE* err) {
    // 255 still fits and is returned without a message. 256 would become 0 where the system keeps
    // only the low eight bits of the status, so it is printed and answered as 255.
    if (code <= 255) return static_cast<int>(code);
    std::fprintf(err, "Result code %u\n", code);
    return 255;
}

}  // namespace reflash
