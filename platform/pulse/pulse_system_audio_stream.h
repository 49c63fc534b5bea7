// The computer's own sound on the PulseAudio API (PulseAudio itself or
// PipeWire's PulseAudio server): one monitor record stream per playback
// stream that is not excluded, following those that start and end during the
// recording, mixed into one float stream stamped on CLOCK_MONOTONIC, with
// silence while nothing plays.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/pulse/capture_estimate.h"
#include "platform/pulse/capture_timeline.h"
#include "platform/pulse/playback_exclusion.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/sound_mix.h"
#include "contracts/media/receiver_slot.h"
#include "contracts/media/system_audio.h"

namespace kavlin::pulse {

class PulseSystemAudioStream final : public SystemAudioStream,
                                     public std::enable_shared_from_this<PulseSystemAudioStream> {
public:
    PulseSystemAudioStream(std::string clientName, PlaybackExclusion exclusion, int sampleRate, int channels);
    ~PulseSystemAudioStream() override;

    void setReceiver(std::weak_ptr<SampleReceiver> receiver, std::shared_ptr<dispatch::SerialQueue> queue) override;
    // Connects to the sound server and starts following its playback
    // streams; the error says why there is no server.
    void start(CaptureCompletion completion) override;
    void stop() override;

    // A moment's sound is handed out once every stream that is playing has
    // delivered it, and never later than the longest wait: a recording
    // retimes each buffer by the pauses known when it arrives, so a late
    // buffer moves sound across a pause. A stream counts as playing while it
    // delivered within the last `kPlayingNanoseconds`; a paused player
    // delivers nothing and must not hold the others back.
    static constexpr int64_t kShortestWaitNanoseconds = 5'000'000;
    static constexpr int64_t kLongestWaitNanoseconds = 150'000'000;
    static constexpr int64_t kPlayingNanoseconds = 100'000'000;
    // How often the mix is handed out when no stream delivers.
    static constexpr pa_usec_t kTickUsec = 20 * PA_USEC_PER_MSEC;

private:
    struct Monitor {
        PulseSystemAudioStream* owner = nullptr;
        uint32_t sinkInput = 0;
        uint32_t sink = 0;
        pa_stream* stream = nullptr;
        CaptureTimeline timeline;
        CaptureEstimate estimate;
        std::optional<int64_t> estimatedAt;
        std::optional<int64_t> deliveredAt;
    };

    // All below run on the loop's thread or with the loop's lock held.
    std::optional<Error> begin();
    void end();
    void consider(const pa_sink_input_info& info);
    void monitor(uint32_t sinkInput, uint32_t sink);
    void keepTheSinkQuick();
    void forget(uint32_t sinkInput);
    void readAvailable(Monitor& monitor);
    // Up to where every playing stream has delivered its sound.
    int64_t deliveredUntil(int64_t now) const;
    void handOut(int64_t until);
    bool scheduleTick();

    static void subscribed(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata);
    static void sinkInputListed(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata);
    static void monitorReadable(pa_stream* stream, size_t bytes, void* userdata);
    static void ticked(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* userdata);

    const std::string clientName_;
    const PlaybackExclusion exclusion_;
    const int sampleRate_;
    const int channels_;

    ReceiverSlot receiver_;

    // Set by the start's thread, read by a stop that may come meanwhile.
    std::mutex lifecycleMutex_;
    bool stopRequested_ = false;
    std::shared_ptr<PulseConnection> connection_;
    std::optional<SoundMix> mix_;
    std::map<uint32_t, std::unique_ptr<Monitor>> monitors_;
    // Records the default sink's monitor and throws it away (see
    // keepTheSinkQuick).
    pa_stream* pacer_ = nullptr;
    pa_time_event* tick_ = nullptr;
    bool running_ = false;
};

class PulseSystemAudioCapture final : public SystemAudioCapture {
public:
    explicit PulseSystemAudioCapture(std::string clientName) : clientName_(std::move(clientName)) {}
    std::shared_ptr<SystemAudioStream> createStream(const SystemAudioSettings& settings) override;

private:
    const std::string clientName_;
};

}  // namespace kavlin::pulse
