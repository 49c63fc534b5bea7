#include "dispatch/thread.h"

#include <pthread.h>
#include <signal.h>

namespace dispatch {

namespace {

// The signals that control a process from outside. Worker threads never take
// them, so until a SignalSource exists they reach the main thread and have
// their default effect there.
sigset_t controlSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGTSTP, SIGCONT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
    return set;
}

void nameThisThread(const std::string& label) { pthread_setname_np(pthread_self(), label.substr(0, 15).c_str()); }

}  // namespace

std::thread spawnThread(const std::string& label, Work body) {
    sigset_t blocked = controlSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    std::thread thread([label, body = std::move(body)] {
        nameThisThread(label);
        body();
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace dispatch
