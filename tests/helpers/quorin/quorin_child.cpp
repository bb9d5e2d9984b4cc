// Child program of the reader's process tests.
//   quorin_child exit N             exits with N
//   quorin_child sleep MS           sleeps, then exits with 0
//   quorin_child deaf MS            the same, ignoring SIGTERM
//   quorin_child killed             ends by SIGKILL
//   quorin_child args FILE [ARG...] writes each ARG to FILE, each followed by a NUL
//   quorin_child print TEXT         writes TEXT to standard output
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const char* mode = argv[1];
    if (std::strcmp(mode, "exit") == 0 && argc == 3) return std::atoi(argv[2]);
    if ((std::strcmp(mode, "sleep") == 0 || std::strcmp(mode, "deaf") == 0) && argc == 3) {
        if (mode[0] == 'd') signal(SIGTERM, SIG_IGN);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
        return 0;
    }
    if (std::strcmp(mode, "killed") == 0) {
        kill(getpid(), SIGKILL);
        return 101;
    }
    if (std::strcmp(mode, "print") == 0 && argc == 3) return std::fputs(argv[2], stdout) >= 0 ? 0 : 104;
    if (std::strcmp(mode, "args") == 0 && argc >= 3) {
        FILE* out = std::fopen(argv[2], "wb");
        if (out == nullptr) return 102;
        for (int i = 3; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
        return std::fclose(out) == 0 ? 0 : 103;
    }
    return 100;
}
