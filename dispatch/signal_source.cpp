#include "dispatch/signal_source.h"
#include "dispatch/serial_queue.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace dispatch {

// One thread reads every watched signal from a signalfd and hands it to its
// source. Watched signals are blocked on the main thread (the only thread that
// had them open), so they never take their default action again.
class SignalWatcher {
public:
    static SignalWatcher& shared() {
        static SignalWatcher* watcher = new SignalWatcher();
        return *watcher;
    }

    void watch(const std::shared_ptr<SignalSource>& source) {
        int number = source->signalNumber();
        std::lock_guard lock(mutex_);
        sources_[number].push_back(source);
        sigaddset(&watched_, number);
        blockOnMainThread(number);
        sigset_t self;
        sigemptyset(&self);
        sigaddset(&self, number);
        pthread_sigmask(SIG_BLOCK, &self, nullptr);
        if (signalfd(fd_, &watched_, SFD_CLOEXEC) < 0) std::abort();
    }

private:
    SignalWatcher() {
        sigemptyset(&watched_);
        fd_ = signalfd(-1, &watched_, SFD_CLOEXEC);
        if (fd_ < 0) std::abort();
        spawnThread("signals", [this] { run(); }).detach();
    }

    static void blockOnMainThread(int number) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, number);
        SerialQueue& main = mainQueue();
        if (main.isCurrent()) {
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            return;
        }
        // Waits, if need be, until the main thread serves its queue: until
        // then it still takes the signal's default action.
        main.sync([set] { pthread_sigmask(SIG_BLOCK, &set, nullptr); });
    }

    void run() {
        for (;;) {
            signalfd_siginfo info;
            ssize_t n = read(fd_, &info, sizeof info);
            if (n < 0 && errno == EINTR) continue;
            if (n != static_cast<ssize_t>(sizeof info)) {
                // A descriptor that cannot be read now will not be readable
                // later: trying again would only spin a core for ever. The
                // signals stay blocked and are no longer delivered.
                std::string reason = n < 0 ? std::generic_category().message(errno) : "a short read";
                std::string line = "Signals can no longer be received: " + reason + "\n";
                [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line.data(), line.size());
                return;
            }
            std::vector<std::shared_ptr<SignalSource>> targets;
            {
                std::lock_guard lock(mutex_);
                auto found = sources_.find(static_cast<int>(info.ssi_signo));
                if (found != sources_.end()) targets = found->second;
            }
            for (auto& source : targets) source->deliver();
        }
    }

    std::mutex mutex_;
    sigset_t watched_;
    int fd_ = -1;
    std::map<int, std::vector<std::shared_ptr<SignalSource>>> sources_;
};

std::shared_ptr<SignalSource> SignalSource::create(int signalNumber) {
    std::shared_ptr<SignalSource> source(new SignalSource(signalNumber));
    SignalWatcher::shared().watch(source);
    return source;
}

void SignalSource::setEventHandler(Work handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void SignalSource::resume() {
    int pending;
    {
        std::lock_guard lock(mutex_);
        resumed_ = true;
        pending = pendingBeforeResume_;
        pendingBeforeResume_ = 0;
    }
    for (int i = 0; i < pending; ++i) deliver();
}

void SignalSource::deliver() {
    {
        std::lock_guard lock(mutex_);
        if (!resumed_) {
            ++pendingBeforeResume_;
            return;
        }
    }
    mainQueue().async([self = this] {
        Work handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->handler_;
        }
        if (handler) handler();
    });
}

}  // namespace dispatch
