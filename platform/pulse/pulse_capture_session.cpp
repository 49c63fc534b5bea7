/*
 * Records one source into float32 buffers and hands them to the receiver. start() opens the stream
 * and sleeps until the server accepts or refuses it; from then on the loop's thread calls
 * readAvailable(), which stamps each fragment through the estimate and the timeline, copies it and
 * delivers it. The stream, timeline and estimate are shared between the caller's thread and the
 * loop's thread under the connection's loop lock. A stream that ends by itself still counts as
 * running until stop() clears it.
 */
#include "platform/pulse/pulse_capture_session.h"

#include "platform/pulse/record_buffering.h"
#include "contracts/media/host_clock.h"

namespace kavlin::pulse {

namespace {

// Small fragments keep the source at a low latency (a null sink's monitor
// otherwise holds its data back for up to two seconds) at the cost of fifty
// wake-ups a second.
constexpr pa_usec_t kFragmentUsec = 20 * PA_USEC_PER_MSEC;

}  // namespace

PulseCaptureSession::~PulseCaptureSession() { stop(); }

void PulseCaptureSession::setReceiver(std::weak_ptr<SampleReceiver> receiver,
                                      std::shared_ptr<dispatch::SerialQueue> queue) {
    receiver_.set(std::move(receiver), std::move(queue));
}

std::optional<Error> PulseCaptureSession::start() {
    PulseConnection& connection = *connection_;
    PulseConnection::Lock lock(connection);
    if (stream_) return Error{kPulseErrorDomain, PA_ERR_EXIST, "The capture session is already running"};

    const Source& source = source_;
    pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, source.sampleSpec.rate, source.sampleSpec.channels};
    pa_channel_map map = source.channelMap;
    // A map whose channel count differs from the sample format would make pa_stream_new fail, so a
    // default map of the right size takes its place.
    if (!pa_channel_map_compatible(&map, &sampleFormat))
        pa_channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
    format_ = AudioFormat{static_cast<double>(sampleFormat.rate), sampleFormat.channels,
                          AudioFormat::kIsFloat | AudioFormat::kIsPacked, 32};
    // Each start counts frames from zero and finds a new anchor. The estimate is reset too: a
    // timing request left pending on an earlier stream would otherwise keep new ones from being
    // sent.
    timeline_.emplace(static_cast<int>(sampleFormat.rate));
    estimate_ = CaptureEstimate{};

    stream_ = pa_stream_new(connection.context(), "Microphone", &sampleFormat, &map);
    if (!stream_) return connection.lastError("Cannot record the microphone");
    pa_stream_set_state_callback(stream_, streamStateChanged, this);
    pa_stream_set_read_callback(stream_, streamReadable, this);

    pa_buffer_attr attributes = recordBuffering(kFragmentUsec, sampleFormat);
    // A stream that may not move dies with its source, so the track ends
    // there instead of going on with another microphone.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    // Stays FAILED when the connect call itself is refused, so that case takes the same error path
    // as a stream that fails later.
    pa_stream_state_t state = PA_STREAM_FAILED;
    if (pa_stream_connect_record(stream_, source.name.c_str(), &attributes, flags) == 0)
        while ((state = pa_stream_get_state(stream_)) == PA_STREAM_CREATING)
            pa_threaded_mainloop_wait(connection.mainloop());
    if (state == PA_STREAM_READY) return std::nullopt;
    // The error is read before the teardown, whose own calls on the context could change it.
    Error error = connection.lastError("Cannot record the microphone " + source.name);
    disconnect();
    return error;
}

// Holding the loop lock means no read callback is running, and none comes once the callbacks are
// cleared. The lock may not be taken on the loop's thread, so neither this nor the destructor may
// run there.
void PulseCaptureSession::stop() {
    PulseConnection::Lock lock(*connection_);
    disconnect();
}

void PulseCaptureSession::disconnect() {
    if (!stream_) return;
    // The callbacks carry a plain `this`; they are cleared first so that the disconnect cannot
    // call back into a session being torn down.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseCaptureSession::streamStateChanged(pa_stream*, void* userdata) {
    // Wakes a start waiting for the stream; a source or server that goes away
    // later simply ends the buffers.
    static_cast<PulseCaptureSession*>(userdata)->connection_->wake();
}

void PulseCaptureSession::streamReadable(pa_stream*, size_t, void* userdata) {
    static_cast<PulseCaptureSession*>(userdata)->readAvailable();
}

void PulseCaptureSession::readAvailable() {
    const int64_t bytesPerFrame = format_.bytesPerFrame();
    const auto rate = static_cast<int32_t>(format_.sampleRate);
    // One callback may stand for several fragments, so everything readable is drained.
    while (pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
        int64_t now = monotonicNanoseconds();
        int64_t frames = static_cast<int64_t>(bytes) / bytesPerFrame;
        // No data but a size is a hole in the recording. Its frames are counted so that later
        // sound keeps its place: 960 lost frames at 48000 Hz move the next stamp on by 20 ms. The
        // hole must be dropped like a fragment, or the next peek would return it again.
        if (!data) {
            timeline_->skip(frames);
            pa_stream_drop(stream_);
            continue;
        }
        // Must come before the drop, while the latency still refers to this fragment's first
        // sample. With `now` at 5.000 s and a latency of 12 ms the estimate is 4.988 s.
        int64_t captured = timeline_->place(estimate_.at(stream_, now), now, frames);
        auto audio = std::make_shared<AudioData>();
        const auto* first = static_cast<const uint8_t*>(data);
        // The peeked memory belongs to the stream and is only valid until the drop, so the samples
        // are copied out first.
        audio->bytes.assign(first, first + frames * bytesPerFrame);
        pa_stream_drop(stream_);
        receiver_.deliver(SampleBuffer::audio(
            format_, std::move(audio),
            {MediaTime::make(frames, rate), hostTimeFromNanoseconds(captured), MediaTime::invalid()}));
    }
}

}  // namespace kavlin::pulse
