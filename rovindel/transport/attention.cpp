/*
 * Turns line levels reported by the device library into a pair of events that another thread can
 * wait on. OnLine and Clear move the two in opposite directions, leaving one set and the other
 * reset, and the mode decides which level counts as asserted. In a mode other than 1 or 2, OnLine
 * stores the level and leaves the events alone.
 */
#include "rovindel/transport/attention.h"

namespace rovindel {

namespace {
constexpr uint32_t kTimeout = 206;  // EErrorTimeout
}  // namespace

AttentionState::AttentionState()
    : asserted_(std::make_shared<platform::Event>(platform::EventReset::kManual)),
      deasserted_(std::make_shared<platform::Event>(platform::EventReset::kManual)) {}

void AttentionState::OnLine(bool level) {
    level_.store(level ? 1 : 0);
    const int32_t mode = mode_.load();
    if (mode != 1 && mode != 2) return;
    const bool asserted = mode == 2 ? level : !level;
    if (asserted) {
        asserted_->Set();
        deasserted_->Reset();
    } else {
        asserted_->Reset();
        deasserted_->Set();
    }
}

bool AttentionState::IsAsserted() const {
    const int32_t mode = mode_.load();
    const uint8_t level = level_.load();
    return (mode == 2 && level != 0) || (mode == 1 && level == 0);
}

void AttentionState::Clear() {
    level_.store(mode_.load() == 2 ? 0 : 1);
    asserted_->Reset();
    deasserted_->Set();
}

uint32_t AttentionState::WaitAsserted(uint32_t ms) {
    return asserted_->Wait(ms) ? 0 : kTimeout;
}

uint32_t AttentionState::WaitDeasserted(uint32_t ms) {
    return deasserted_->Wait(ms) ? 0 : kTimeout;
}

// Both objects then hold the same events, while level and mode stay each object's own.
void AttentionState::ShareEventsWith(const AttentionState& other) {
    asserted_ = other.asserted_;
    deasserted_ = other.deasserted_;
}

}  // namespace rovindel
