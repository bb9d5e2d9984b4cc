#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The debugger's side of the debug server's line protocol: the greeting, the
// "stop" watch and the assembly of command lines from what the socket brings.
namespace debugger_shared {

// "<debug target="1" event="running"/>" or the halted form, with its line feed.
std::string Greeting(uint16_t target, bool halted);

// True for "target=<target> stop..." (a line without the target part counts as
// target 0). The number is read bounded: one too large for a target never matches.
bool IsStopCommand(std::string_view line, uint16_t target);

// Bytes received from the debugger, handed out one whole line at a time.
class CommandLineBuffer {
  public:
    // The most a command line may hold with its line feed and terminating zero.
    static constexpr size_t kCapacity = 2056;

    // Where the next receive may write, and how much (0: a line has filled the
    // buffer without a line feed, so it can never be completed).
    char* Tail() { return bytes_ + held_; }
    size_t Space() const { return kCapacity - 1 - held_; }
    // Counts n bytes written at Tail(); n is clamped to Space().
    void Commit(size_t n);
    // Appends bytes (for callers that do not receive in place); false when they
    // do not fit.
    bool Append(std::string_view bytes);
    // The oldest whole line with its line feed, if one is held.
    std::optional<std::string> TakeLine();
    size_t Held() const { return held_; }

  private:
    char bytes_[kCapacity];
    size_t held_ = 0;
};

}  // namespace debugger_shared
