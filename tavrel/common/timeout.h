#pragma once

#include <cstdint>

// Elapsed time on the monotonic high-resolution clock, and a precise wait.
namespace Common {

class ITimeout {
  public:
    virtual ~ITimeout() = default;
    // Takes over the other's start; ignored for a timeout of another kind.
    virtual void CopyFrom(const ITimeout& other) = 0;
    virtual void Restart() = 0;
    virtual bool IsExpired(double seconds) const = 0;
    virtual double Elapsed() const = 0;
    // Gives up the rest of the time slice.
    virtual void Yield() const = 0;
};

// Starts counting when made. Never scaled: time-outs keep their real length.
class WinTimeout : public ITimeout {
  public:
    WinTimeout();
    void CopyFrom(const ITimeout& other) override;
    void Restart() override;
    bool IsExpired(double seconds) const override;
    double Elapsed() const override;
    void Yield() const override;

  private:
    int64_t start_ = 0;
};

// Waits the given seconds; 0, a negative time or NaN returns at once. A fixed
// wait written for real hardware, so ORVANE_SLEEP_SCALE shortens it on the
// virtual bench as it does the platform's Sleep. Sleeps until shortly before
// the end and spins the rest, which keeps the end precise without holding a
// core for the whole wait.
void Wait(double seconds);

// The same wait without scaling.
void WaitUnscaled(double seconds);

}  // namespace Common
