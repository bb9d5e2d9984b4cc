/*
 * Lists the functions on a module's page 0 and then prints F01's identity and status, using a read
 * function and a failure handler supplied by the caller. The table scan comes first because it
 * yields the F01 addresses that the later reads need.
 */
#include "demo_common.h"

namespace demo {

namespace {

constexpr uint16_t kPdtTop = 0x00E9;  // first entry of page 0's table; further entries lie below it
constexpr uint16_t kPdtEntrySize = 6;

}  // namespace

// An exit status keeps only eight bits on POSIX systems, where 256 would turn into 0 and look like
// success.
int ExitStatus(EError code) {
    return code <= 255 ? static_cast<int>(code) : 255;
}

int PrintPdtAndF01(decltype(&Tplx_ReadRegister8Data) read, TplxHandle h, uint16_t busAddress,
                   const std::function<int(const char* what, EError code)>& fail) {
    // Page 0's Page Description Table, until an empty entry.
    uint16_t f01Query = 0, f01Data = 0;
    bool haveF01 = false;
    std::printf("Page Description Table, page 0:\n");
    // Steps down from 0xE9 (233) by 6. The last possible entry is at 11; the next value, 5, ends
    // the loop before the unsigned address could wrap.
    for (uint16_t entry = kPdtTop; entry >= kPdtEntrySize; entry -= kPdtEntrySize) {
        uint8_t bytes[kPdtEntrySize] = {};
        uint32_t count = 0;
        const EError rc = read(h, 0, busAddress, entry, bytes, kPdtEntrySize, &count, kTimeoutMs);
        if (rc != ESuccess) return fail("Tplx_ReadRegister8Data (PDT)", rc);
        // query, command, control and data bases, interrupt count and version, function number
        const uint8_t function = bytes[5];
        if (function == 0) break;
        // Byte 4 is split by bits: 0x24 prints as 4 interrupts and version 1.
        std::printf(
            "  F%02X  query 0x%02X  command 0x%02X  control 0x%02X  data 0x%02X  interrupts %u  version %u\n",
            function, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4] & 0x07u, (bytes[4] >> 5) & 0x03u);
        // The scan goes on after F01, so the listing still shows the entries below it.
        if (function == 0x01) {
            haveF01 = true;
            f01Query = bytes[0];
            f01Data = bytes[3];
        }
    }
    if (!haveF01) {
        std::printf("The module has no F01\n");
        return 1;
    }

    uint8_t query[21] = {};
    uint32_t count = 0;
    EError rc = read(h, 0, busAddress, f01Query, query, sizeof query, &count, kTimeoutMs);
    if (rc != ESuccess) return fail("Tplx_ReadRegister8Data (F01 query)", rc);
    // The precision of 10 stops printing at the end of the 21-byte array (11 + 10), so the id
    // needs no terminating zero.
    std::printf("F01 manufacturer id %u, product id \"%.10s\"\n", query[0],
                reinterpret_cast<char*>(query + 11));

    uint8_t status[2] = {};
    rc = read(h, 0, busAddress, f01Data, status, sizeof status, &count, kTimeoutMs);
    if (rc != ESuccess) return fail("Tplx_ReadRegister8Data (F01 data)", rc);
    std::printf("F01 device status 0x%02X, interrupt status 0x%02X\n", status[0], status[1]);
    return 0;
}

}  // namespace demo
