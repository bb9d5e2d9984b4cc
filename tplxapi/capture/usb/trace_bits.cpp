/*
 * Keeps the process-wide port trace mask in one atomic, read and replaced without locking.
 */
#include "tplxapi/capture/usb/trace_bits.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_portTraceBits{0};
}

uint32_t PortTraceBits() {
    return g_portTraceBits.load(std::memory_order_relaxed);
}

void SetPortTraceBits(uint32_t bits) {
    g_portTraceBits.store(bits, std::memory_order_relaxed);
}

