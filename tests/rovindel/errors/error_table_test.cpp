/*
 * Pins the texts of two lookups, one for the engine's own result codes and one for the results of
 * the device library, against lists written out by hand. Both tests turn their list into a map and
 * then walk a range of codes wider than the list, so a missing, changed or surplus text is
 * noticed. Engine codes must match the list exactly in both directions. Device-library results are
 * held to it only where they are listed; others that a library can return just need some text of
 * their own.
 */
#include "rovindel/errors/error_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace rovindel {
namespace error_table_test {

// One expected pair, used for both lists. The text is compared to the last character, including
// the trailing newline, which a few rows do not have (16 and 18 among the engine codes, 206 among
// the library results). Such rows must stay as they are unless the table changes with them.
struct Row {
    uint32_t code;
    const char* text;
};

// Every result code with a text, as users see it.
const Row kExpectedErrorTexts[] = {
    {0, "Success\n"},
    {1, "Undefined physical protocol\n"},
    {2, "Invalid Point value\n"},
    {3, "Invalid parameter value\n"},
    {4, "Reflash object is uninitialized\n"},
    {5, "Unable to create Rovindel object\n"},
    {6, "Destory reflash object fail\n"},
    {7, "Option is unsupported\n"},
    {8, "Target is not configured\n"},
    {9, "Uninitialize Reflash fail\n"},
    {10, "Timeout waiting for \"idle\" after writing bootloader ID\n"},
    {14, "Reset in bootloader mode\n"},
    {15, "Device is unlocked\n"},
    {16, "Bootloader lockdown command supported in V2 and newer version"},
    {17, "Bootloader lockdown command may not be supported in the version of the bootloader, cannot determine bootloader version\n"},
    {18, "Bootloader CRC command not supported in V2 and new version"},
    {19, "Device is not locked and image file does not contain lockdown data\n"},
    {20, "Device is not locked but the image file does not match the device\n"},
    {21, "Image file does not contain an image for -bsr value\n"},
    {22, "Version 0 image files not support by this version of Rovindel which supports Rev-%d of the RMI4 spec.\n"},
    {23, "Version 2 image file error reading UI protocol configuration\n"},
    {24, "Version 2 image file error reading bootloader protocol configuration\n"},
    {25, "Version 3 image file error reading bootloader protocol configuration\n"},
    {26, "Version 3 image file error reading UI protocol configuration\n"},
    {27, "ROVINDEL_ERR_READ_FLASH_BLOCK_DATA_STATUS\n"},
    {28, "Unrecognized protocol descriptor\n"},
    {29, "Invalid SPI mode value\n"},
    {30, "Unable to open file %s\n"},
    {31, "Firmware image does not contain header\n"},
    {32, "Firmware image checksum verification failed, saw 0x%08x, calculated 0x%08x\n"},
    {33, "Firmware image size is %d, expected %d\n"},
    {34, "Configuration size (%ld bytes) does not match device (%ld bytes)\n"},
    {35, "\"-wc\" (write configuration) cannot be used on an unlocked device, first lock the device using a \"-flash\" command\n"},
    {36, "Image file validation failed on MCU %d\n"},
    {37, "Unable to initialize the Tplx Controller (i.e Hbx03).\n"},
    {38, "The TplxApi.dll library was not found.\n"},
    {39, "Unable to load \"Tplx_PowerOff\" function. Do you have the expected version of the TplxApi.dll?\n"},
    {40, "Unable to load \"Tplx_PowerOnVoltage\" function. Do you have the expected version of the TplxApi.dll?\n"},
    {41, "Unable to load \"Tplx_Initialize\" function. Do you have the expected version of the TplxApi.dll?\n"},
    {42, "Unable to load \"Tplx_CreateBySerialNumber\" function. Do you have the expected version of the TplxApi.dll?\n"},
    {43, "Unable to load \"Tplx_ReadRegister8DataAddressMode\" function\n"},
    {44, "Unable to load \"Tplx_WriteRegister8DataAddressMode\" function\n"},
    {45, "Unable to load \"Tplx_ConfigI2CReg\" function\n"},
    {46, "Unable to load \"Tplx_SetLineCallback\" function\n"},
    {47, "Unable to load \"Tplx_ConfigSpiRmi\" function\n"},
    {48, "Unable to load \"Tplx_ConfigPs2\" function\n"},
    {49, "Unable to load \"Tplx_ConfigRmiOverPs2\" function\n"},
    {50, "Unable to load \"Tplx_Packet_Tx\" function\n"},
    {51, "Unable to load \"Tplx_Packet_SetRxCallbackCdecl\" function\n"},
    {52, "Timeout waiting for PS/2 reset ACK\n"},
    {53, "Bootloader F01 page description table not found.\n"},
    {54, "Bootloader F34 page description table not found.\n"},
    {55, "Timed out waiting for %s command (%d) to complete\n"},
    {56, "The %s command (%d) did not succeed - device is not in \"idle\" state\n"},
    {57, "The %s command (%d) did not succeed - flash status reports %s (error %d)\n"},
    {58, "Unable to allocate memory for configuration\n"},
    {59, "Invalid -bsr value for %s\n"},
    {60, "Timeout waiting for reset command or power-on response\n"},
    {61, "Error: Cannot connect to the device\n"},
    {62, "Timeout waiting for attention in pollong mode\n"},
    {63, "Timeout waiting for attention\n"},
    {64, "Device is not connected\n"},
    {65, "Reflash generic fail\n"},
    {66, "Tplx Error - "},
    {67, "WIN API Fail\n"},
    {68, "No Tplx transaction\n"},
    {69, "Exception when initialize CB\n"},
    {70, "Unable to write config to file\n"},
    {71, "Unable to get value\n"},
    {72, "Unable to get value before read Module information\n"},
    {73, "Config target fail\n"},
    {74, "Device is unlock, but imagefile without lockdown data\n"},
    {75, "Download Moraine fail\n"},
    {76, "Communication fail, read page select regist is not at page 0 (0x%X) after config\n"},
    {77, "Unable to load Tplx function\n"},
    {78, "Device is not unlocked, may be locked previously\n"},
    {79, "Unable to load \"Tplx_ConfigNative\" function\n"},
    {80, "Unable to load \"Tplx_ConfigRmiOverSMBus\" function\n"},
    {81, "Unable to load \"Tplx_ConfigHidOverI2C\" function\n"},
    {82, "Unable to load \"Tplx_ConfigHidOverUsb\" function\n"},
    {83, "Firmware is unsupported\n"},
    {84, "Unable to load \"Tplx_PowerOnEx\" function\n"},
    {85, "Unable to load \"Tplx_Gpioxxx\" function\n"},
    {86, "Hbx is unsupported\n"},
    {87, "Unable to get Moraine from image file\n"},
    {88, "The image file (Moraine) is out of date\n"},
    {92, "Unable to find enough size in bootloader configuration area even after erasing it\n"},
    {94, "Stopped before the module entered its bootloader: its flash was not changed\n"},
    {95, "Stopped between blocks: the module stays in its bootloader\n"},
};

// Every device-library result with a text.
const Row kExpectedTplxTexts[] = {
    {1, "Cannot establish connection over USB with the controller\n"},
    {2, "Memory allocation failed\n"},
    {3, "Read from the USB bulk endpoint failed\n"},
    {4, "Write on the USB bulk endpoint failed\n"},
    {5, "An I/O operation on the control endpoint failed\n"},
    {6, "Waiting for response to a command timed out\n"},
    {7, "Trying to write a command to the usb pipe timed out\n"},
    {8, "The controller return returned err_msg=\"..\" in reply to a Tplx cmd\n"},
    {9, "The response to a command is not an expected one (parsing error, not right response, etc).\n"},
    {10, "The controller returned an <error err.../> response\n"},
    {11, "The Tamarind parser couldn't be created\n"},
    {12, "The user is trying to send a NULL data to the sensor\n"},
    {13, "The controller replied with and xml command with no elements inside (eg: <reg> </reg>\n"},
    {14, "The controller didn't reply to all our requests\n"},
    {15, "EErrorWriteFailedDueToSixtyRegistersBug\n"},
    {16, "EInterruptEndpointConnectFailed\n"},
    {17, "EInterruptEndpointDisconnectFailed\n"},
    {18, "EInterruptEndpointReadFailed\n"},
    {19, "EInterruptEndpointNotConnected\n"},
    {20, "EErrorUsbFailure\n"},
    {21, "EErrorAddressNotDefined\n"},
    {22, "EErrorInvalidERmiAddressValue\n"},
    {23, "EErrorInvalidEPullupsValue\n"},
    {24, "EErrorInvalidESlaveSelectValue\n"},
    {25, "EErrorDriver\n"},
    {200, "EErrorControllerFailure\n"},
    {201, "EErrorNotImplemented\n"},
    {202, "EErrorBufferFullTargetToController\n"},
    {203, "EErrorBufferFullControllerToTarget\n"},
    {204, "EErrorBufferFullControllerToHost\n"},
    {205, "EErrorBufferFullHostToController\n"},
    {206, "EErrorTimeout"},
    {207, "EErrorMemoryAllocation\n"},
    {208, "EErrorPollingNotConfigured\n"},
    {209, "EErrorTargetNotConfigured\n"},
    {210, "EErrorBufferError\n"},
    {211, "EErrorProgramFlashReadError\n"},
    {212, "EErrorProgramFlashWriteError\n"},
    {213, "EErrorCalibrateFlashReadError\n"},
    {214, "EErrorCalibrateFlashWriteError\n"},
    {215, "EErrorS19DRRecordFormattingError\n"},
    {216, "EErrorS19EOFRecordFormattingError\n"},
    {500, "EErrorStartSequenceNotDetected\n"},
    {501, "EErrorStopSequenceNotDetected\n"},
    {502, "EErrorParityError\n"},
    {503, "EErrorResendReceived\n"},
    {504, "EErrorAckNotDetected\n"},
    {505, "EErrorPhysicalAddressFailure\n"},
    {506, "EErrorBusContention\n"},
    {507, "EErrorBusError\n"},
    {508, "EErrorPhysicalAddressNotSet\n"},
    {509, "EErrorAttentionLeftAsserted\n"},
    {510, "EErrorCheckSumError\n"},
};

// A new engine code needs a row in kExpectedErrorTexts as well as in the table, or this test fails
// on the nullptr check. Removing a row from the table alone fails too, on the check for a missing
// text.
TEST(ErrorTable, EveryCodeHasItsTextAndNoOtherCodeHasOne) {
    std::map<uint32_t, std::string> expected;
    // Assignment by key means that a code listed twice would silently keep its later text, so each
    // code should have a single row.
    for (const Row& row : kExpectedErrorTexts) expected[row.code] = row.text;
    // The upper end lies well above 95, the highest listed code, so rows added behind the list are
    // noticed as well as rows in its gaps, such as 11 to 13, 89 to 91 and 93.
    for (uint32_t code = 0; code <= 200; ++code) {
        // The two lookups differ on an unknown code: ErrorTableText returns nullptr, while
        // LookupErrorText makes up a sentence with the number in it.
        const char* text = ErrorTableText(code);
        auto it = expected.find(code);
        if (it == expected.end()) {
            EXPECT_EQ(text, nullptr) << code;
            // For code 12 this is "Can not find mapping error code (12) in Map\n", the same text
            // RecordError stores when it is given no format.
            EXPECT_EQ(LookupErrorText(code), "Can not find mapping error code (" + std::to_string(code) + ") in Map\n");
        } else {
            // Ends the test at the first code without a text. The streamed code tells which of the
            // 201 rounds failed.
            ASSERT_NE(text, nullptr) << code;
            // Compares characters, not pointers. Placeholders such as %s and %d are part of the
            // expected text, because the lookup does not format.
            EXPECT_STREQ(text, it->second.c_str()) << code;
            EXPECT_EQ(LookupErrorText(code), it->second) << code;
        }
    }
}

// Every EError value a device library can return, by range.
bool IsDeviceLibraryResult(uint32_t code) {
    // Both ends of a pair belong to the range, so {419, 419} stands for one value, with 418 and
    // 420 outside. All rows of kExpectedTplxTexts fall inside these ranges, and 0 is in none of
    // them. A result added to the library has to be added here too, otherwise the test expects the
    // unknown text for it.
    const uint32_t ranges[][2] = {{1, 75},    {200, 221}, {300, 313}, {400, 408}, {410, 417}, {419, 419},
                                  {500, 517}, {550, 553}, {600, 616}, {700, 711}, {1000, 1009}};
    // The ranges do not overlap, so their order does not matter. For 409 the loop runs through all
    // of them without a hit, as it lies between {400, 408} and {410, 417}.
    for (const auto& range : ranges) {
        if (code >= range[0] && code <= range[1]) return true;
    }
    return false;
}

// The listed rows keep their texts; every other result a library can return
// has one too (a module not back after its reset is 55), and only a value that
// is no result gives the unknown text.
TEST(ErrorTable, DeviceLibraryResultTexts) {
    std::map<uint32_t, std::string> expected;
    for (const Row& row : kExpectedTplxTexts) expected[row.code] = row.text;
    // The same text has to come back for every value that is no result, so it serves both as the
    // expected answer there and as the forbidden one for real results.
    const std::string unknown = "[Tplx] unknown error code\n";
    // Starts at 0, which is no error and must give the unknown text, and goes past 1009, the end
    // of the last range, so that the values behind it are covered too.
    for (uint32_t result = 0; result <= 1100; ++result) {
        // Adds the current result to every failure message of this round, since the checks below
        // do not print it themselves.
        SCOPED_TRACE(result);
        // Copied into a string so that the comparisons below work on the characters.
        const std::string text = TplxErrorText(result);
        // The list has to be asked before the ranges. Result 25 is in both and must match its row
        // exactly, while 26 is only in the range {1, 75} and falls through to the looser check.
        // Asked the other way round, the ranges would hide a wrong text in any listed row.
        if (auto it = expected.find(result); it != expected.end()) {
            EXPECT_EQ(text, it->second);
        } else if (IsDeviceLibraryResult(result)) {
            EXPECT_NE(text, unknown);
            // Required only of results without a row; the listed 206 has no newline and is
            // compared exactly above.
            EXPECT_EQ(text.back(), '\n');
        } else {
            // Reached by the gaps between the ranges, for example 76 to 199 and 222 to 299. A text
            // given to a value there fails until the ranges include it.
            EXPECT_EQ(text, unknown);
        }
    }
    // In the loop, result 55 only had to differ from the unknown text; here its full wording is
    // fixed.
    EXPECT_STREQ(TplxErrorText(55), "EErrorHostNotFound: the device or host was not found\n");
    // The largest 32-bit value lies far beyond the loop and must still get the unknown text, so
    // the lookup cannot simply use the result as an index.
    EXPECT_STREQ(TplxErrorText(0xFFFFFFFFu), unknown.c_str());
}

}  // namespace
}  // namespace rovindel
