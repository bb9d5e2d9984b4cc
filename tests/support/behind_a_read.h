#pragma once

// Calls made while another thread's read waits on a silent bridge: the read
// starts on a thread of its own and is inside once the bridge has counted its
// line; the calls then run on another thread, so that a call stuck behind the
// read ends when the read is ended (by destroying the handle) instead of
// hanging the test.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "support/timing.h"
#include "support/vbench_process.h"

namespace orvane::test {

struct BehindARead {
    bool readSent = false;  // the read's line reached the bridge before the calls began
    bool callsEnded = false;  // the calls ended within the limit, before `destroy`
};

// Runs `read`, then `calls` behind it; waits for the calls at most `limit`, then
// runs `destroy` (which must end the read) and joins both threads.
inline BehindARead RunBehindARead(VbenchProcess& bench, const std::function<void()>& read,
                                  const std::function<void()>& calls, std::chrono::milliseconds limit,
                                  const std::function<void()>& destroy) {
    BehindARead run;
    const uint64_t linesBefore = bench.Counters()["lines"];
    std::thread reader(read);
    run.readSent = WaitUntil([&] { return bench.Counters()["lines"] > linesBefore; });
    std::atomic<bool> finished{false};
    std::thread caller([&] {
        calls();
        finished = true;
    });
    run.callsEnded = WaitUntil([&] { return finished.load(); }, limit);
    destroy();
    reader.join();
    caller.join();
    return run;
}

}  // namespace orvane::test
