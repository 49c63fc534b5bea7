/*
 * Carries samples from the caller to one track's encoder: append checks a sample and queues it,
 * and run takes it off on the input's own thread and encodes it at its time within the session.
 * begin must come first, as samples are refused until it hands over the shared state. After that,
 * finish lets the queue drain and ends the track, while abort drops the queue; join waits for
 * either. mutex_ guards the queue and the stop requests, and encoding happens outside it.
 */
#include "platform/ffmpeg/ffmpeg_writer_input.h"

#include <algorithm>

#include "dispatch/dispatch.h"
#include "platform/ffmpeg/audio_encoder.h"
#include "platform/ffmpeg/video_encoder.h"

namespace kavlin::ffmpeg {

namespace {

// Pictures usually belong to the capture's pool of 8, of which the recorder
// keeps one (its last frame) and the capture needs one to grab into: six may
// wait here, 100 ms at 60 fps. Audio buffers are small and come in bursts.
constexpr size_t kVideoQueueDepth = 6;
constexpr size_t kAudioQueueDepth = 64;
// Whatever waits here is encoded when the recording stops, so the queue holds
// no more pixels than the encoder gets through in a fraction of a second:
// six pictures of 1080p, three of 4K, one of 8K.
constexpr int64_t kVideoQueuePixels = 12 * 1920 * 1080;

// How long a PCM track waits for its first sample to learn its format. The
// other tracks' packets wait with it, since the file's header needs them all.
constexpr std::chrono::seconds kFormatWait{1};

// Sides must be even because 4:2:0 chroma halves both. An optional value that is absent passes.
bool validVideo(const VideoOutputSettings& video) {
    return video.width >= 2 && video.height >= 2 && video.width % 2 == 0 && video.height % 2 == 0 &&
           video.averageBitRate > 0 && video.expectedSourceFrameRate.value_or(1) > 0 &&
           video.maxKeyFrameIntervalDuration.value_or(1) > 0;
}

bool validAudio(const AudioOutputSettings& audio) {
    return audio.formatID == AudioOutputSettings::kFormatAAC && audio.sampleRate >= 8000 && audio.sampleRate <= 96000 &&
           audio.channelCount >= 1 && audio.channelCount <= 8 && audio.encoderBitRate > 0;
}

// The last row needs no padding: 100 by 2 pixels at 448 bytes a row need 448 + 400 = 848 bytes,
// not 896.
bool validPicture(const ImageBuffer& image) {
    return image.width > 0 && image.height > 0 && image.bytesPerRow >= image.width * 4 &&
           image.bytes().size() >= static_cast<size_t>(image.bytesPerRow) * (image.height - 1) + image.width * 4;
}

bool validSound(const AudioFormat& format) {
    bool encoding =
        (format.isFloat() && format.bitsPerChannel == 32) || (!format.isFloat() && format.bitsPerChannel == 16);
    return encoding && format.channelCount >= 1 && format.channelCount <= 8 && format.sampleRate >= 1000 &&
           format.sampleRate <= 384000;
}

}  // namespace

FfmpegWriterInput::~FfmpegWriterInput() {
    abort();
    join();
}

void FfmpegWriterInput::setExpectsMediaDataInRealTime(bool realTime) { realTime_ = realTime; }

size_t FfmpegWriterInput::capacity() const {
    if (type_ != MediaType::Video) return kAudioQueueDepth;
    const auto* video = std::get_if<VideoOutputSettings>(&settings_);
    int64_t pixels = video ? int64_t{video->width} * video->height : 0;
    if (pixels <= 0) return kVideoQueueDepth;
    // The budget is 24,883,200 pixels: 1080p gives 12, cut to 6; 4K gives 3; 8K gives 0, raised to
    // 1, since a queue of none would refuse every picture.
    return static_cast<size_t>(std::clamp<int64_t>(kVideoQueuePixels / pixels, 1, kVideoQueueDepth));
}

bool FfmpegWriterInput::isReadyForMoreMediaData() {
    std::lock_guard lock(mutex_);
    return state_ && state_->acceptsSamples() && !markedFinished_ && !finishing_ && queue_.size() < capacity();
}

bool FfmpegWriterInput::takes(const SampleBuffer& sample) const {
    if (!sample.dataIsReady() || !sample.presentationTime().isValid()) return false;
    if (type_ == MediaType::Video) return sample.imageBuffer() && validPicture(*sample.imageBuffer());
    return sample.audioData() && sample.audioFormat() && validSound(*sample.audioFormat()) && sample.sampleCount() > 0;
}

bool FfmpegWriterInput::append(const SampleBuffer& sample) {
    if (!takes(sample)) return false;
    {
        std::lock_guard lock(mutex_);
        // Repeats the readiness test under the lock, since an earlier answer of
        // isReadyForMoreMediaData may be out of date by now.
        if (!state_ || !state_->acceptsSamples() || markedFinished_ || finishing_ || queue_.size() >= capacity())
            return false;
        queue_.push_back(sample);
    }
    wake_.notify_one();
    return true;
}

void FfmpegWriterInput::markAsFinished() {
    std::lock_guard lock(mutex_);
    // Only closes the input to new samples; the thread goes on waiting until finish or abort.
    markedFinished_ = true;
}

bool FfmpegWriterInput::fits(FileType type) const {
    if (type_ == MediaType::Video) {
        const auto* video = std::get_if<VideoOutputSettings>(&settings_);
        return type == FileType::QuickTimeMovie && video && validVideo(*video);
    }
    if (const auto* audio = std::get_if<AudioOutputSettings>(&settings_)) return validAudio(*audio);
    // Raw PCM has no place in an .m4a.
    return std::holds_alternative<std::monostate>(settings_) && type == FileType::QuickTimeMovie;
}

bool FfmpegWriterInput::begin(Muxer& muxer, int stream, std::shared_ptr<WritingState> state, Error& error) {
    if (const auto* video = std::get_if<VideoOutputSettings>(&settings_))
        encoder_ = VideoEncoder::open(*video, realTime_, muxer, stream, error);
    else if (const auto* audio = std::get_if<AudioOutputSettings>(&settings_))
        encoder_ = AudioEncoder::openAAC(*audio, muxer, stream, error);
    else
        encoder_ = AudioEncoder::openPCM(muxer, stream);
    if (!encoder_) return false;
    {
        std::lock_guard lock(mutex_);
        state_ = std::move(state);
    }
    formatDeadline_ = std::chrono::steady_clock::now() + kFormatWait;
    // Started last, since run uses the encoder, the state and the deadline set above. Samples
    // appended before it are found in the queue by its first wait.
    thread_ = dispatch::spawnThread(type_ == MediaType::Video ? "writer.video" : "writer.audio", [this] { run(); });
    return true;
}

void FfmpegWriterInput::finish(std::optional<MediaTime> sessionDuration) {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        sessionDuration_ = sessionDuration;
    }
    wake_.notify_one();
}

void FfmpegWriterInput::abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        queue_.clear();
    }
    wake_.notify_one();
}

void FfmpegWriterInput::join() {
    // A cancel and the finishing thread can both get here; the mutex lets one join, and the other
    // then finds nothing to join.
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

void FfmpegWriterInput::run() {
    for (;;) {
        std::unique_lock lock(mutex_);
        auto woken = [this] { return aborted_ || finishing_ || !queue_.empty(); };
        if (encoder_->formatPending() && !formatSettled_) {
            // Gives false only when the deadline passes with nothing to do. The deadline is fixed
            // in begin, so wake-ups do not extend it, and formatSettled_ keeps a passed one from
            // making the loop spin.
            if (!wake_.wait_until(lock, formatDeadline_, woken)) {
                lock.unlock();
                formatSettled_ = true;
                Error error;
                if (!encoder_->settleFormat(error)) state_->fail(error);
                continue;
            }
        } else {
            wake_.wait(lock, woken);
        }
        if (aborted_) return;
        // Samples go before the finish request, so all that was queued is encoded before the track
        // ends.
        if (!queue_.empty()) {
            SampleBuffer sample = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            encode(sample);
            continue;
        }
        std::optional<MediaTime> sessionDuration = sessionDuration_;
        lock.unlock();
        Error error;
        if (state_->status() == WriterStatus::Writing && !encoder_->finish(sessionDuration, error)) state_->fail(error);
        return;
    }
}

void FfmpegWriterInput::encode(const SampleBuffer& sample) {
    std::optional<MediaTime> start = state_->sessionStart();
    // Once the movie has failed, the queue still drains here, sample by sample, without encoding.
    // A sample is also dropped while no session has started.
    if (state_->status() != WriterStatus::Writing || !start) return;
    Error error;
    // Time counts from the session start: a sample at 12.5 s in a session begun at 10 s is encoded
    // at 2.5 s.
    if (!encoder_->encode(sample, sample.presentationTime() - *start, error)) state_->fail(error);
}

}  // namespace kavlin::ffmpeg
