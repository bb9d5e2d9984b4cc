#pragma once

#include <cstdint>

// Raising and lowering the capture threads' priority. Real-time round-robin
// scheduling where the process may use it (CAP_SYS_NICE or RLIMIT_RTPRIO), else the
// highest nice value allowed; a refusal is traced, never fatal.
bool RaiseCaptureThreadPriority(uint32_t threadId, const char* who);
bool RestoreCaptureThreadPriority(uint32_t threadId, const char* who);
