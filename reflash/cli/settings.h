#pragma once

#include <cstdint>
#include <cstdio>

#include "reflash/cli/parse_record.h"
#include "reflash/engine/functions.h"

namespace reflash {

// How passing the stored settings ended.
struct SettingsOutcome {
    enum Kind { kPassed, kRefused, kEngineError } kind = kPassed;
    uint32_t code = 0;  // kEngineError: the engine's code
};

// Passes the stored settings to the engine in their fixed order, each after its
// range check. A refused value prints its message on `err` (kRefused: the run
// ends with 1, without the usage text); an engine refusal is kEngineError.
SettingsOutcome ApplySettings(const ParseRecord& record, const Engine& engine, FILE* err);

}  // namespace reflash
