// A scripted event tap: the test hands it events, and the tap delivers each
// on the thread that runs it, as the real one does, returning once the
// callback is done with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "contracts/input/event_tap.h"

namespace kavlin::scripted {

class ScriptedEventTap final : public EventTap {
public:
    // No wait of the tap lasts longer: a fault shows as a failed check,
    // not as the time-out of the whole test run.
    static constexpr std::chrono::seconds kWaitLimit{10};

    ScriptedEventTap(TapEventMask mask, Callback callback) : mask_(mask), callback_(std::move(callback)) {}

    void enable() override;
    void run() override;
    void invalidate() override;
    std::optional<std::string> unseenPresses() const override { return unseen_; }
    void missPresses(std::string which) { unseen_ = std::move(which); }

    // Delivers one event on the tap's thread and waits until the callback
    // has returned. False when the tap was invalidated first or the event was
    // not handled within kWaitLimit.
    bool deliver(const TapEvent& event);
    // Holds enable() until released (or kWaitLimit has passed), as a
    // platform that is slow to start.
    void holdEnable();
    void releaseEnable();
    // Waits until run() has returned on the tap's thread; false when it has
    // not within kWaitLimit.
    bool waitUntilRunEnded();

    TapEventMask mask() const { return mask_; }
    // The name of the thread that ran the tap, once it has started; empty
    // when it has not within kWaitLimit.
    std::string threadName();

private:
    const TapEventMask mask_;
    const Callback callback_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TapEvent> pending_;
    uint64_t delivered_ = 0;
    uint64_t handedIn_ = 0;
    bool enableHeld_ = false;
    bool invalidated_ = false;
    bool runEnded_ = false;
    std::string threadName_;
    std::optional<std::string> unseen_;
    // Held while the callback runs, so that invalidate() waits for it.
    std::mutex deliveryLock_;
};

class ScriptedEventTapService final : public EventTapService {
public:
    std::shared_ptr<EventTap> createListenOnlyTap(TapEventMask mask, EventTap::Callback callback) override;

    // Makes every later request fail, as a platform that refuses to let the
    // process watch input.
    void refuse() { refused_ = true; }
    // Called with every tap made, before it is handed out.
    std::function<void(ScriptedEventTap&)> onCreate;
    std::shared_ptr<ScriptedEventTap> lastTap;
    int requests = 0;

private:
    bool refused_ = false;
};

}  // namespace kavlin::scripted
