#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "support/timing.h"
#include "support/vbench_process.h"

namespace orvane::test {

// Makes `read`, a call with a short time-out made while a bench fault is armed
// "once" ("once silent", or any other), until the bench has taken the fault on a
// line of ours. The bridge library sends nothing for a call whose time-out a
// loaded host used up before its line could go out (it owes nothing then): the
// fault would fall on a later line, a read the test expects to be answered. Each
// read that sent nothing costs one wait for the bench. Use as
// ASSERT_NO_FATAL_FAILURE(ReadUntilSilenced(...)): it fails when no read's line
// took the fault in `tries` reads, and stops at a read whose own check failed
// fatally.
template <typename Read>
void ReadUntilSilenced(VbenchProcess& bench, Read read, int tries = 10) {
    const uint64_t faultsBefore = bench.Counters()["faults"];
    for (int i = 0; i < tries; ++i) {
        read();
        if (::testing::Test::HasFatalFailure()) return;
        if (WaitUntil([&] { return bench.Counters()["faults"] > faultsBefore; })) return;
    }
    FAIL() << "no read's line reached the bench in " << tries << " reads";
}

}  // namespace orvane::test
