// A capture session on the PulseAudio API: one record stream from one source,
// float32 at the source's own rate and channels, handed out in buffers
// stamped on CLOCK_MONOTONIC.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <mutex>
#include <optional>

#include "platform/pulse/capture_estimate.h"
#include "platform/pulse/capture_timeline.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_sources.h"
#include "contracts/media/capture_device.h"

namespace kavlin::pulse {

class PulseDeviceInput final : public CaptureDeviceInput {
public:
    PulseDeviceInput(std::shared_ptr<PulseConnection> connection, Source source, CaptureDevice device)
        : connection(std::move(connection)), source(std::move(source)), device_(std::move(device)) {}
    const CaptureDevice& device() const override { return device_; }

    const std::shared_ptr<PulseConnection> connection;
    const Source source;

private:
    const CaptureDevice device_;
};

class PulseAudioDataOutput final : public AudioDataOutput {
public:
    void setSampleBufferDelegate(std::weak_ptr<CaptureOutputDelegate> delegate,
                                 std::shared_ptr<dispatch::SerialQueue> queue) override;
    // Queues the buffer for the delegate, when it has a queue.
    void deliver(SampleBuffer sample);

private:
    std::mutex mutex_;
    std::weak_ptr<CaptureOutputDelegate> delegate_;
    std::shared_ptr<dispatch::SerialQueue> queue_;
};

class PulseCaptureSession final : public CaptureSession {
public:
    ~PulseCaptureSession() override;

    bool canAddInput(const CaptureDeviceInput& input) override;
    void addInput(std::shared_ptr<CaptureDeviceInput> input) override;
    bool canAddOutput(const AudioDataOutput& output) override;
    void addOutput(std::shared_ptr<AudioDataOutput> output) override;
    std::optional<Error> startRunning() override;
    void stopRunning() override;

private:
    static void streamStateChanged(pa_stream* stream, void* userdata);
    static void streamReadable(pa_stream* stream, size_t bytes, void* userdata);
    // On the loop's thread.
    void readAvailable();
    void disconnect();

    std::shared_ptr<PulseDeviceInput> input_;
    std::shared_ptr<PulseAudioDataOutput> output_;
    // Guarded by the connection's loop lock once running.
    pa_stream* stream_ = nullptr;
    std::optional<CaptureTimeline> timeline_;
    AudioFormat format_;
    CaptureEstimate estimate_;
};

}  // namespace kavlin::pulse
