// A capture session on the PulseAudio API: one record stream from one source,
// float32 at the source's own rate and channels, handed out in buffers
// stamped on CLOCK_MONOTONIC.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>

#include "platform/pulse/capture_estimate.h"
#include "platform/pulse/capture_timeline.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_sources.h"
#include "contracts/media/device_session.h"
#include "contracts/media/receiver_slot.h"

namespace kavlin::pulse {

class PulseCaptureSession final : public DeviceSession {
public:
    PulseCaptureSession(std::shared_ptr<PulseConnection> connection, Source source)
        : connection_(std::move(connection)), source_(std::move(source)) {}
    ~PulseCaptureSession() override;

    void setReceiver(std::weak_ptr<SampleReceiver> receiver, std::shared_ptr<dispatch::SerialQueue> queue) override;
    std::optional<Error> start() override;
    void stop() override;

private:
    static void streamStateChanged(pa_stream* stream, void* userdata);
    static void streamReadable(pa_stream* stream, size_t bytes, void* userdata);
    // On the loop's thread.
    void readAvailable();
    void disconnect();

    const std::shared_ptr<PulseConnection> connection_;
    const Source source_;
    ReceiverSlot receiver_;
    // Guarded by the connection's loop lock once running.
    pa_stream* stream_ = nullptr;
    std::optional<CaptureTimeline> timeline_;
    AudioFormat format_;
    CaptureEstimate estimate_;
};

}  // namespace kavlin::pulse
