#include "tplxapi/capture/protocol/answer_window.h"

#include <cstddef>

bool TakenAsAnswer(std::span<const uint8_t> window, std::span<const uint8_t> after, const AnswerFraming& framing) {
    const size_t size = window.size();
    if (size == 0) return false;
    if (window[0] == framing.indicator) return false;
    if (!after.empty() && !framing.StartsPacket(after[0])) return false;
    for (size_t i = 0; i < size; ++i) {
        if (window[i] != framing.indicator) continue;
        // The packet after this indicator: size - 1 - i bytes of the window, i + 1 after it.
        if (after.size() < i + 1) continue;  // not whole yet
        uint8_t check = 0;
        for (size_t j = i + 1; j < size; ++j) check ^= window[j];
        for (size_t j = 0; j <= i; ++j) check ^= after[j];
        if (check != 0) continue;
        if (after.size() == i + 1 || framing.StartsPacket(after[i + 1])) return false;
    }
    return true;
}
