/*
 * Turns the default microphone's samples into PCM buffers for one replaceable callback. The device
 * session delivers on the serial queue, where each sample is converted and passed on. The mutex
 * guards only the callback, which may be swapped from another thread; to keep the last sound, stop
 * before removing the tap.
 */
#include "screenrec/microphone_tap.h"

namespace kavlin::screenrec {

namespace {

Error tapError(const std::string& description) { return Error{"KavlinScreenrec", 1, description}; }

}  // namespace

MicrophoneTap::MicrophoneTap(std::shared_ptr<AudioCaptureDevices> devices)
    : devices_(std::move(devices)), queue_(dispatch::SerialQueue::create("kavlin.screenrec.microphone")) {}

void MicrophoneTap::installTap(TapBlock block) {
    std::lock_guard lock(mutex_);
    tap_ = std::move(block);
}

void MicrophoneTap::removeTap() {
    std::lock_guard lock(mutex_);
    tap_ = nullptr;
}

std::optional<Error> MicrophoneTap::start() {
    std::optional<CaptureDevice> device = devices_->defaultDevice();
    if (!device) return tapError("there is no default microphone");
    Error error;
    std::shared_ptr<DeviceSession> session = devices_->openSession(*device, error);
    if (!session) return error;
    // Set before the session starts, so the first buffer already has a receiver. The weak
    // reference needs this object to be owned by a shared_ptr.
    session->setReceiver(weak_from_this(), queue_);
    if (std::optional<Error> failure = session->start()) return failure;
    // Kept only after a successful start, so stop() after a failed one has nothing to do.
    session_ = std::move(session);
    return std::nullopt;
}

void MicrophoneTap::stop() {
    if (!session_) return;
    session_->stop();
    // Buffers already queued still reach the tap before this returns.
    queue_->sync([] {});
}

void MicrophoneTap::sampleCaptured(const SampleBuffer& sample) {
    const std::optional<AudioFormat>& format = sample.audioFormat();
    if (!format || !sample.audioData()) return;
    TapBlock tap;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock but called outside it, so a tap may replace or remove itself
        // without a deadlock.
        tap = tap_;
    }
    if (!tap) return;
    PcmBuffer buffer{*format, sample.sampleCount(), std::make_shared<AudioData>(*sample.audioData())};
    // Host time is CLOCK_MONOTONIC: its ticks are nanoseconds.
    MediaTime moment = convertScale(sample.presentationTime(), 1000000000);
    // A sample at 2.5 seconds reaches the tap as hostTime 2500000000.
    tap(buffer, AudioTimeStamp{static_cast<uint64_t>(moment.value)});
}

}  // namespace kavlin::screenrec
