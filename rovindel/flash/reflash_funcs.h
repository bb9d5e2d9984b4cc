#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rovindel/flash/engine_image.h"
#include "rovindel/flash/flash_area.h"
#include "rovindel/transport/rmi_funcs.h"

// The flash engine: the transport of one MCU with the image it flashes, the
// device's flash areas and the F34 flash commands.
namespace rovindel {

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

    // ---- Bus settings of the device modes.
    void ApplyUiRecord();
    void ApplyBootloaderRecord();
    void SelectImageRecord();
    void ConfigureForPowerUp() override;

    std::vector<FlashArea> areas;
    int32_t currentArea = -1;  // index into areas, -1 none
    // The image's link records, once an image is loaded.
    bool imageLoaded = false;
    std::optional<CommunicationDetails> imageUiRecord;
    std::optional<CommunicationDetails> imageBootloaderRecord;
    bool lockedDownNow = false;  // lockdown data written in this run

  private:
    uint8_t WriteCommandByte(uint8_t command, const char* where);
    bool TakeImageRecord(const std::optional<CommunicationDetails>& record);

    std::unique_ptr<EngineImage> image_;
};

}  // namespace rovindel
