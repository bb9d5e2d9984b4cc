#pragma once

#include <cstdint>

// The module's register layout the transport and the flash steps both walk: the page
// select and bus select registers and the page description table, with the text a
// failed register read is traced with, and the touchpad back end's settle time.
namespace rovindel {

inline constexpr uint8_t kPageSelectRegister = 0xFF;
inline constexpr uint16_t kBusSelectRegister = 0xFE;

// Entries run downwards from the first to just above the lowest address.
inline constexpr uint16_t kPdtFirstEntry = 0xE9;
inline constexpr uint16_t kPdtEntrySize = 6;
inline constexpr uint16_t kPdtLowest = 0x0A;

inline constexpr const char* kReadTrace = "Function : %s\nReadRegister\n\tRmiAdress:%d \n\tlength:%d\n";

// Target option 112 selects the touchpad back end; it needs this long to settle.
inline constexpr int kOptionTouchpadBackend = 112;
inline constexpr uint32_t kTouchpadSettleMs = 3000;

}  // namespace rovindel
