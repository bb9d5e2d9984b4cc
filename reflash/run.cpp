#include "reflash/run.h"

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

class Run {
  public:
    Run(const EngineFunctions& functions, const Console& console, uint16_t maker)
        : call_(functions), console_(console), maker_(maker) {}

    uint32_t Go(const std::vector<std::string>& arguments);

  private:
    void* Key() const { return engine_.object; }

    // Prints the engine's text for the code, shuts down and answers the code.
    uint32_t EngineError(uint32_t code) {
        const char* text = call_.GetErrorMessage(engine_.object, static_cast<int>(code));
        std::fprintf(console_.out, "%s\n", text != nullptr ? text : "");
        std::fflush(console_.out);
        ShutDown();
        return code;
    }

    void ShutDown() {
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
};

uint32_t Run::RunCommand(const ParseRecord& r) {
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
        default: return ROVINDEL_ERR_INVALID_PARAMETER;
    }
}

uint32_t Run::Go(const std::vector<std::string>& arguments) {
    engine_.call = &call_;
    if (const uint32_t code = call_.Create(&engine_.object, ROVINDEL_INTERFACE_VERSION); code != 0) {
        std::fputs("Unable to create Rovindel object\n", console_.out);
        return code;
    }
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
        const WconfigResult written = WriteConfigurationFile(*record.wconfigFile, engine_, console_);
        if (written.kind == WconfigResult::kEngineError) return EngineError(written.code);
        ShutDown();
        return written.code;
    }

    if (record.TakesImage()) {
        ChooseImageSource(&record, console_.out);
        if (record.imageCheck) {
            const uint32_t code = CheckImageAge(*record.commandArgument, record.imageThreshold, console_.out);
            if (code != 0) return EngineError(code);
        }
    }
    if (const uint32_t code = RunCommand(record); code != 0) return EngineError(code);
    if (record.command != kCommandReadInfo) {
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
    if (code <= 255) return static_cast<int>(code);
    std::fprintf(err, "Result code %u\n", code);
    return 255;
}

}  // namespace reflash
