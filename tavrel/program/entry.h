#pragma once

// The test program from start to end: configuration, identification, the run
// of every device and the shutdown. Does not return.
[[noreturn]] void RunProgram(int argc, char** argv);
