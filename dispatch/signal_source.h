#pragma once

#include <memory>
#include <mutex>

#include "dispatch/thread.h"

namespace dispatch {

// Delivers one signal as an event on the main queue. Creating it takes the
// signal away from its default action for the whole process.
class SignalSource {
public:
    static std::shared_ptr<SignalSource> create(int signalNumber);

    int signalNumber() const { return signalNumber_; }
    void setEventHandler(Work handler);
    void resume();

private:
    friend class SignalWatcher;
    explicit SignalSource(int signalNumber) : signalNumber_(signalNumber) {}
    void deliver();

    int signalNumber_;
    std::mutex mutex_;
    Work handler_;
    bool resumed_ = false;
    int pendingBeforeResume_ = 0;
};

}  // namespace dispatch
