#include "platform/process/stop_signals.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/files/whole_file.h"

namespace platform {

namespace {

// Read in the signal handler: lock-free atomics only.
std::atomic<int> g_watching{0};    // programs being started or waited for
std::atomic<pid_t> g_group{0};     // the process group of the program waited for
std::atomic<int> g_stopSignal{0};  // the first stop that came while one ran
std::atomic<int> g_wakeFd{-1};     // written by the handler to wake the wait
std::atomic<int> g_holding{0};     // StopHold scopes alive
std::atomic<const char*> g_notice{nullptr};  // SetStopNotice
volatile sig_atomic_t g_stopFlag = 0;        // StopFlag

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// write() alone: the handler may not touch the standard streams.
void WriteNotice(int signal) {
    const char* notice = g_notice.load();
    if (notice == nullptr) return;
    const char* parts[] = {"Stopped by ", StopSignalName(signal), ": ", notice, "\n"};
    for (const char* part : parts) {
        size_t left = std::strlen(part);
        while (left > 0) {
            const ssize_t written = write(STDOUT_FILENO, part, left);
            if (written <= 0) return;
            part += written;
            left -= static_cast<size_t>(written);
        }
    }
}

void OnStopSignal(int signal) {
    const int savedErrno = errno;
    if (g_watching.load() == 0 && g_holding.load() == 0) {
        // Nothing started is running: end as the signal would have (it is
        // delivered again once this handler returns), leaving no unfinished
        // file behind.
        WriteNotice(signal);
        RemoveUnfinishedWholeFiles();
        ::signal(signal, SIG_DFL);
        raise(signal);
        errno = savedErrno;
        return;
    }
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signal);
    g_stopFlag = 1;
    const pid_t group = g_group.load();
    if (group > 0) kill(-group, signal);
    const int wake = g_wakeFd.load();
    if (wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof one);
    }
    errno = savedErrno;
}

}  // namespace

void PassStopSignalsToChildren() {
    if (g_wakeFd.load() < 0) g_wakeFd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    for (const int signal : kStopSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = &OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kStopSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
}

int StopSignalReceived() {
    return g_stopSignal.load();
}

StopHold::StopHold() {
    g_holding.fetch_add(1);
}

StopHold::~StopHold() {
    g_holding.fetch_sub(1);
}

const volatile sig_atomic_t* StopFlag() {
    return &g_stopFlag;
}

void SetStopNotice(const char* text) {
    g_notice.store(text);
}

const char* StopSignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

void EndByStopSignal() {
    const int signal = g_stopSignal.load();
    if (signal == 0) return;
    std::fflush(nullptr);
    RemoveUnfinishedWholeFiles();
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);  // only when the signal could not end the process
}

namespace stop_signals {

Watch::Watch() {
    g_watching.fetch_add(1);
}

Watch::~Watch() {
    g_group.store(0);
    g_watching.fetch_sub(1);
}

void Watch::Started(pid_t group) {
    g_group.store(group);
    if (const int signal = g_stopSignal.load(); signal != 0) kill(-group, signal);
}

void Watch::Ending() {
    g_group.store(0);
}

int Watch::WakeDescriptor() const {
    return g_wakeFd.load();
}

}  // namespace stop_signals

}  // namespace platform
