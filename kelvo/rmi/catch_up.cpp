#include "kelvo/rmi/catch_up.h"

#include <algorithm>

#include "kelvo/hid/report.h"

namespace kelvo {
namespace {

// The most bytes a catch-up read asks for, and the fewest that still tell a
// pair's answers from other reports.
constexpr uint32_t kMostLength = 32;
constexpr uint32_t kFewestLength = 8;
constexpr size_t kDataAt = 2;

// Whether the bytes repeat with a period of `period`: then a report moved by a
// multiple of it looks like itself, and a copy of it, or two reads that far
// apart, could pass for a pair.
bool Repeats(std::span<const uint8_t> data, uint32_t period) {
    for (size_t i = 0; i + period < data.size(); ++i) {
        if (data[i] != data[i + period]) return false;
    }
    return true;
}

}  // namespace

void OwedReplies::Owe(uint16_t address, uint32_t count, uint32_t perReport, Clock::time_point sent) {
    if (count == 0 || perReport == 0) return;
    for (uint32_t at = 0; at < count && starts_.size() < kMostStarts; at += perReport) {
        starts_.push_back({static_cast<uint16_t>(address + at), sent});
    }
}

uint32_t OwedReplies::FreeShift(uint32_t most, Clock::time_point now) {
    std::erase_if(starts_, [&](const Start& start) { return now - start.sent > kForgetAfter; });
    if (starts_.size() >= kMostStarts) return 0;
    std::vector<bool> taken(most + 1, false);
    for (size_t earlier = 0; earlier < starts_.size(); ++earlier) {
        for (size_t later = earlier + 1; later < starts_.size(); ++later) {
            const uint16_t apart = static_cast<uint16_t>(starts_[later].address - starts_[earlier].address);
            if (apart >= 1 && apart <= most) taken[apart] = true;
        }
    }
    for (uint32_t shift = 1; shift <= most; ++shift) {
        if (!taken[shift]) return shift;
    }
    return 0;
}

uint32_t MostCatchUpShift(uint32_t length) {
    return length / 4;
}

std::optional<CatchUpPair> PlanCatchUp(uint32_t perReport, uint16_t end, uint32_t shift) {
    const uint32_t length = std::min(perReport, kMostLength);
    if (length < kFewestLength || shift == 0 || shift > MostCatchUpShift(length) || end < length) {
        return std::nullopt;
    }
    return CatchUpPair{static_cast<uint16_t>(end - length), length, shift};
}

bool MayAnswer(std::span<const uint8_t> report, uint32_t inputLength, uint32_t count, bool countByteTrusted) {
    if (report.size() != inputLength || report.size() < kDataAt + count || report[0] != kReadDataReportId) {
        return false;
    }
    return !countByteTrusted || report[1] == 0 || report[1] == count;
}

bool AnswersPair(std::span<const uint8_t> first, std::span<const uint8_t> second, const CatchUpPair& pair,
                 uint32_t inputLength, bool countByteTrusted) {
    if (!MayAnswer(first, inputLength, pair.length, countByteTrusted) ||
        !MayAnswer(second, inputLength, pair.SecondLength(), countByteTrusted)) {
        return false;
    }
    const std::span<const uint8_t> seen = first.subspan(kDataAt, pair.length);
    for (uint32_t period = 1; period <= pair.length / 2; ++period) {
        if (Repeats(seen, period)) return false;
    }
    return std::equal(seen.begin() + pair.shift, seen.end(), second.begin() + kDataAt);
}

}  // namespace kelvo
