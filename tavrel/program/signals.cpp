/*
 * Turns asynchronous signals into plain calls on one thread. Start blocks the set and spawns
 * Watch, which collects the signals with sigwait and runs the handler as ordinary code, free of
 * the limits on signal handlers. Stop wakes that thread and joins it.
 */
#include "tavrel/program/signals.h"

#include <pthread.h>
#include <signal.h>

namespace {

// Wakes the watcher when it is to end.
constexpr int kQuitSignal = SIGUSR1;

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, kQuitSignal}) sigaddset(&set, number);
    return set;
}

}  // namespace

bool SignalWatcher::Start(CloseHandler onClose) {
    if (thread_.joinable()) return true;
    const sigset_t set = WatchedSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    onClose_ = std::move(onClose);
    quitting_ = false;
    thread_ = std::thread([this] { Watch(); });
    return true;
}

void SignalWatcher::Stop() {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    // Set before the signal is sent: Watch takes a quit signal without the flag as stray and waits
    // on.
    quitting_ = true;
    pthread_kill(thread_.native_handle(), kQuitSignal);
    thread_.join();
}

void SignalWatcher::Watch() {
    const sigset_t set = WatchedSignals();
    for (;;) {
        int number = 0;
        if (sigwait(&set, &number) != 0) continue;
        if (number == kQuitSignal) {
            if (quitting_) return;
            continue;
        }
        if ((number == SIGHUP || number == SIGTERM || number == SIGINT) && onClose_) onClose_(number);
    }
}
