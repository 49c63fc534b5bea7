#include "platform/pulse/pulse_system_audio_stream.h"

#include "common/process_output.h"

#include <pulse/rtclock.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "dispatch/dispatch.h"
#include "platform/pulse/record_buffering.h"
#include "contracts/media/host_clock.h"

namespace kavlin::pulse {

namespace {

// Small fragments keep each monitor at a low latency, so a moment's sound
// arrives well within the mix delay.
constexpr pa_usec_t kFragmentUsec = 40 * PA_USEC_PER_MSEC;
// A sink holds rendered sound for at most its latency before it is heard;
// a monitor's samples may be stamped that far after they arrive.
constexpr int64_t kMaxSinkLatencyNanoseconds = 2'000'000'000;
constexpr int64_t kBufferMilliseconds = 10;
// Often enough for the timeline to settle within its two seconds and to
// follow a drifting clock.
constexpr int64_t kEstimateEveryNanoseconds = 50'000'000;

std::optional<int32_t> processIDOf(const pa_proplist* properties) {
    const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (!text) return std::nullopt;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0 || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// Also for a stream whose connection was refused: it is then only released.
void closeRecordStream(pa_stream* stream) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

std::string applicationIDOf(const pa_proplist* properties) {
    const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_ID);
    return text ? text : "";
}

}  // namespace

PulseSystemAudioStream::PulseSystemAudioStream(std::string clientName, PlaybackExclusion exclusion, int sampleRate,
                                               int channels)
    : clientName_(std::move(clientName)), exclusion_(std::move(exclusion)), sampleRate_(sampleRate),
      channels_(channels) {}

PulseSystemAudioStream::~PulseSystemAudioStream() {
    if (!connection_) return;
    PulseConnection::Lock lock(*connection_);
    end();
}

void PulseSystemAudioStream::setReceiver(std::weak_ptr<SampleReceiver> receiver,
                                         std::shared_ptr<dispatch::SerialQueue> queue) {
    receiver_.set(std::move(receiver), std::move(queue));
}

void PulseSystemAudioStream::start(CaptureCompletion completion) {
    // Connecting may take seconds when a server does not answer: not on the
    // caller's thread.
    dispatch::spawnThread("system-audio.start", [self = shared_from_this(), completion = std::move(completion)] {
        completion(self->begin());
    }).detach();
}

void PulseSystemAudioStream::stop() {
    std::shared_ptr<PulseConnection> connection;
    {
        std::lock_guard lock(lifecycleMutex_);
        stopRequested_ = true;
        connection = connection_;
    }
    // A start still connecting sees the request and does not begin.
    if (connection) {
        PulseConnection::Lock lock(*connection);
        end();
    }
}

std::optional<Error> PulseSystemAudioStream::begin() {
    Error error;
    std::shared_ptr<PulseConnection> connection = PulseConnection::connect(clientName_, error);
    if (!connection) return error;
    PulseConnection::Lock lock(*connection);
    {
        std::lock_guard lifecycle(lifecycleMutex_);
        if (stopRequested_) return std::nullopt;
        connection_ = connection;
    }
    pa_context* context = connection->context();
    mix_.emplace(sampleRate_, channels_, monotonicNanoseconds());
    running_ = true;

    // Subscribed before the list is asked for, so that no stream that starts
    // in between is missed.
    pa_context_set_subscribe_callback(context, subscribed, this);
    if (!connection->await(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) ||
        !connection->await(pa_context_get_sink_input_info_list(context, sinkInputListed, this))) {
        Error failed = connection->lastError("Cannot follow what the computer plays");
        end();
        return failed;
    }
    keepTheSinkQuick();
    // The sound is handed out on the timer's ticks: without it none would be.
    if (!scheduleTick()) {
        Error failed{kPulseErrorDomain, PA_ERR_INTERNAL,
                     "Cannot time the computer's sound: the sound server's loop gives no timer"};
        end();
        return failed;
    }
    return std::nullopt;
}

// A sink renders ahead by the latency its clients ask for, up to seconds
// when only players with deep buffers are connected, and its monitors get
// nothing until it renders again. A low-latency reader of the default sink's
// whole monitor, from the start, keeps it rendering in small steps, so that a
// player that starts later is heard at once.
void PulseSystemAudioStream::keepTheSinkQuick() {
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(sampleRate_), static_cast<uint8_t>(channels_)};
    pacer_ = pa_stream_new(connection_->context(), "System audio pace", &format, nullptr);
    if (!pacer_) return;
    pa_stream_set_read_callback(
        pacer_,
        [](pa_stream* stream, size_t, void*) {
            const void* data = nullptr;
            size_t bytes = 0;
            while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) pa_stream_drop(stream);
        },
        nullptr);
    pa_buffer_attr attributes = recordBuffering(kFragmentUsec, format);
    if (pa_stream_connect_record(pacer_, "@DEFAULT_MONITOR@", &attributes, PA_STREAM_ADJUST_LATENCY) != 0) {
        closeRecordStream(pacer_);
        pacer_ = nullptr;
    }
}

void PulseSystemAudioStream::end() {
    running_ = false;
    if (!connection_) return;
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    while (!monitors_.empty()) forget(monitors_.begin()->first);
    if (pacer_) {
        closeRecordStream(pacer_);
        pacer_ = nullptr;
    }
    if (tick_) {
        pa_threaded_mainloop_get_api(connection_->mainloop())->time_free(tick_);
        tick_ = nullptr;
    }
}

void PulseSystemAudioStream::subscribed(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                                        void* userdata) {
    auto* self = static_cast<PulseSystemAudioStream*>(userdata);
    if (!self->running_) return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self->forget(index);
        return;
    }
    // New, or changed: it may have moved to another sink, or set the
    // properties that exclude it.
    if (pa_operation* operation = pa_context_get_sink_input_info(context, index, sinkInputListed, self))
        pa_operation_unref(operation);
}

void PulseSystemAudioStream::sinkInputListed(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseSystemAudioStream*>(userdata);
    if (eol != 0 || !info) {
        self->connection_->wake();
        return;
    }
    if (self->running_) self->consider(*info);
}

void PulseSystemAudioStream::consider(const pa_sink_input_info& info) {
    if (exclusion_.excludes(processIDOf(info.proplist), applicationIDOf(info.proplist))) {
        forget(info.index);
        return;
    }
    auto known = monitors_.find(info.index);
    if (known != monitors_.end() && known->second->sink == info.sink) return;
    forget(info.index);
    monitor(info.index, info.sink);
}

void PulseSystemAudioStream::monitor(uint32_t sinkInput, uint32_t sink) {
    pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(sampleRate_), static_cast<uint8_t>(channels_)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* stream = pa_stream_new(connection_->context(), "System audio", &format, &map);
    if (!stream) return;
    // The mix lines the players up by their stamps: a correction is taken
    // at once, so that no player's sound lags the others'.
    CaptureTimeline timeline(sampleRate_, kMaxSinkLatencyNanoseconds, CaptureTimeline::Corrections::atOnce);
    auto monitor = std::make_unique<Monitor>(
        Monitor{this, sinkInput, sink, stream, timeline, CaptureEstimate{}, std::nullopt, std::nullopt});
    pa_stream_set_read_callback(stream, monitorReadable, monitor.get());
    // Without it the stream would name no source and could record the
    // default source, a microphone, into the computer's sound: that player
    // is left out instead.
    if (pa_stream_set_monitor_stream(stream, sinkInput) < 0) {
        int code = pa_context_errno(connection_->context());
        sayOnStandardError("The computer's sound leaves out the playback stream " + std::to_string(sinkInput) +
                           ": the sound server cannot record it alone: " + pa_strerror(code) + " (PulseAudio error " +
                           std::to_string(code) + ")");
        pa_stream_unref(stream);
        return;
    }

    pa_buffer_attr attributes = recordBuffering(kFragmentUsec, format);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                PA_STREAM_AUTO_TIMING_UPDATE);
    // No source named: the server records the monitor of the sink that
    // plays this stream.
    if (pa_stream_connect_record(stream, nullptr, &attributes, flags) != 0) {
        closeRecordStream(stream);
        return;
    }
    monitors_[sinkInput] = std::move(monitor);
}

void PulseSystemAudioStream::forget(uint32_t sinkInput) {
    auto known = monitors_.find(sinkInput);
    if (known == monitors_.end()) return;
    closeRecordStream(known->second->stream);
    monitors_.erase(known);
    if (mix_) mix_->remove(sinkInput);
}

void PulseSystemAudioStream::monitorReadable(pa_stream*, size_t, void* userdata) {
    auto* monitor = static_cast<Monitor*>(userdata);
    PulseSystemAudioStream& self = *monitor->owner;
    self.readAvailable(*monitor);
    // Handed out as soon as every playing stream has delivered: the later a
    // buffer reaches the recording, the more its place next to a pause
    // depends on when it arrived.
    self.handOut(self.deliveredUntil(monotonicNanoseconds()));
}

void PulseSystemAudioStream::readAvailable(Monitor& monitor) {
    const int64_t bytesPerFrame = static_cast<int64_t>(channels_) * sizeof(float);
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(monitor.stream, &data, &bytes) < 0 || bytes == 0) return;
        int64_t now = monotonicNanoseconds();
        int64_t frames = static_cast<int64_t>(bytes) / bytesPerFrame;
        monitor.deliveredAt = now;
        if (!data) {
            monitor.timeline.skip(frames);
        } else {
            // The server sends a stream's sound in pieces of a few
            // milliseconds, and every call into the library costs a system
            // call: the timing is asked for only now and then.
            std::optional<int64_t> estimate;
            if (!monitor.estimatedAt || now - *monitor.estimatedAt >= kEstimateEveryNanoseconds) {
                estimate = monitor.estimate.at(monitor.stream, now);
                if (estimate) monitor.estimatedAt = now;
            }
            int64_t captured = monitor.timeline.place(estimate, now, frames);
            mix_->add(monitor.sinkInput, captured, static_cast<const float*>(data), frames);
        }
        pa_stream_drop(monitor.stream);
    }
}

bool PulseSystemAudioStream::scheduleTick() {
    tick_ = pa_context_rttime_new(connection_->context(), pa_rtclock_now() + kTickUsec, ticked, this);
    return tick_ != nullptr;
}

void PulseSystemAudioStream::ticked(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                                    void* userdata) {
    auto* self = static_cast<PulseSystemAudioStream*>(userdata);
    for (auto it = self->monitors_.begin(); it != self->monitors_.end();) {
        pa_stream_state_t state = pa_stream_get_state(it->second->stream);
        uint32_t sinkInput = it->first;
        ++it;
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->forget(sinkInput);
    }
    // Monitors whose playback stream ended, or that the server refused, are
    // cleared here rather than from inside their own callbacks. A server
    // that went away ends the sound here.
    if (!self->running_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(self->connection_->context()))) {
        api->time_free(event);
        self->tick_ = nullptr;
        self->running_ = false;
        return;
    }
    self->handOut(self->deliveredUntil(monotonicNanoseconds()));
    pa_context_rttime_restart(self->connection_->context(), event, pa_rtclock_now() + kTickUsec);
}

int64_t PulseSystemAudioStream::deliveredUntil(int64_t now) const {
    int64_t until = now - kShortestWaitNanoseconds;
    for (const auto& [sinkInput, monitor] : monitors_) {
        if (!monitor->deliveredAt || now - *monitor->deliveredAt > kPlayingNanoseconds) continue;
        if (std::optional<int64_t> delivered = mix_->deliveredUntil(sinkInput)) until = std::min(until, *delivered);
    }
    return std::max(until, now - kLongestWaitNanoseconds);
}

void PulseSystemAudioStream::handOut(int64_t until) {
    int64_t firstFrame = 0;
    std::vector<float> mixed = mix_->take(until, firstFrame);
    const AudioFormat format{static_cast<double>(sampleRate_), channels_,
                             AudioFormat::kIsFloat | AudioFormat::kIsPacked, 32};
    // In short buffers: the one that straddles the start of the recording
    // is not written.
    const int64_t perBuffer = sampleRate_ * kBufferMilliseconds / 1000;
    const auto frames = static_cast<int64_t>(mixed.size()) / channels_;
    for (int64_t first = 0; first < frames; first += perBuffer) {
        const int64_t count = std::min(perBuffer, frames - first);
        auto audio = std::make_shared<AudioData>();
        const auto* bytes = reinterpret_cast<const uint8_t*>(mixed.data() + first * channels_);
        audio->bytes.assign(bytes, bytes + count * channels_ * sizeof(float));
        SampleBuffer sample = SampleBuffer::audio(format, std::move(audio),
                                                  {MediaTime::make(count, sampleRate_),
                                                   hostTimeFromNanoseconds(mix_->momentOf(firstFrame + first)),
                                                   MediaTime::invalid()});
        receiver_.deliver(std::move(sample));
    }
}

std::shared_ptr<SystemAudioStream> PulseSystemAudioCapture::createStream(const SystemAudioSettings& settings) {
    int32_t self = settings.excludesCurrentProcess ? static_cast<int32_t>(::getpid()) : 0;
    return std::make_shared<PulseSystemAudioStream>(clientName_, PlaybackExclusion(settings.excludedApplications, self),
                                                    settings.sampleRate, settings.channelCount);
}

}  // namespace kavlin::pulse
