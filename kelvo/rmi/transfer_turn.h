#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

// The turns of one device's transfers. Calls take turns in the order they came,
// each waiting at most until its own deadline, so a call on a silent module
// never makes the next one wait its whole time-out on top of its own.
namespace kelvo {

// The end of one call's time, counted from the call's start; none for the
// time-out that never expires.
class CallDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    // 0xFFFFFFFF: no limit.
    explicit CallDeadline(uint32_t timeoutMs);
    static CallDeadline None() { return CallDeadline(0xFFFFFFFFu); }

    bool Limited() const { return end_.has_value(); }
    const std::optional<Clock::time_point>& End() const { return end_; }
    bool Passed() const;
    // Milliseconds left, rounded up (0 once passed; 0xFFFFFFFF without a limit).
    uint32_t RemainingMs() const;

  private:
    std::optional<Clock::time_point> end_;
};

class TransferTurn {
  public:
    enum class Wait { kEntered, kTimedOut, kEnded };

    // Waits for the turn until the deadline. kEnded once EndAll was called, or
    // once `cancelled` (when given) is set and Wake called: one waiter gives up,
    // the others go on (a turn shared by several device objects).
    Wait Enter(const CallDeadline& deadline, const std::atomic<bool>* cancelled = nullptr);
    // Wakes every waiter to look at its cancel flag.
    void Wake();
    // Takes the turn before every waiting call as soon as the holder leaves
    // (opening and closing the device), also after EndAll; kTimedOut when the
    // holder did not leave by the deadline. With `late`, a holder still there
    // at the deadline is told by `late` (run once, outside the turn's lock) and
    // waited for without limit: `late` must make it leave promptly.
    Wait EnterFirst(const CallDeadline& deadline, const std::function<void()>& late = nullptr);
    void Leave();
    // Ends every wait for the turn now and refuses later ones: the device is
    // going away. The holder is not interrupted here.
    void EndAll();
    bool Ended() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint64_t> waiting_;  // tickets, oldest first
    uint64_t nextTicket_ = 0;
    int firstWaiting_ = 0;
    bool busy_ = false;
    bool ended_ = false;
};

// Holds a turn for its scope.
class HeldTurn {
  public:
    HeldTurn(TransferTurn& turn, const CallDeadline& deadline, const std::atomic<bool>* cancelled = nullptr)
        : turn_(turn), wait_(turn.Enter(deadline, cancelled)) {}
    // Before every waiting call (see EnterFirst).
    struct First {};
    HeldTurn(TransferTurn& turn, const CallDeadline& deadline, First,
             const std::function<void()>& late = nullptr)
        : turn_(turn), wait_(turn.EnterFirst(deadline, late)) {}
    ~HeldTurn() {
        if (wait_ == TransferTurn::Wait::kEntered) turn_.Leave();
    }
    HeldTurn(const HeldTurn&) = delete;
    HeldTurn& operator=(const HeldTurn&) = delete;

    TransferTurn::Wait Result() const { return wait_; }

  private:
    TransferTurn& turn_;
    const TransferTurn::Wait wait_;
};

}  // namespace kelvo
