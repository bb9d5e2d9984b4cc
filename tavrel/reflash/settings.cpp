/*
 * Translates the configuration into option calls on the reflash engine. The calls go through
 * ReflashAccepted, which leaves each code in the library's lastResult, so the first refusal stops
 * the sequence with its code still there for the caller. Both Apply functions need an engine
 * already made; without one they return false and leave lastResult untouched.
 */
#include "tavrel/reflash/settings.h"

#include "tavrel/reflash/library.h"

namespace {

using Pellumo::ConfigFile::ConnectionSettings;
using Pellumo::ConfigFile::kDataHID;
using Pellumo::ConfigFile::kDataRMI;
using Pellumo::ConfigFile::kPhysicalI2C;
using Pellumo::ConfigFile::kPhysicalSPI;
using Pellumo::ConfigFile::kPhysicalUSB;

constexpr int32_t kReflashGenericFailure = 65;

// One engine call: its result is kept; true when it was accepted.
bool ReflashAccepted(ReflashLibrary& library, uint32_t result) {
    library.lastResult = static_cast<int32_t>(result);
    return result == 0;
}

bool SetReflashInt(ReflashLibrary& library, unsigned id, int value) {
    return ReflashAccepted(library, library.engine()->SetOptionAsInt(id, value));
}

bool SetReflashBool(ReflashLibrary& library, unsigned id, bool value) {
    return ReflashAccepted(library, library.engine()->SetOptionAsBool(id, value));
}

}  // namespace

// A pair outside these four, such as SPI with HID, gives 0, and ApplyReflashSettings still passes
// that 0 on to the engine.
int32_t ReflashProtocolCode(const ConnectionSettings& connection) {
    if (connection.PhysicalLayer == kPhysicalI2C && connection.DataLayer == kDataRMI) return 1;
    if (connection.PhysicalLayer == kPhysicalI2C && connection.DataLayer == kDataHID) return 8;
    if (connection.PhysicalLayer == kPhysicalSPI && connection.DataLayer == kDataRMI) return 2;
    if (connection.PhysicalLayer == kPhysicalUSB && connection.DataLayer == kDataHID) return 9;
    return 0;
}

bool ApplyReflashSettings(ReflashLibrary& library, const ConnectionSettings& connection) {
    if (library.engine() == nullptr) return false;
    void* const handle = library.deviceHandle();
    if (handle != nullptr && !ReflashAccepted(library, library.engine()->SetOption(TPLX_HANDLE, handle))) return false;
    if (!SetReflashInt(library, PHYSICAL_PROTOCOL, ReflashProtocolCode(connection))) return false;
    // USB counts as in-system whatever the InSystem setting says.
    const bool inSystem = connection.InSystem || connection.PhysicalLayer == kPhysicalUSB;
    // Without the flag the engine would choose its library by protocol and could
    // drive the bridge library with the HID library's handle.
    if ((inSystem || handle != nullptr) && !SetReflashBool(library, ROVINDEL_OPTIONS_INSYSTEM, true)) return false;
    // An in-system module gets no supply or bus options; a handle alone sets the flag above but
    // still goes on to them.
    if (inSystem) return true;
    const auto& power = connection.Power;
    if (!SetReflashInt(library, VOLTAGE_VDD, power.Vdd) || !SetReflashInt(library, VOLTAGE_VIO, power.Vbus) ||
        !SetReflashInt(library, VOLTAGE_VLED, power.Vled) || !SetReflashInt(library, VOLTAGE_VTX, power.Vddtx)) {
        return false;
    }
    if (connection.PhysicalLayer == kPhysicalI2C) {
        // One address and one pull-up setting serve the application and the bootloader.
        const auto& i2c = connection.I2C;
        // The option runs opposite to the setting: PullUp true sends 0, false sends 1.
        const int pullUp = i2c.PullUp ? 0 : 1;
        if (!SetReflashInt(library, I2C_ADDRESS_UI, i2c.Address) || !SetReflashInt(library, I2C_ADDRESS_BOOTLOADER, i2c.Address) ||
            !SetReflashInt(library, I2C_SPEED, i2c.Speed) || !SetReflashInt(library, PULLUP_UI, pullUp) ||
            !SetReflashInt(library, PULLUP_BOOTLOADER, pullUp)) {
            return false;
        }
    } else if (connection.PhysicalLayer == kPhysicalSPI) {
        // No call was refused here, so the code is set by hand to make the return below false; the
        // supplies have already been sent by then.
        library.lastResult = kReflashGenericFailure;
    }
    return library.lastResult == 0;
}

bool ApplyReflashParameters(ReflashLibrary& library, const Pellumo::ConfigFile::ReflashSettings& reflash) {
    if (library.engine() == nullptr) return false;
    if (!SetReflashInt(library, ERASE_DELAY, reflash.EraseDelayMillisecond)) return false;
    // The reset delay is not sent in this case: RunReflashWith waits that long itself after the
    // command.
    if (reflash.ExitAfterReset) return SetReflashBool(library, ROVINDEL_OPTIONS_EXIT_AFTER_RESET, true);
    return SetReflashInt(library, RESET_DELAY, reflash.ResetDelayMillisecond) &&
           SetReflashBool(library, ROVINDEL_OPTIONS_HID_BACK_FINGER_MODE, false);
}
