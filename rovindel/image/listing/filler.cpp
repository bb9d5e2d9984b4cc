/*
 * Steps one shared atomic state by a linear congruential rule and returns its upper bits; the
 * compare-and-swap loop gives concurrent callers separate steps.
 */
#include "rovindel/image/listing/filler.h"

#include <atomic>

namespace rovindel {

namespace {

std::atomic<uint32_t> state{1};

uint32_t Step(uint32_t value) {
    return value * 214013u + 2531011u;
}

}  // namespace

uint32_t NextFillerNumber() {
    uint32_t current = state.load();
    while (!state.compare_exchange_weak(current, Step(current))) {
    }
    return (Step(current) >> 16) & 0x7FFF;
}

void SeedFillerNumbers(uint32_t seed) {
    state.store(seed);
}

}  // namespace rovindel
