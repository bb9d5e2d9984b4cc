// Child program of the reader's process tests.
//   quorin_child exit N             exits with N
//   quorin_child sleep MS           sleeps, then exits with 0
//   quorin_child deaf MS            the same, ignoring SIGTERM
//   quorin_child killed             ends by SIGKILL
//   quorin_child args FILE [ARG...] writes each ARG to FILE, each followed by a NUL
//   quorin_child print TEXT         writes TEXT to standard output
//   quorin_child stoppable FILE     writes its pid to FILE.started, then waits
//                                   (60 s at most); SIGINT, SIGTERM or SIGHUP
//                                   write "signal N" to FILE and end it
//   quorin_child unstoppable FILE   the same, ignoring those three signals
// With QUORIN_CHILD_RECORD naming a file it stands in for the reflash program
// or an external tool, whatever its arguments: it appends them to that file,
// one a line, then a line "--end--", and then sleeps QUORIN_CHILD_SLEEP ms (if
// set) and exits with QUORIN_CHILD_EXIT (default 0), or with 0 from run
// QUORIN_CHILD_PASS_FROM on.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int StandIn(const char* record, int argc, char** argv) {
    int runs = 0;
    if (FILE* in = std::fopen(record, "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, in)) runs += std::strcmp(line, "--end--\n") == 0;
        std::fclose(in);
    }
    FILE* out = std::fopen(record, "a");
    if (out == nullptr) return 102;
    for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    std::fputs("--end--\n", out);
    std::fclose(out);
    ++runs;
    if (const char* sleep = std::getenv("QUORIN_CHILD_SLEEP")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleep)));
    }
    const char* passFrom = std::getenv("QUORIN_CHILD_PASS_FROM");
    if (passFrom && runs >= std::atoi(passFrom)) return 0;
    const char* code = std::getenv("QUORIN_CHILD_EXIT");
    return code ? std::atoi(code) : 0;
}

const char* g_stopRecord = nullptr;

// Only async-signal-safe calls: the record says which signal came.
void RecordStop(int signal) {
    const int fd = open(g_stopRecord, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        char text[] = "signal 00\n";
        text[7] = static_cast<char>('0' + signal / 10);
        text[8] = static_cast<char>('0' + signal % 10);
        [[maybe_unused]] const ssize_t written = write(fd, text, sizeof text - 1);
        close(fd);
    }
    _exit(0);
}

// Says it runs (its pid, in a file that appears whole) and waits for a stop.
int WaitForStop(const char* record, bool stoppable) {
    g_stopRecord = record;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, stoppable ? &RecordStop : SIG_IGN);
    const std::string started = std::string(record) + ".started";
    const std::string partial = started + ".partial";
    FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) return 102;
    std::fprintf(out, "%d\n", static_cast<int>(getpid()));
    if (std::fclose(out) != 0 || std::rename(partial.c_str(), started.c_str()) != 0) return 103;
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* record = std::getenv("QUORIN_CHILD_RECORD")) return StandIn(record, argc, argv);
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
    if ((std::strcmp(mode, "stoppable") == 0 || std::strcmp(mode, "unstoppable") == 0) && argc == 3) {
        return WaitForStop(argv[2], mode[0] == 's');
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
