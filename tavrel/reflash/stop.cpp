#include "tavrel/reflash/stop.h"

bool FlashStepStop::Open() {
    std::lock_guard<std::mutex> hold(lock_);
    if (signal_ != 0) return false;
    open_ = true;
    return true;
}

int FlashStepStop::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    // A turn opens only while no stop came, so any stop kept was taken in it.
    const int taken = open_ ? signal_ : 0;
    open_ = false;
    return taken;
}

bool FlashStepStop::Take(int signal) {
    std::lock_guard<std::mutex> hold(lock_);
    if (signal_ == 0) signal_ = signal;
    if (open_) flag_ = 1;
    return open_;
}

int FlashStepStop::Signal() const {
    std::lock_guard<std::mutex> hold(lock_);
    return signal_;
}

FlashStepStop& ProgramFlashStop() {
    static FlashStepStop stop;
    return stop;
}
