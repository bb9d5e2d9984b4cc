#pragma once

// What the reflash step shows while the engine works. The engine calls the
// dispatcher from inside its command, on the main thread.

// The engine's progress callback; context: the ReflashLibrary. Calls every
// progress printer of the library with its own key.
void DispatchReflashProgress(void* context, unsigned current, unsigned total);

// "\r<current>/<total>" with no line end, so the line is rewritten in place; a
// new total (against the last one printed in this process) starts a new line.
// context: the ReflashLibrary whose output it writes to.
void PrintReflashProgress(void* context, unsigned current, unsigned total);

// "\nReflash process is completed successfully\n" or "...is failed\n".
void PrintReflashCompletion(void* context, bool success);
