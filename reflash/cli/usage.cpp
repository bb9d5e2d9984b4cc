/*
 * Prints the command help: a fixed table of text pieces, a line with the supported RMI4 revision,
 * and a closing line with the engine's version and the build time of this program. PrintUsage
 * writes the pieces in table order, so the table is also the layout the user sees. Only the
 * closing line needs an answer from the engine, and it is left out when the engine reports an
 * error. The ranges and defaults quoted in the pieces are plain text with no link to the checks in
 * settings.cpp, so a changed limit, such as 190 to 6000 for the bit rate, has to be edited in both
 * places.
 */
#include "reflash/cli/usage.h"

namespace reflash {

namespace {

// When the program was built, in the compiler's forms ("Sep 12 2013", "05:50:47";
// SOURCE_DATE_EPOCH fixes them for a reproducible build).
constexpr char kBuildDate[] = __DATE__;
// Both macros expand when this source file is compiled, so the stamp moves only when this file is
// rebuilt, not when another source changes. It dates the console program and not the engine whose
// version is printed beside it.
constexpr char kBuildTime[] = __TIME__;

// The usage text, piece by piece as it is printed.
constexpr const char* kUsagePieces[] = {
    "Usage:\nReflash      [-rc <file>]|[-wc <file>]|[-crc <file>]|[-flash <file>]|\n             [-lockdown <file>]|[-info][-displayConfig <file>]\n             [-wconfig <file>]\n",
    "I2C Options:\n\t\t-i2c <addr> [-attn none|low|high] [-pullups yes|no]\n\t\t[-speed 100|400]\nSPI Options:\n\t\t-spi <mode> [-attn none|low|high] [-pullups yes|no]\n\t\t[-ssb low|high] [-bitRate <kHz>] [-byteDelay <us>]\nPS2 Options:\n\t\t-ps2 [-turbo]\nUSB Options:\n\t\t-usb [-attn none|low|high]\n\nSMBUS Options:\n\t\t-smbus <addr> [-attn none|low|high] [-pullups yes|no]\n\t\t[-speed 100|400]\nHID over I2C Options:\n\t\t-hidi2c <addr> [-attn none|low|high] [-pullups yes|no]\n\t\t[-speed 100|400] [-insystem]\nHID over USB Options:\n\t\t-hidusb [-attn none|low|high]\n",
    "\nFunctions available (only specify one):\n  -rc <file>\t\tread device configuration and save into binary \"file\"\n  -wc <file>\t\twrite binary \"file\" to device configuration\n  -crc <file>\t\tcrc and verify the image \"file\"\n\t\t\t(bootloaders prior to V2)\n  -flash <file>\t\tflash device with image \"file\"\n  -lockdown <file>\tlockdown generic bootloader with image \"file\"\n\t\t\t(bootloaders V2 and after)\n  -info\t\t\tdisplays information about the device\n  -displayConfig <file>\twrite image \"file\" to device display configuration\n  -wconfig <file>\twrite integral config block \"file\" to device UI configuration\n  -querySID\t\tQuery the state of the IO pins selected based on the mask\n",
    "\nCommunication Protocol Options:\n  Specify either i2c, spi, ps2, hidi2c, or hidusb. The default is i2c.\n",
    "\nI2C Options:\n  -i2c <addr>\t\ti2c protocol using address \"addr\" (default is i2c,\n\t\t\taddress=0x2c)\n  -speed 100|400\tspeed \"100\", or \"400\" kHz (default is 100)\n  -pullups yes|no\tpullups to be used \"yes\" or \"no\" (default is yes)\n  -attn none|low|high\tattn level \"none\", \"low\", or \"high\"\n\t\t\t(default is none - polling communication)\n\n  Note: The \"attn\", \"pullup\", and \"i2c\" arguments can be specified twice to\n        provide protocol details for bootloader device\n",
    "\nSPI Options:\n  -spi 3|2|1|0\t\tspi mode \"3\", or \"2\", or \"1\", or \"0\"\n  -ssb low|high\t\tslave select active state level \"low\", or \"high\"\n\t\t\t(default is low)\n  -bitRate <rate>\tbit rate in kHz (range is 190-6000, default 500)\n  -byteDelay <time>\tdelay between byte in us (range 0-65536, default 100)\n  -pullups yes|no\tpullups to be used \"yes\" or \"no\" (default is yes)\n  -attn none|low|high\tattn level \"none\", \"low\", or \"high\"\n\t\t\t(default is none - polling communication)\n\n  Note: The \"attn\", \"pullup\", \"spi\" and \"ssb\" arguments can be specified twice\n        to provide protocol details for bootloader device\n",
    "\nPS/2 Options:\n  -turbo\t\tfast communication (default uses communications\n\t\t\tsafe for KBCs)\n",
    "\nHID over I2C Options:\n  -hidi2c <addr>\thidi2c protocol using address \"addr\"\n  -speed 100|400\tspeed \"100\", or \"400\" kHz (default is 100)\n  -pullups yes|no\tpullups to be used \"yes\" or \"no\" (default is yes)\n  -attn none|low|high\tattn level \"none\", \"low\", or \"high\"\n\t\t\t(default is none - polling communication)\n\n  Note: The \"attn\", \"pullup\", and \"hidi2c\" arguments can be specified twice to\n        provide protocol details for bootloader device\n",
    "\nHID over USB Options:\n  -attn none|low|high\tattn level \"none\", \"low\", or \"high\"\n\t\t\t(default is none - polling communication)\n\n  Note: The \"attn\" argument can be specified twice to\n        provide protocol details for bootloader device\n",
    "\nMultiple Hbxs Option:\n  -serialNumber <n>\tcommunicate with a particular Hbx when multiple Hbxs\n\t\t\tare connected\n",
    "\nPower Options:\n  -vdd <mv>\t\tvdd voltage level in mv (default 3300)\n  -vio <mv>\t\tvio voltage level in mv (default 3300, uses vdd if\n\t\t\t\"-vdd\" provided)\n  -vled <mv>\t\tvled voltage level in mv (default 3300, uses vdd if\n\t\t\t\"-vdd\" provided)\n  -vtx <mv>\t\tvled voltage level in mv (default 3300)\n  -keepOn\t\tleave the device powered on when on exit\n\t\t\t(default powers off)\n  -prePowerOnDelay\tTime delay after the initial power off.\n\t\t\t(default is 200 ms)\n  -postPowerOnDelay\tTime delay after the initial power on.\n\t\t\t(default is 500 ms)\n",
    "\nNTS/LTS Options:\n  -bsr <n>\t\tbus select register (default none)\n",
    "\nWrite Configuration \"-wc\" Option:\n  -calccrc\t\treplace configuration file CRC value with calculated\n\t\t\tCRC value\n",
    "\nErase Timeout Option:\n  -eraseTimeout <n>\tTimeout value in msec to Wait for attention\n\t\t\twhen doing Erase All\n  -earseDelay <n>\tDelay value in msec to Sleep after doing Erase All\n",
    "\nReset Timeout Option:\n  -resetAttnTimeout <n>\tTimeout value in msec to Wait for attention \n                        when doing Reset command (default is 1000 ms)\n  -resetDelay <n>\tDelay value in msec to delay \n                        after issuing reset command (default is 0 ms)\n",
    "\n-reportprogress-no\tSuppresses the Blk count reporting\n",
    "\nBLL Options:\n  -bllFlash <file>\tover the air (OTA) reflashing of the bootloader \n                        with image \"file\"\n  -otaAttnTimeout <n>\tTimeout value in msec to Wait for attention when \n                        Jump to new BL (default is 1000 ms)\n",
    "\nAuto Download Moraine Option:\n  -moraine \t\tAuto download moraine from internet\n",
    "\nOmit Lockdown Option:\n  -omitLockdown true|false\n\t\t\tOmit lockdown device during flashing\n                       \t(default depends on image file header settig)\n",
    "\nBulk Block Options:\n  -bulkBlock <n>\tImprove reflash and config writing performance\n\t\t\t(default is none)\n",
    "  -transaction <n>\tTransaction capability (default is none)\n",
    "\nNetwork Options:\n  -network <n>\t\tNetwork address (default is none)\n  -port    <n>\t\tNetwork port (default is 10001)\n  -lumeTarget android|windows\tLume connection (default is android)\n",
    "\nLocale Option:\n  -locale eng|chs|cht \tChange locale setting for multi language system\n\t\t\t(default is system language ID)\n",
    "\nSensor ID Options:\n  -pinMask    <n>\t16bit GPIO Pin mask (range is 0x0000-0xFFFF)\n  -pullupMask <n>\t16bit Pullup mask for sensor ID pins\n\t\t\t(range is 0x0000-0xFFFF)\n",
    "\nOther Options:\n  -exitAfterReset \tSkip checking device status after flashing process\n  -imageMoraineCheck true|false|<n>\n\t\t\tReflash the image only when the moraine is bigger/newer than <n> (default is 1524588)\n",
};

}  // namespace

// The engine's function table must be bound before this is called, because the version is asked
// through it. Nothing is returned, so a caller cannot tell whether the version line was printed.
void PrintUsage(FILE* err, const Engine& engine) {
    // fputs writes the text as it stands, so a percent sign in a piece needs no doubling. It adds
    // no newline either: each piece brings its own line ends and, where a new section starts, a
    // leading blank line. The "-transaction" piece has no leading newline and so continues the
    // bulk block section before it.
    for (const char* piece : kUsagePieces) std::fputs(piece, err);
    // Printed before the engine is asked for anything, so this line appears even when the version
    // cannot be read.
    std::fprintf(err, "\nThis version supports rev-%d of the RMI4 specification.\n", SUPPORT_REV);
    // The braces set every field to zero, so a field the engine does not fill prints as 0 and not
    // as a leftover value.
    VersionInfo version{};
    // Any code other than zero means there is no version to show. The help above is already
    // complete, so the function ends without a message.
    if (engine.call->GetVersionInfo(engine.object, &version) != 0) return;
    // Three 32-bit numbers of at most ten digits, two dots and the closing zero take 33 bytes, so
    // the text fits. snprintf would cut a longer one and never write past the end.
    char text[40];
    // The third number is shown only when it is not zero: 2, 5 and 3 give "2.5.3", while 2, 5 and
    // 0 give "2.5".
    if (version.Subminor != 0) {
        std::snprintf(text, sizeof text, "%u.%u.%u", version.Major, version.Minor, version.Subminor);
    } else {
        std::snprintf(text, sizeof text, "%u.%u", version.Major, version.Minor);
    }
    // The leading newline sets the line apart from the revision line above it.
    std::fprintf(err, "\nVersion: %s, built on %s, %s\n", text, kBuildDate, kBuildTime);
}

}  // namespace reflash
