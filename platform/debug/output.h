#pragma once

#include <functional>
#include <string_view>

// The process-wide debugger output. ORVANE_DEBUG_OUTPUT chooses the sink:
// unset = discarded, "stderr", or a file path (appended, one write per text).
namespace platform {

// Writes one text to the sink as a single write. Safe from any thread.
void OutputDebugString(std::string_view text);

// True when a sink or a hook would receive the text (callers may skip formatting).
bool DebugOutputEnabled();

// Tests install a hook that receives every text in place of the sink;
// an empty function removes it. The hook is called under the sink's lock, so it
// never runs after the call that removed it has returned; it must not write to
// the debugger output itself.
using DebugOutputHook = std::function<void(std::string_view)>;
void SetDebugOutputHook(DebugOutputHook hook);

// Reads ORVANE_DEBUG_OUTPUT again and reopens the sink (the first use reads it
// by itself). For tests and for programs that set the variable late.
void ReloadDebugOutputSetting();

}  // namespace platform
