#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "reflash/console.h"
#include "reflash/engine/functions.h"

namespace reflash {

struct WconfigResult {
    enum Kind { kDone, kEngineError } kind = kDone;
    uint32_t code = 0;  // kDone: 0 written, 30 the file cannot be read
};

// "-Wconfig": shows the file's bytes and writes them to the device's UI
// configuration. A file that cannot be read is a failure (30) after the
// message and the pause. `beforeWrite` runs once the file is read, before the
// engine reaches the device.
WconfigResult WriteConfigurationFile(const std::string& path, const Engine& engine, const Console& console,
                                     const std::function<void()>& beforeWrite);

}  // namespace reflash
