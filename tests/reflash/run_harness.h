#pragma once

// Runs the console's run sequence over a fake engine and keeps what it wrote.
#include <functional>
#include <string>
#include <vector>

#include "reflash/fake_engine.h"
#include "reflash/run.h"

namespace reflash::test {

struct RunOutput {
    uint32_t code = 0;
    std::string out;
    std::string err;
};

inline RunOutput RunFake(FakeEngine& fake, const std::vector<std::string>& arguments,
                         std::function<void()> pause = {}, uint16_t makerVendorId = 0x1209) {
    CapturedStream out, err;
    Console console{out.file(), err.file(), std::move(pause)};
    RunOutput result;
    result.code = RunReflash(arguments, fake.Functions(), console, makerVendorId);
    result.out = out.Text();
    result.err = err.Text();
    return result;
}

// The option calls of a run ("int ...", "uint ...", "bool ...", "text ..."), in order.
inline std::vector<std::string> SettingCalls(const FakeEngine& fake) {
    std::vector<std::string> found;
    for (const auto& call : fake.calls) {
        if (call.rfind("int ", 0) == 0 || call.rfind("uint ", 0) == 0 || call.rfind("bool ", 0) == 0 ||
            call.rfind("text ", 0) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

}  // namespace reflash::test
