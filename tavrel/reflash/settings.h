#pragma once

#include <cstdint>

#include "tavrel/config/settings.h"

class ReflashLibrary;

// The engine's protocol code for a connection: I2C with RMI 1, I2C with HID 8,
// SPI with RMI 2, USB with HID 9, anything else 0.
int32_t ReflashProtocolCode(const Pellumo::ConfigFile::ConnectionSettings& connection);

// Hands the engine the board's handle and the connection's protocol, supplies
// and bus settings. Every call's result becomes the library's last result; the
// first refusal ends it with false. A handle from the program's device library
// always goes with the in-system flag, so the engine drives that library and
// never another one with a handle that is not its own. SPI is not offered:
// false with 65.
bool ApplyReflashSettings(ReflashLibrary& library, const Pellumo::ConfigFile::ConnectionSettings& connection);

// The erase delay, then either exit-after-reset, or the reset delay with the
// back-finger mode off; false at the first refusal (the last result holds it).
bool ApplyReflashParameters(ReflashLibrary& library, const Pellumo::ConfigFile::ReflashSettings& reflash);
