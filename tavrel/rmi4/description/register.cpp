/*
 * Keeps the chain of replicated instances consistent: next_ owns forward and previous_ only points
 * back, so both links must change together.
 */
#include "tavrel/rmi4/description/register.h"

#include <cstdio>

namespace RMI4::Discovery::Description {

// Sixteen bytes hold the longest int, eleven characters with its sign, and the terminator.
std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

ReplicatedRegister::~ReplicatedRegister() {
    // True when an instance is deleted directly while the one before still owns it. release()
    // gives up that ownership without deleting, or this object would be destroyed twice.
    if (previous_ != nullptr && previous_->next_.get() == this) {
        (void)previous_->next_.release();
        previous_ = nullptr;
    }
    DeleteNext();
}

ReplicatedRegister& ReplicatedRegister::Append(std::unique_ptr<ReplicatedRegister> instance) {
    instance->previous_ = this;
    next_ = std::move(instance);
    return *next_;
}

void ReplicatedRegister::DeleteNext() {
    // One at a time from the front, so a long chain never recurses.
    std::unique_ptr<ReplicatedRegister> doomed = ReleaseNext();
    while (doomed) {
        std::unique_ptr<ReplicatedRegister> after = doomed->ReleaseNext();
        doomed.reset();
        doomed = std::move(after);
    }
}

std::unique_ptr<ReplicatedRegister> ReplicatedRegister::DetachFromPrevious() {
    if (previous_ == nullptr) return nullptr;
    // The pointer returned owns this very object, so dropping it destroys the instance the call
    // was made on.
    return previous_->ReleaseNext();
}

std::unique_ptr<ReplicatedRegister> ReplicatedRegister::ReleaseNext() {
    std::unique_ptr<ReplicatedRegister> next = std::move(next_);
    if (next) next->previous_ = nullptr;
    return next;
}

}  // namespace RMI4::Discovery::Description
