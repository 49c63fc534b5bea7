// A writer input on FFmpeg: a bounded queue of samples and its own encoder
// thread, so that appending never waits for the encoder. While the queue is
// full the input is not ready and refuses samples; the caller drops them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ffmpeg/track_encoder.h"
#include "platform/ffmpeg/writing_state.h"
#include "contracts/media/movie_writer.h"

namespace kavlin::ffmpeg {

class Muxer;

class FfmpegWriterInput final : public WriterInput {
public:
    FfmpegWriterInput(MediaType type, OutputSettings settings) : type_(type), settings_(std::move(settings)) {}
    ~FfmpegWriterInput() override;

    MediaType mediaType() const override { return type_; }
    void setExpectsMediaDataInRealTime(bool realTime) override;
    bool isReadyForMoreMediaData() override;
    bool append(const SampleBuffer& sample) override;
    void markAsFinished() override;

    // Whether the settings make a track this container can hold.
    bool fits(FileType type) const;
    // Opens the encoder for the muxer's track `stream` and starts the thread.
    bool begin(Muxer& muxer, int stream, std::shared_ptr<WritingState> state, Error& error);
    // Lets the thread encode what is queued and end the track, at the session
    // end when there is one.
    void finish(std::optional<MediaTime> sessionDuration);
    // Makes the thread stop at once, dropping what is queued.
    void abort();
    void join();

private:
    bool takes(const SampleBuffer& sample) const;
    size_t capacity() const;
    void run();
    void encode(const SampleBuffer& sample);

    const MediaType type_;
    const OutputSettings settings_;
    bool realTime_ = false;
    std::unique_ptr<TrackEncoder> encoder_;
    std::chrono::steady_clock::time_point formatDeadline_;
    bool formatSettled_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<WritingState> state_;
    std::deque<SampleBuffer> queue_;
    bool markedFinished_ = false;
    bool finishing_ = false;
    bool aborted_ = false;
    std::optional<MediaTime> sessionDuration_;

    std::mutex joinMutex_;
    std::thread thread_;
};

}  // namespace kavlin::ffmpeg
