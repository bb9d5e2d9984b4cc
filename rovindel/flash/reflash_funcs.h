#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "rovindel/flash/config/bootloader_entries.h"
#include "rovindel/flash/engine_image.h"
#include "rovindel/flash/flash_area.h"
#include "rovindel/flash/module_information.h"
#include "rovindel/transport/rmi_funcs.h"

// The flash engine: the transport of one MCU with the image it flashes, the
// device's flash areas and the F34 flash commands.
namespace rovindel {

// What a command's loop does around its step: load the image first, and enter
// the bootloader before the step and reset after it.
struct LoopKind {
    bool image = true;
    bool enterAndReset = true;
};

class ReflashFuncs : public RMIFuncs {
  public:
    // Takes the image the engine works with (MakeEngineImage() by default).
    ReflashFuncs(ErrorContext* errors, std::unique_ptr<EngineImage> image);
    ~ReflashFuncs() override;

    EngineImage& image() { return *image_; }

    // ---- Flash geometry.
    // Page 0, the PDT, pending interrupts cleared, then the flash properties and
    // block information into the area list. 0, or the recorded error (a block size
    // of 0 is refused).
    uint32_t QueryDeviceInfo();
    // Makes the area of that configuration type current (and sets the selector).
    void SelectFlashArea(int32_t type);
    std::optional<FlashArea> FindFlashArea(int32_t type) const;
    FlashArea* CurrentArea();
    uint32_t GetConfigAreaSelector() override;

    // ---- F34 commands. Each answers the flash status byte (0 when not read).
    uint8_t WriteFlashCommand_Simple(uint8_t command, bool check);
    uint8_t WriteFlashCommand_EraseAll(uint32_t timeoutMs, bool check);
    uint8_t WriteFlashCommand_Enable(bool check);
    uint8_t FinishFlashCommand(uint8_t command, bool check);
    // Throws 57 unless the status reports success (or 2 for a configuration read).
    void CheckFlashStatus(uint8_t status, uint8_t command);
    // Erases a configuration area (0 UI, 2 bootloader, 3 display) or the guest code (4).
    void EraseArea(int32_t area, bool check = true);
    // 0, or 10 (recorded) when the module stays busy after the bootloader ID.
    uint32_t EnterBootloader(bool force);
    // 0, or 14 (recorded) when the module came back in its bootloader.
    uint32_t ResetAndCheck();

    // ---- The per-MCU sequence of the image commands (flash_sequence.cpp).
    McuRange MakeMcuRange() const;
    // Loads the image, configures the module, reads its geometry and runs the
    // step for each MCU between entering the bootloader and the reset check.
    // The first error (recorded) ends it; thrown errors pass through.
    uint32_t PerformLoop(const std::function<uint32_t(uint32_t mcu)>& step, LoopKind kind = {});
    uint32_t LoadImageForMcu(uint32_t index);
    void PrintImageInformation();
    // False, with the error recorded, when the image names only links other than the one chosen.
    bool ImageFitsChosenLink();
    // 0, or 33 (recorded) when the image's UI firmware is not the device's size.
    uint32_t CheckImageFirmwareSize();
    // Firmware, then configuration and display configuration, from the image.
    uint32_t FlashFirmwareStep(uint32_t mcu, uint32_t eraseTimeoutMs);
    uint32_t FlashUiFirmware(uint32_t eraseTimeoutMs);
    void WriteBlocks(uint8_t command, const uint8_t* data, uint32_t count);
    // Blocks from 0 one transaction at a time: one block each, or in bulk up to `bulkBlocks`.
    void WriteBlocksInTransactions(uint8_t command, const uint8_t* data, uint32_t count, uint32_t bulkBlocks);
    void WriteBlockTransaction(uint32_t first, const uint8_t* data, uint32_t size, uint8_t command, uint32_t count);
    void WriteConfigArea(bool erase);
    uint32_t WriteDisplayConfig();
    // The caller's stop (option 62): before the bootloader entry 94 is
    // recorded and answered, so the module keeps its firmware; before a block
    // (`done` of `count` of the command's blocks written) 95 is thrown, the
    // module staying in its bootloader. 0 when no stop was asked.
    uint32_t StopBeforeBootloader();
    void StopBetweenBlocks(uint8_t command, uint32_t done, uint32_t count);
    void ReportProgress(unsigned command, unsigned current, unsigned total) const;

    // ---- Configuration areas, lockdown, CRC, sensor ID and guest code (config/).
    // Every block of the current area, read into a fresh buffer (the bootloader
    // configuration into its own buffer); the bytes read. Throws 34 when the
    // device has no area of the selected kind.
    const std::vector<uint8_t>& ReadCurrentArea();
    // The caller's bytes into the current area's buffer, zeros after them and
    // the Fletcher-32 trailer in its last 4 bytes; more bytes than the area
    // holds are refused (34, thrown).
    void FillAreaFromData(const uint8_t* data, uint32_t size);
    // The bytes as the current area's whole contents; a size other than the
    // area's is refused (34, thrown).
    void TakeAreaData(const uint8_t* data, uint32_t size);
    // Lockdown data block by block; 0, or a thrown error.
    uint32_t WriteLockdown(const uint8_t* data, uint32_t size);
    // The per-MCU steps of the configuration commands.
    uint32_t ReadConfigurationStep();
    uint32_t WriteConfigurationFromImageStep();
    uint32_t LockdownStep(uint32_t mcu);
    uint32_t CrcStep();
    uint32_t SensorIdStep(uint16_t pinMask, uint16_t pullUpMask, unsigned* id);
    // The image's guest code into the device's guest-code area, when both
    // have one: 0, or 90/91 (and 34 for sizes that differ), recorded.
    uint32_t GuestCodeUpdate();
    // HID over USB: the image's HID product and revision ids into the
    // bootloader configuration area when the device reports others.
    void UpdateBootloaderConfig();

    // ---- Module information (module_information.cpp).
    uint32_t CollectModuleInformation();
    uint32_t GetBootloaderInfo(BootloaderInformation& record);
    void ReadExtendedQueries(McuInformation& mcu);
    uint32_t GetMoraine();
    void GetPublicFuncs(McuInformation& mcu);
    void GetPrivateFuncs(McuInformation& mcu);
    // Opens the private pages: the access key, a byte a write, to F01's data base.
    void WritePrivatePageKey();
    std::vector<PdtEntry> ScanPage(uint8_t page);
    // Selects the page; whether its page select reads back as this bus requires.
    bool PageAnswers(uint8_t page);

    // ---- Bus settings of the device modes.
    void ApplyUiRecord();
    void ApplyBootloaderRecord();
    void SelectImageRecord();
    void ConfigureForPowerUp() override;

    std::vector<FlashArea> areas;
    int32_t currentArea = -1;  // index into areas, -1 none
    // The image's link records, once an image is loaded.
    bool imageLoaded = false;
    // The link the host chose by an option (none: the image's links are taken as they are).
    int32_t chosenProtocol = kProtocolNone;
    std::optional<CommunicationDetails> imageUiRecord;
    std::optional<CommunicationDetails> imageBootloaderRecord;
    bool lockedDownNow = false;  // lockdown data written in this run
    ImageDetails imageDetails;      // of the loaded image
    // Replaced by every ReadModuleInformation; empty before the first.
    std::optional<ModuleInformation> moduleInformation;
    // The bootloader configuration area as last read, with the entries appended.
    BootloaderConfigBuffer bootloaderConfig;
    // The private pages' access key (the setting, or the built-in one).
    std::array<uint8_t, 2> privatePageKey{};

  private:
    uint8_t WriteCommandByte(uint8_t command, const char* where);
    bool TakeImageRecord(const std::optional<CommunicationDetails>& record);

    std::unique_ptr<EngineImage> image_;
};

}  // namespace rovindel
