#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench.h"

namespace vbench {

// An optional "B:T" selector (bridge index, target) as the first argument.
// "hid:N" selects the module behind HID device N instead.
struct Selector {
    size_t bridge = 0;
    std::optional<uint16_t> target;
    std::optional<size_t> hid;
};

// Takes the selector off the front of `args` when there is one; false with `error` set for a bad one.
bool TakeSelector(Bench& bench, std::vector<std::string_view>* args, Selector* out, std::string* error);

// Runs `action` on the selected module: "ok", or the error reply.
std::string OnModule(Bench& bench, const Selector& selector, const std::function<void(Rmi4Module&)>& action);

}  // namespace vbench
