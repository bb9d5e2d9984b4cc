#pragma once

#include <cstdint>
#include <string>

#include "tplxapi/stream_interface.h"

// Looks up the driver of a bridge by its device interface class and serial
// number. False when nothing is found; the outputs are then left as they are.
bool LookUpStreamDriver(const TplxGuid& interfaceGuid, const char* serialNumber, std::string* description,
                        uint32_t version[4]);
