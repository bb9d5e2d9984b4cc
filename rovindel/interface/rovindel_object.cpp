/*
 * Adapts the interface's slots to the flash engine. Apart from GetValue and GetErrorMessage, the
 * slots wrap their work in RunInErrorWall, which turns exceptions into result codes, and pass it
 * on to the engine, its callback list or its image object. A device command first hands over its
 * image source if it takes one, then lets BeginCommand settle keep-mode and open the engine, and
 * then starts the engine's work. The Command variants set the source type and go on to the plain
 * slot. Slots and engine share one error context, from which GetErrorMessage takes its text.
 */
#include "rovindel/interface/rovindel_object.h"

#include <utility>

#include "rovindel/interface/error_wall.h"
#include "rovindel/interface/version_info.h"

namespace rovindel {

// The engine is given the address of errors_, so errors_ must stay declared before flash_: members
// are built in that order and destroyed in reverse.
CRovindel::CRovindel(std::unique_ptr<EngineImage> image)
    : flash_(std::make_unique<ReflashFuncs>(&errors_, std::move(image))) {}

CRovindel::~CRovindel() {
    // A host that never called Uninitialize still gets its device and library
    // let go (without powering off): a library freed under a live handle would
    // strand the library's own threads.
    try {
        // An exception that left a destructor would end the process, so a failed close is
        // swallowed here.
        if (flash_->initialized()) flash_->Uninitialize(false);
    } catch (...) {
    }
}

uint32_t CRovindel::Refuse(uint32_t code) {
    RecordError(&errors_, code, 1, nullptr);
    return code;
}

// The false marks the first setter tried. An id handed to the other numeric setter travels with
// true, which stops the two setters from passing it back and forth.
uint32_t CRovindel::SetOptionAsUint(unsigned id, unsigned value) {
    return RunInErrorWall(&errors_, "CRovindel::SetOption", [&] { return SetUint(id, value, false); });
}

uint32_t CRovindel::SetOptionAsBool(unsigned id, bool value) {
    return RunInErrorWall(&errors_, "CRovindel::SetOption", [&] { return SetBool(id, value); });
}

uint32_t CRovindel::SetOptionAsInt(unsigned id, int value) {
    return RunInErrorWall(&errors_, "CRovindel::SetOption", [&] { return SetInt(id, value, false); });
}

uint32_t CRovindel::SetOption(int id, void* value) {
    return RunInErrorWall(&errors_, "CRovindel::SetOption", [&] { return SetPointer(id, value); });
}

// Needs no wall, as nothing here can throw; the refusal is returned without being recorded, and
// the vector is left untouched.
uint32_t CRovindel::GetValue(unsigned, unsigned, std::vector<unsigned char>*) {
    return ROVINDEL_ERR_INVALID_PARAMETER;
}

uint32_t CRovindel::RegisterCallbackReportProgress(RovindelProgressCallback callback, void* key) {
    return RunInErrorWall(&errors_, "CRovindel::RegisterCallbackReportProgress",
                          [&] { return flash_->callbacks.AddProgress(callback, key); });
}

uint32_t CRovindel::RegisterCallbackOutputMessage(RovindelMessageCallback callback, void* key) {
    return RunInErrorWall(&errors_, "CRovindel::RegisterCallbackOutputMessage",
                          [&] { return flash_->callbacks.AddMessage(callback, key); });
}

uint32_t CRovindel::UnregisterCallbackReportProgress(void* key) {
    return RunInErrorWall(&errors_, "CRovindel::UnregisterCallbackReportProgress",
                          [&] { return flash_->callbacks.RemoveProgress(key); });
}

uint32_t CRovindel::UnregisterCallbackOutputMessage(void* key) {
    return RunInErrorWall(&errors_, "CRovindel::UnregisterCallbackOutputMessage",
                          [&] { return flash_->callbacks.RemoveMessage(key); });
}

uint32_t CRovindel::RegisterCallbackReportProgress2(RovindelProgressCallback2 callback, void* key) {
    return RunInErrorWall(&errors_, "CRovindel::RegisterCallbackReportProgress2",
                          [&] { return flash_->callbacks.AddKeyedProgress(callback, key); });
}

uint32_t CRovindel::RegisterCallbackOutputMessage2(RovindelMessageCallback2 callback, void* key) {
    return RunInErrorWall(&errors_, "CRovindel::RegisterCallbackOutputMessage2",
                          [&] { return flash_->callbacks.AddKeyedMessage(callback, key); });
}

uint32_t CRovindel::RegisterCallbackReportBlockProgress(RovindelBlockProgressCallback callback, void* key) {
    return RunInErrorWall(&errors_, "CRovindel::RegisterCallbackReportBlockProgress",
                          [&] { return flash_->callbacks.AddBlockProgress(callback, key); });
}

uint32_t CRovindel::Initialize() {
    return RunInErrorWall(&errors_, "CRovindel::Initialize", [&] {
        flash_->EnsureInitialized();
        return uint32_t{ROVINDEL_SUCCESS};
    });
}

uint32_t CRovindel::Uninitialize() {
    return RunInErrorWall(&errors_, "CRovindel::Uninitialize", [&] {
        if (flash_->Uninitialize(powerOffOnExit_)) return uint32_t{ROVINDEL_SUCCESS};
        return Refuse(ROVINDEL_ERR_UNINITIALIZE_FAILED);
    });
}

void CRovindel::BeginCommand(bool readOnly) {
    // Keep-mode stays with the command that asked for it: a read-only command
    // does not stop a later flash from checking the device after its reset.
    flash_->settings.keepMode = readOnly || keepModeOption_;
    // No result is tested here, so a failed opening has to arrive as an exception to stop the
    // command.
    flash_->EnsureInitialized();
}

void CRovindel::SetImageSource(const char* source) {
    if (source == nullptr) {
        // The wall returns a thrown code without recording it, so it is recorded before the throw.
        Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
        throw ROVINDEL_ERR_INVALID_PARAMETER;
    }
    flash_->image().SetFileName(source);
}

uint32_t CRovindel::FlashFirmware(const char* source) {
    return RunInErrorWall(&errors_, "CRovindel::FlashFirmware", [&] {
        // The source comes first, so a null one is refused before BeginCommand changes keep-mode
        // or opens the engine.
        SetImageSource(source);
        BeginCommand(false);
        ReflashFuncs& flash = *flash_;
        // Copied so that the step works with one timeout for the whole loop, even if the option is
        // set again from a callback meanwhile.
        const uint32_t eraseTimeoutMs = eraseTimeoutMs_;
        return flash.PerformLoop([&flash, eraseTimeoutMs](uint32_t mcu) { return flash.FlashFirmwareStep(mcu, eraseTimeoutMs); });
    });
}

// Kept out of RunInErrorWall, which returns a code rather than text and would record a new error
// in the context being read.
const char* CRovindel::GetErrorMessage(int code) {
    try {
        return GetLastErrorText(&errors_, code);
    } catch (...) {
        return "";
    }
}

uint32_t CRovindel::GetVersionInfo(VersionInfo* out) {
    return RunInErrorWall(&errors_, "CRovindel::GetVersionInfo", [&] { return ReadEngineVersion(out, &errors_); });
}

uint32_t CRovindel::ReadModuleInformation() {
    return RunInErrorWall(&errors_, "CRovindel::ReadModuleInformation", [&] {
        BeginCommand(true);
        // The old record goes before the new one is collected, so a failed collection cannot leave
        // the values of an earlier read for the getters.
        flash_->imageLoaded = false;
        flash_->moduleInformation.reset();
        return flash_->CollectModuleInformation();
    });
}

namespace {

// Source types the image object takes.
bool IsSourceType(int type) {
    return type == ROVINDEL_SOURCE_FILE || type == ROVINDEL_SOURCE_DOWNLOAD;
}

}  // namespace

// The *Command slots set the source type and go through the object's own
// slots, and so through their walls.
#define ROVINDEL_COMMAND_SLOT(Name, Slot)                                                      \
    uint32_t CRovindel::Name(const char* source, int sourceType) {                             \
        uint32_t result = RunInErrorWall(&errors_, "CRovindel::" #Name, [&] {                 \
            if (!IsSourceType(sourceType)) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);     \
            flash_->image().SetSourceType(sourceType);                                         \
            return uint32_t{ROVINDEL_SUCCESS};                                                 \
        });                                                                                    \
        return result != ROVINDEL_SUCCESS ? result : Slot(source);                             \
    }
// A refused type returns before the plain slot runs and leaves the image object's type alone. A
// type that was accepted is not put back afterwards.
ROVINDEL_COMMAND_SLOT(FlashFirmwareCommand, FlashFirmware)
ROVINDEL_COMMAND_SLOT(WriteConfigurationReadFromFileCommand, WriteConfigurationReadFromFile)
ROVINDEL_COMMAND_SLOT(PerformCrcValidationCommand, PerformCrcValidation)
ROVINDEL_COMMAND_SLOT(LockdownCommand, Lockdown)
#undef ROVINDEL_COMMAND_SLOT

uint32_t CRovindel::ConvertHexToBaseImage(const char* hexPath, const char* guestCodePath, const char* outputPath) {
    // BeginCommand is not called, so this slot does not open the engine or change keep-mode. A
    // null for any of the three paths is refused before the image object is reached.
    return RunInErrorWall(&errors_, "CRovindel::ConvertHexToBaseImage", [&] {
        if (hexPath == nullptr || guestCodePath == nullptr || outputPath == nullptr) {
            return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
        }
        return flash_->image().ConvertHexFileToBaseImage(hexPath, guestCodePath, outputPath);
    });
}

}  // namespace rovindel
