#pragma once

#include <cstdint>

// Linux key codes as the Windows codes capture files carry: virtual-key codes (0
// for keys without one), and set-1 scan codes (equal to the Linux code for the
// base block; extended keys carry 0xE0 in the high byte).
uint32_t VirtualKeyFromLinux(uint16_t code);
uint32_t ScanCodeFromLinux(uint16_t code);
