// vbench: the virtual bench. Plays the bridges of a scenario file so that tests, benchmarks and
// the demo run without hardware. See README.md for the scenario format and the control commands.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "control/channel.h"
#include "scenario/file.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitStartFailed = 3;

struct Options {
    std::string scenario;
    std::string port_file;
    std::string control;
    std::string virtual_hw;
    bool exit_with_parent = false;
};

void PrintUsage(FILE* out) {
    std::fputs(
        "usage: vbench [--scenario FILE] [--port-file FILE] [--control SOCKET] [--virtual-hw SOCKET]\n"
        "  --scenario FILE   devices and faults to play (default: one bridge with default values)\n"
        "  --port-file FILE  written once listening: the TCP port of each bridge, one per line\n"
        "  --control SOCKET  Unix socket path for control commands (fault, counters, ...)\n"
        "  --virtual-hw SOCKET  Unix socket path serving the HID and USB devices (ORVANE_VIRTUAL_HW)\n"
        "  --exit-with-parent  stop when the process that started the bench ends\n",
        out);
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string* target = nullptr;
        if (arg == "--scenario") {
            target = &options->scenario;
        } else if (arg == "--port-file") {
            target = &options->port_file;
        } else if (arg == "--control") {
            target = &options->control;
        } else if (arg == "--virtual-hw") {
            target = &options->virtual_hw;
        } else if (arg == "--exit-with-parent") {
            options->exit_with_parent = true;
            continue;
        } else if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            std::exit(0);
        } else {
            std::fprintf(stderr, "vbench: unknown option %s\n", arg.c_str());
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vbench: %s needs a value\n", arg.c_str());
            return false;
        }
        *target = argv[++i];
    }
    return true;
}

// Written under a temporary name and renamed, so a reader never sees a half-written file.
bool WritePortFile(const std::string& path, const std::vector<uint16_t>& ports) {
    std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        for (uint16_t port : ports) file << port << '\n';
        if (!file.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// A bench started by a test that crashes would otherwise live on, holding the test runner's
// output pipe open. Re-parenting shows that the starter is gone; the check runs on a thread of its
// own, which inherits the blocked termination signals, so the stop goes through sigwait.
void WatchParent() {
    const pid_t parent = getppid();
    std::thread([parent] {
        while (getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(getpid(), SIGTERM);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        PrintUsage(stderr);
        return kExitUsage;
    }

    vbench::Scenario scenario;
    std::string error;
    if (options.scenario.empty()) {
        scenario.bridges.emplace_back();
        scenario.bridges.back().modules.emplace_back();
    } else if (!vbench::LoadScenarioFile(options.scenario, &scenario, &error)) {
        std::fprintf(stderr, "vbench: %s\n", error.c_str());
        return kExitUsage;
    }

    // Every thread inherits this mask, so the termination signals reach only the sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (options.exit_with_parent) WatchParent();

    vbench::Bench bench(scenario);
    if (!bench.Start(&error)) {
        std::fprintf(stderr, "vbench: %s\n", error.c_str());
        return kExitStartFailed;
    }
    vbench::ControlChannel control([&bench](const std::string& line) {
        return vbench::RunControlCommand(bench, line, [] { kill(getpid(), SIGTERM); });
    });
    if (!options.control.empty() && !control.Start(options.control, &error)) {
        std::fprintf(stderr, "vbench: %s\n", error.c_str());
        return kExitStartFailed;
    }
    if (!options.virtual_hw.empty() && !bench.StartVirtualHw(options.virtual_hw, &error)) {
        std::fprintf(stderr, "vbench: %s\n", error.c_str());
        return kExitStartFailed;
    }
    if (!options.port_file.empty() && !WritePortFile(options.port_file, bench.TcpPorts())) {
        std::fprintf(stderr, "vbench: cannot write port file %s: %s\n", options.port_file.c_str(),
                     std::strerror(errno));
        return kExitStartFailed;
    }

    int received = 0;
    sigwait(&signals, &received);
    control.Stop();
    bench.Stop();
    return 0;
}
