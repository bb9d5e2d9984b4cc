/*
 * Runs one program through ProcessRunner and copies its outcome into the call's public fields,
 * which callers read after Run.
 */
#include "quorin/launch/process_call.h"

#include "quorin/commonlib/utility/process_runner.h"

int32_t UsableTimeoutSeconds(int32_t configured) {
    return configured > 0 ? configured : ProcessCall::kDefaultTimeoutSeconds;
}

uint32_t ProcessCall::Run() {
    // The program comes first, as argument zero.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), argumentList_.begin(), argumentList_.end());
    commonlib::utility::ProcessRunner runner(std::move(argv));
    // Widened before multiplying, so large second counts fit; 120 becomes 120000 ms.
    runner.run(static_cast<uint64_t>(UsableTimeoutSeconds(timeout)) * 1000);
    lastError = runner.lastError();
    exitCode = runner.exitCode();
    timedOut = runner.timedOut();
    return exitCode;
}
