#pragma once

#include <csignal>
#include <mutex>

// Who takes a stop signal (SIGINT, SIGTERM, SIGHUP): the flash step while its
// turn is open, else the program's close handler. A flash step cut at any
// moment leaves a half-written module; handed to the engine, the stop ends the
// write after the block being written, and the step says what it left.
//
// The rule, kept under one lock:
// - Take(signal) keeps the first signal it is given (Signal()). While a turn
//   is open it sets the flag the engine reads and returns true: the flash step
//   has the stop. Otherwise it returns false: the close handler has it.
// - Open() opens a turn and returns true, unless a stop was taken before (by
//   either): then nothing opens and it returns false, so a step never begins
//   once a stop came.
// - Close() ends the turn (a stop from then on goes to the close handler) and
//   returns the signal taken while it was open, 0 when none or no turn was open.
// - The flag, once set, stays set.
class FlashStepStop {
  public:
    bool Open();
    int Close();
    bool Take(int signal);
    // The first stop signal taken, by either; 0 when none came.
    int Signal() const;
    // Nonzero once the flash step took a stop; for the engine's stop option,
    // which reads it before the bootloader entry and before each block.
    const volatile sig_atomic_t* Flag() const { return &flag_; }

  private:
    mutable std::mutex lock_;
    bool open_ = false;
    int signal_ = 0;
    volatile sig_atomic_t flag_ = 0;
};

// The program's one route for its stops.
FlashStepStop& ProgramFlashStop();
