// The slots of the configuration commands: areas read to a file or into a
// caller's buffer, written from the image, from caller data (with lockdown),
// lockdown alone, CRC validation, the sensor ID and the guest code.
#include <algorithm>

#include "rovindel/interface/error_wall.h"
#include "rovindel/interface/rovindel_object.h"

namespace rovindel {

namespace {

// Loops of the commands that bring no image of their own.
constexpr LoopKind kReadLoop{false, false};
constexpr LoopKind kDataLoop{false, true};

}  // namespace

// The path goes in through SetImageSource, the same call that names the input file in the writing
// commands. Like ReadConfigurationBlock, this command passes true to BeginCommand; the commands
// that write or check pass false.
uint32_t CRovindel::ReadConfigurationWriteToFile(const char* path) {
    return RunInErrorWall(&errors_, "CRovindel::ReadConfigurationWriteToFile", [&] {
        SetImageSource(path);
        BeginCommand(true);
        ReflashFuncs& flash = *flash_;
        return flash.PerformLoop([&flash](uint32_t) { return flash.ReadConfigurationStep(); }, kReadLoop);
    });
}

// Passes no loop kind, so PerformLoop runs with its default, as it does for the CRC check and the
// lockdown from an image.
uint32_t CRovindel::WriteConfigurationReadFromFile(const char* source) {
    return RunInErrorWall(&errors_, "CRovindel::WriteConfigurationReadFromFile", [&] {
        SetImageSource(source);
        BeginCommand(false);
        ReflashFuncs& flash = *flash_;
        return flash.PerformLoop([&flash](uint32_t) { return flash.WriteConfigurationFromImageStep(); });
    });
}

uint32_t CRovindel::PerformCrcValidation(const char* source) {
    return RunInErrorWall(&errors_, "CRovindel::PerformCrcValidation", [&] {
        SetImageSource(source);
        BeginCommand(false);
        ReflashFuncs& flash = *flash_;
        return flash.PerformLoop([&flash](uint32_t mcu) {
            uint32_t result = flash.CrcStep();
            // A firmware that does not match the image fails the MCU; a
            // bootloader that cannot check keeps its own code.
            if (result == ROVINDEL_ERR_READ_FLASH_BLOCK_DATA_STATUS) {
                RecordError(flash.errors, ROVINDEL_ERR_IMAGE_VALIDATION_MCU, 1,
                            "Image file validation failed on MCU %d\n", static_cast<int>(mcu));
                // Only this one code is translated; any other result of CrcStep, success included,
                // goes back to the loop as it is.
                result = ROVINDEL_ERR_IMAGE_VALIDATION_MCU;
            }
            return result;
        });
    });
}

uint32_t CRovindel::Lockdown(const char* source) {
    return RunInErrorWall(&errors_, "CRovindel::Lockdown", [&] {
        SetImageSource(source);
        BeginCommand(false);
        ReflashFuncs& flash = *flash_;
        return flash.PerformLoop([&flash](uint32_t mcu) { return flash.LockdownStep(mcu); });
    });
}

uint32_t CRovindel::WriteConfigurationReadFromData(const unsigned char* data, int size) {
    return RunInErrorWall(&errors_, "CRovindel::WriteConfigurationReadFromData", [&] {
        // Refused before BeginCommand, so a bad call starts no command. The sign test must also
        // come before the cast below, where a size of -1 would become 4294967295.
        if (data == nullptr || size <= 0) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
        BeginCommand(false);
        ReflashFuncs& flash = *flash_;
        return flash.PerformLoop(
            [&](uint32_t) {
                // The area is filled inside the step, so each time the loop runs the step it
                // starts again from the caller's bytes.
                flash.FillAreaFromData(data, static_cast<uint32_t>(size));
                flash.WriteConfigArea(true);
                return uint32_t{ROVINDEL_SUCCESS};
            },
            kDataLoop);
    });
}

uint32_t CRovindel::WriteConfigurationLockdownFromData(const unsigned char* config, int configSize,
                                                       const unsigned char* lockdown, int lockdownSize) {
    return RunInErrorWall(&errors_, "CRovindel::WriteConfigurationLockdownFromData", [&] {
        if (config == nullptr || configSize <= 0 || lockdown == nullptr || lockdownSize <= 0) {
            return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
        }
        BeginCommand(false);
        ReflashFuncs& flash = *flash_;
        return flash.PerformLoop(
            [&](uint32_t) {
                // The order matters: the configuration is taken in first, then the lockdown is
                // written, and the configuration area is written only if the lockdown succeeded.
                flash.FillAreaFromData(config, static_cast<uint32_t>(configSize));
                uint32_t result = 0;
                try {
                    result = flash.WriteLockdown(lockdown, static_cast<uint32_t>(lockdownSize));
                } catch (ERovindelError code) {
                    // A thrown error code becomes the step's ordinary result, so the loop receives
                    // it as a return value. Exceptions of other types still pass through.
                    result = code;
                }
                if (result != 0) return result;
                flash.WriteConfigArea(true);
                // Spelled as uint32_t because a lambda without a declared return type needs the
                // same type in each return, here that of `result`.
                return uint32_t{ROVINDEL_SUCCESS};
            },
            kDataLoop);
    });
}

uint32_t CRovindel::QuerySensorID(uint16_t pinMask, uint16_t pullUpMask, unsigned* id) {
    return RunInErrorWall(&errors_, "CRovindel::QuerySensorID", [&] {
        if (id == nullptr) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
        BeginCommand(false);
        ReflashFuncs& flash = *flash_;
        return flash.PerformLoop([&](uint32_t) { return flash.SensorIdStep(pinMask, pullUpMask, id); }, kDataLoop);
    });
}

// Works on the device directly instead of through PerformLoop, so it does its own power cycle and
// device query. The query must succeed before the current area's size is compared with the buffer.
uint32_t CRovindel::ReadConfigurationBlock(unsigned char* buffer, int size) {
    return RunInErrorWall(&errors_, "CRovindel::ReadConfigurationBlock", [&] {
        if (buffer == nullptr || size <= 0) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
        BeginCommand(true);
        ReflashFuncs& flash = *flash_;
        flash.PowerCycleAndConfigure();
        const uint32_t queried = flash.QueryDeviceInfo();
        if (queried != 0) return queried;
        const FlashArea* area = flash.CurrentArea();
        // The caller's buffer takes the whole area or nothing.
        if (area != nullptr && area->Bytes() > static_cast<uint32_t>(size)) {
            // An area of 1024 bytes with a buffer of 512 ends here, before anything is read or
            // copied. The message gives the caller's size first and the device's second.
            RecordError(&errors_, ROVINDEL_ERR_CONFIG_SIZE, 1,
                        "Configuration size (%ld bytes) does not match device (%ld bytes)\n",
                        static_cast<long>(size), static_cast<long>(area->Bytes()));
            return uint32_t{ROVINDEL_ERR_CONFIG_SIZE};
        }
        const std::vector<uint8_t>& bytes = flash.ReadCurrentArea();
        // Writes as many bytes as were read; the rest of a larger buffer stays as it was, and the
        // count is not reported to the caller.
        std::copy(bytes.begin(), bytes.end(), buffer);
        return uint32_t{ROVINDEL_SUCCESS};
    });
}

uint32_t CRovindel::WriteSelectedConfigurationReadFromData(const unsigned char* data, int size, int selector) {
    return RunInErrorWall(&errors_, "CRovindel::WriteSelectedConfigurationReadFromData", [&] {
        if (data == nullptr || size <= 0) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
        // Both ends of the range are accepted. A selector outside it is refused before the device
        // is touched.
        if (selector < kAreaUiConfig || selector > kAreaDisplayConfig) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
        BeginCommand(false);
        ReflashFuncs& flash = *flash_;
        flash.PowerCycleAndConfigure();
        const uint32_t queried = flash.QueryDeviceInfo();
        if (queried != 0) return queried;
        // The selector names the area for this command; later ones keep the options' choice.
        const int32_t chosen = flash.settings.configSelector;
        flash.SelectFlashArea(selector);
        uint32_t result = 0;
        try {
            // The data is taken before the bootloader is entered, so if this throws, the device
            // has not been switched over by this command.
            flash.TakeAreaData(data, static_cast<uint32_t>(size));
            result = flash.EnterBootloader(false);
            if (result == 0) {
                flash.WriteConfigArea(true);
                // Reached only when the bootloader was entered; otherwise the entry error is
                // returned without a write or a reset.
                result = flash.ResetAndCheck();
            }
        } catch (...) {
            // Restores the choice on the throwing path too, then rethrows so that RunInErrorWall
            // gets the original exception.
            flash.SelectFlashArea(chosen);
            throw;
        }
        flash.SelectFlashArea(chosen);
        return result;
    });
}

uint32_t CRovindel::FlashGuestCodeByType(const char* source, int sourceType) {
    return RunInErrorWall(&errors_, "CRovindel::FlashGuestCodeByType", [&] {
        if (sourceType != ROVINDEL_SOURCE_FILE && sourceType != ROVINDEL_SOURCE_DOWNLOAD) {
            return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
        }
        // Set ahead of SetImageSource and only after the check above, so a refused type leaves the
        // image's source type as it was.
        flash_->image().SetSourceType(sourceType);
        SetImageSource(source);
        BeginCommand(false);
        ReflashFuncs& flash = *flash_;
        // Loaded before the power cycle, so an image that cannot be loaded ends the command with
        // the device untouched.
        uint32_t result = flash.LoadImageForMcu(0);
        if (result != 0) return result;
        flash.PowerCycleAndConfigure();
        result = flash.QueryDeviceInfo();
        if (result == 0) result = flash.EnterBootloader(false);
        // Covers both a failed query and a failed bootloader entry; neither goes on to the write
        // or the reset.
        if (result != 0) return result;
        const uint32_t guest = flash.GuestCodeUpdate();
        // The module goes back to its firmware whether or not there was guest code to write.
        result = flash.ResetAndCheck();
        // The guest code error wins over the reset's: if both fail, the caller sees the first
        // cause, and a failed reset shows only after a good write.
        return guest != 0 ? guest : result;
    });
}

}  // namespace rovindel
