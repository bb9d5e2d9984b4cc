#pragma once

#include <cstdint>

#include "rovindel/errors/error_context.h"

// Nothing leaves a slot of the reflash object as an exception: an engine error
// already recorded becomes the result; anything else is recorded as 65 naming
// the slot's method.
namespace rovindel {

template <typename Body>
uint32_t RunInErrorWall(ErrorContext* errors, const char* method, Body&& body) noexcept {
    try {
        return body();
    } catch (ERovindelError code) {
        return code;
    } catch (...) {
        try {
            RecordError(errors, ROVINDEL_ERR_GENERIC, 1, nullptr);
            WriteErrorText(errors, ROVINDEL_ERR_GENERIC, "Unknown Reflash exception while doing %s\n", method);
        } catch (...) {
        }
        return ROVINDEL_ERR_GENERIC;
    }
}

}  // namespace rovindel
