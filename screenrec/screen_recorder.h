// The minimal recorder's one recording: the screen stream, the movie writer
// and, when asked, the microphone, from the first frame to the finished
// movie.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "dispatch/dispatch.h"
#include "contracts/media/host_clock.h"
#include "contracts/media/movie_writer.h"
#include "contracts/media/screen_capture.h"
#include "contracts/media/capture_device.h"
#include "screenrec/microphone_tap.h"
#include "screenrec/process_actions.h"

namespace kavlin::screenrec {

// Host clock ticks per nanosecond as a fraction.
struct Timebase {
    uint32_t numer = 0;
    uint32_t denom = 0;
};

class ScreenRecorder final : public StreamOutput, public std::enable_shared_from_this<ScreenRecorder> {
public:
    ScreenRecorder(std::shared_ptr<CaptureStream> stream, std::shared_ptr<MovieWriter> writer,
                   std::shared_ptr<WriterInput> videoInput, std::shared_ptr<WriterInput> audioInput,
                   std::shared_ptr<Clock> clock, ProcessActions process);

    // Frames of the stream come to this recorder on its queue.
    std::optional<Error> attach();
    void initTimebase();
    // Starts the microphone; a microphone that does not start leaves the
    // audio track empty and the recording going.
    void startMic(std::shared_ptr<AudioCaptureDevices> microphones);
    std::optional<SampleBuffer> pcmSampleBuffer(const PcmBuffer& buffer, const AudioTimeStamp& time);
    void start(CaptureCompletion completion);
    // Stops capture and finishes the movie; a repeated call does nothing.
    void finish();

    void sampleCaptured(CaptureStream& stream, const SampleBuffer& sample) override;

    std::function<void()> onFinish;

private:
    void tapped(const PcmBuffer& buffer, const AudioTimeStamp& time);
    void finishMovie(MediaTime end);
    void sayIfTheMovieFailed();

    const std::shared_ptr<CaptureStream> stream_;
    const std::shared_ptr<MovieWriter> writer_;
    const std::shared_ptr<WriterInput> videoInput_;
    const std::shared_ptr<WriterInput> audioInput_;
    std::atomic<bool> started_{false};
    const std::shared_ptr<dispatch::SerialQueue> queue_;
    std::shared_ptr<MicrophoneTap> microphone_;
    std::optional<AudioFormat> audioFormatDesc_;
    Timebase timebase_;

    const std::shared_ptr<Clock> clock_;
    const ProcessActions process_;
    std::atomic<bool> finishing_{false};
    MediaTime sessionStart_;  // on queue_
};

}  // namespace kavlin::screenrec
