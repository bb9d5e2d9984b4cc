#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rovindel/errors/error_context.h"
#include "rovindel/flash/reflash_funcs.h"
#include "rovindel/rovindel.h"

// The reflash object behind Rovindel_Create: options, callbacks, the flash
// engine and its error context. Every slot runs inside the error wall.
namespace rovindel {

class CRovindel final : public RovindelInterface {
  public:
    // `image` replaces the engine's image object (tests); null takes the real one.
    explicit CRovindel(std::unique_ptr<EngineImage> image = nullptr);
    ~CRovindel() override;

    uint32_t SetOptionAsUint(unsigned id, unsigned value) override;
    uint32_t SetOptionAsBool(unsigned id, bool value) override;
    uint32_t SetOptionAsInt(unsigned id, int value) override;
    uint32_t SetOption(int id, void* value) override;
    uint32_t GetValueAsUcharOfArray(unsigned id, unsigned device, unsigned element, unsigned char* out) override;
    uint32_t GetValueAsUchar(unsigned id, unsigned device, unsigned char* out) override;
    uint32_t GetValueAsBool(unsigned id, unsigned device, bool* out) override;
    uint32_t GetValueAsUint(unsigned id, unsigned device, unsigned* out) override;
    uint32_t GetValue(unsigned id, unsigned device, std::vector<unsigned char>* out) override;
    uint32_t RegisterCallbackReportProgress(RovindelProgressCallback callback, void* key) override;
    uint32_t RegisterCallbackOutputMessage(RovindelMessageCallback callback, void* key) override;
    uint32_t UnregisterCallbackReportProgress(void* key) override;
    uint32_t UnregisterCallbackOutputMessage(void* key) override;
    uint32_t Initialize() override;
    uint32_t Uninitialize() override;
    uint32_t FlashFirmware(const char* source) override;
    uint32_t ReadConfigurationWriteToFile(const char* path) override;
    uint32_t WriteConfigurationReadFromFile(const char* source) override;
    uint32_t PerformCrcValidation(const char* source) override;
    uint32_t Lockdown(const char* source) override;
    const char* GetErrorMessage(int code) override;
    uint32_t GetVersionInfo(VersionInfo* out) override;
    uint32_t ReadModuleInformation() override;
    uint32_t FlashFirmwareCommand(const char* source, int sourceType) override;
    uint32_t WriteConfigurationReadFromFileCommand(const char* source, int sourceType) override;
    uint32_t PerformCrcValidationCommand(const char* source, int sourceType) override;
    uint32_t LockdownCommand(const char* source, int sourceType) override;
    uint32_t WriteConfigurationReadFromData(const unsigned char* data, int size) override;
    uint32_t WriteConfigurationLockdownFromData(const unsigned char* config, int configSize,
                                                const unsigned char* lockdown, int lockdownSize) override;
    uint32_t QuerySensorID(uint16_t pinMask, uint16_t pullUpMask, unsigned* id) override;
    uint32_t ReadConfigurationBlock(unsigned char* buffer, int size) override;
    uint32_t WriteSelectedConfigurationReadFromData(const unsigned char* data, int size, int selector) override;
    uint32_t FlashGuestCodeByType(const char* source, int sourceType) override;
    uint32_t ConvertHexToBaseImage(const char* hexPath, const char* guestCodePath, const char* outputPath) override;
    uint32_t RegisterCallbackReportProgress2(RovindelProgressCallback2 callback, void* key) override;
    uint32_t RegisterCallbackOutputMessage2(RovindelMessageCallback2 callback, void* key) override;
    uint32_t RegisterCallbackReportBlockProgress(RovindelBlockProgressCallback callback, void* key) override;

    // For tests and the engine's own parts.
    ErrorContext& errors() { return errors_; }
    ReflashFuncs& flash() { return *flash_; }
    int32_t lastProtocol() const { return protocol_; }
    bool protocolFixed() const { return protocolFixed_; }
    bool calculateCrc() const { return calculateCrc_; }
    uint32_t eraseTimeoutMs() const { return eraseTimeoutMs_; }
    bool powerOffOnExit() const { return powerOffOnExit_; }

  private:
    // Option setters (options/): an id the called setter does not take is
    // handed once to the other numeric setter.
    uint32_t SetUint(unsigned id, unsigned value, bool handedOver);
    uint32_t SetInt(unsigned id, int value, bool handedOver);
    uint32_t SetBool(unsigned id, bool value);
    uint32_t SetPointer(int id, void* value);
    // The first option that names a protocol fixes it.
    uint32_t SetProtocol(int32_t protocol);
    uint32_t Refuse(uint32_t code);

    // The start of every device command: the per-command keep-mode, then the
    // engine opened.
    void BeginCommand(bool readOnly);
    // Hands the image source over; throws 3 for a null source.
    void SetImageSource(const char* source);
    // The value getters' common checks: an out pointer, a record, an MCU in it.
    // The MCU's record, or a thrown error.
    const McuInformation& ValueRecord(unsigned device, const void* out);
    uint32_t UnknownValue(bool record);

    ErrorContext errors_;
    int32_t protocol_ = 1;  // the value of the last option 0
    std::unique_ptr<ReflashFuncs> flash_;
    bool calculateCrc_ = false;
    uint32_t eraseTimeoutMs_ = 3000;
    bool powerOffOnExit_ = true;
    bool protocolFixed_ = false;
    bool keepModeOption_ = false;  // option 59; the read-only commands set keep-mode on top
};

}  // namespace rovindel
