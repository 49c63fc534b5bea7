// The receiver slot every capture source hands its samples through: in
// order, only to a receiver that is still there, and, with a limit, only
// fresh samples to a receiver that is behind.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "contracts/media/receiver_slot.h"
#include "dispatch/semaphore.h"

namespace kavlin {
namespace {

using namespace std::chrono_literals;

SampleBuffer sampleAt(int64_t value) {
    return SampleBuffer::audio(AudioFormat{48000, 1, AudioFormat::kIsFloat | AudioFormat::kIsPacked, 32},
                               std::make_shared<AudioData>(),
                               {MediaTime::make(1, 48000), MediaTime::make(value, 1000), MediaTime::invalid()});
}

class Receiver final : public SampleReceiver {
public:
    void sampleCaptured(const SampleBuffer& sample) override {
        std::lock_guard lock(mutex_);
        received_.push_back(sample.presentationTime().value);
    }
    std::vector<int64_t> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    std::mutex mutex_;
    std::vector<int64_t> received_;
};

// Holds the queue busy until released, as a receiver that is behind does.
struct BusyQueue {
    std::shared_ptr<dispatch::SerialQueue> queue = dispatch::SerialQueue::create("kavlin.test.receiver");
    dispatch::Semaphore release;

    void hold() {
        queue->async([this] { ASSERT_TRUE(release.waitFor(10s)) << "never released"; });
    }
    void drain() { queue->sync([] {}); }
};

TEST(ReceiverSlot, DeliversInOrderOnlyToAReceiverThatIsThere) {
    ReceiverSlot slot;
    slot.deliver(sampleAt(1));  // no receiver yet: dropped
    BusyQueue busy;
    auto receiver = std::make_shared<Receiver>();
    slot.set(receiver, busy.queue);
    busy.hold();
    for (int64_t i = 2; i <= 6; ++i) slot.deliver(sampleAt(i));
    busy.release.signal();
    busy.drain();
    EXPECT_EQ(receiver->received(), (std::vector<int64_t>{2, 3, 4, 5, 6})) << "no limit: every sample waits its turn";

    std::weak_ptr<Receiver> gone = receiver;
    receiver.reset();
    slot.deliver(sampleAt(7));
    busy.drain();
    EXPECT_TRUE(gone.expired()) << "the slot does not keep its receiver alive";
}

TEST(ReceiverSlot, WithALimitAReceiverThatIsBehindGetsFreshSamplesOnly) {
    ReceiverSlot slot(2);
    BusyQueue busy;
    auto receiver = std::make_shared<Receiver>();
    slot.set(receiver, busy.queue);
    busy.hold();
    for (int64_t i = 1; i <= 5; ++i) slot.deliver(sampleAt(i));
    busy.release.signal();
    busy.drain();
    EXPECT_EQ(receiver->received(), (std::vector<int64_t>{1, 2})) << "two wait, the rest are dropped";

    slot.deliver(sampleAt(6));
    busy.drain();
    EXPECT_EQ(receiver->received(), (std::vector<int64_t>{1, 2, 6})) << "once it caught up it gets them again";
}

}  // namespace
}  // namespace kavlin
