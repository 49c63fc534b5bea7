/*
 * Takes one movie from its set-up to a closed file: inputs are made, then added, startWriting
 * opens the file and the muxer and starts the encoders, and finishWriting drains them before it
 * completes the movie. The status lives in a WritingState shared with the inputs, so a failure on
 * an encoder thread reaches the writer without a call back. mutex_ covers the lists, the muxer and
 * the finishing stage, and is let go while encoders flush.
 */
#include "platform/ffmpeg/ffmpeg_movie_writer.h"

#include <algorithm>

#include "dispatch/dispatch.h"
#include "platform/ffmpeg/writer_error.h"

namespace kavlin::ffmpeg {

// The encoder threads use the muxer by reference, and muxer_ is destroyed before inputs_, so the
// threads must have ended before the members go.
FfmpegMovieWriter::~FfmpegMovieWriter() { stopInputs(); }

std::shared_ptr<WriterInput> FfmpegMovieWriter::createInput(MediaType type, const OutputSettings& settings) {
    auto input = std::make_shared<FfmpegWriterInput>(type, settings);
    std::lock_guard lock(mutex_);
    made_.push_back(input);
    return input;
}

bool FfmpegMovieWriter::canAddInput(const WriterInput& input) {
    std::lock_guard lock(mutex_);
    return canAddLocked(input);
}

std::shared_ptr<FfmpegWriterInput> FfmpegMovieWriter::madeInput(const WriterInput& input) const {
    auto found = std::find_if(made_.begin(), made_.end(), [&input](const auto& made) { return made.get() == &input; });
    return found == made_.end() ? nullptr : *found;
}

bool FfmpegMovieWriter::canAddLocked(const WriterInput& input) const {
    std::shared_ptr<FfmpegWriterInput> ours = madeInput(input);
    if (!ours || state_->status() != WriterStatus::Unknown || !ours->fits(type_)) return false;
    return std::find(inputs_.begin(), inputs_.end(), ours) == inputs_.end();
}

void FfmpegMovieWriter::addInput(std::shared_ptr<WriterInput> input) {
    std::lock_guard lock(mutex_);
    if (input && canAddLocked(*input)) inputs_.push_back(madeInput(*input));
}

bool FfmpegMovieWriter::startWriting() {
    std::lock_guard lock(mutex_);
    if (state_->status() != WriterStatus::Unknown) return false;
    if (inputs_.empty()) return failToStart(writerError("The movie “" + path_ + "” has no tracks to write"));
    Error error;
    file_ = FileOutput::create(path_, error);
    if (!file_) return failToStart(error);
    muxer_ = Muxer::create(type_, path_, *file_, error);
    if (!muxer_) return failToStart(error);
    std::vector<int> streams;
    // All streams exist before any input begins: the muxer writes its header once every track it
    // knows is configured, and a track added later would be missing from it.
    for (size_t i = 0; i < inputs_.size(); ++i) streams.push_back(muxer_->addStream());
    if (std::find(streams.begin(), streams.end(), -1) != streams.end())
        return failToStart(writerError("Cannot add the tracks of the movie “" + path_ + "”"));
    state_->begin();
    for (size_t i = 0; i < inputs_.size(); ++i)
        if (!inputs_[i]->begin(*muxer_, streams[i], state_, error)) return failToStart(error);
    return true;
}

// Inputs that began before the failure already have threads on the muxer, so they stop before the
// file goes; joining one that never began does nothing. The caller holds mutex_.
bool FfmpegMovieWriter::failToStart(Error error) {
    stopInputs();
    if (file_) file_->remove();
    state_->fail(std::move(error));
    return false;
}

void FfmpegMovieWriter::startSession(MediaTime sourceTime) { state_->startSession(sourceTime); }

void FfmpegMovieWriter::endSession(MediaTime sourceTime) {
    std::lock_guard lock(mutex_);
    if (!sessionEnd_) sessionEnd_ = sourceTime;
}

void FfmpegMovieWriter::finishWriting(std::function<void()> completion) {
    std::unique_lock lock(mutex_);
    if (finishing_ == Finishing::Done) {
        lock.unlock();
        dispatch::spawnThread("writer.finish", std::move(completion)).detach();
        return;
    }
    // A second request waits for the first finish, so it cannot cut it short.
    completions_.push_back(std::move(completion));
    if (finishing_ == Finishing::Running) return;
    finishing_ = Finishing::Running;
    dispatch::spawnThread("writer.finish", [self = shared_from_this()] {
        self->finishFile();
        std::vector<std::function<void()>> completions;
        {
            std::lock_guard lock(self->mutex_);
            self->finishing_ = Finishing::Done;
            // Done and the swap share one lock, so a concurrent request either lands in this batch
            // or sees Done; none is left waiting. The completions then run unlocked and may call
            // the writer.
            completions.swap(self->completions_);
        }
        for (auto& completion : completions) completion();
    }).detach();
}

void FfmpegMovieWriter::finishFile() {
    if (state_->status() == WriterStatus::Unknown)
        state_->fail(writerError("The movie “" + path_ + "” was finished before writing started"));
    std::optional<MediaTime> sessionDuration;
    std::vector<std::shared_ptr<FfmpegWriterInput>> inputs;
    {
        std::lock_guard lock(mutex_);
        std::optional<MediaTime> start = state_->sessionStart();
        // A session from 10 s to 12.5 s lasts 2.5 s; an end before the start counts as zero, not
        // negative.
        if (start && sessionEnd_) sessionDuration = std::max(*sessionEnd_ - *start, MediaTime::make(0, 1));
        if (sessionDuration && muxer_) muxer_->setSessionDuration(*sessionDuration);
        inputs = inputs_;
    }
    // Unlocked while the encoders flush, so that a cancel can come through.
    for (auto& input : inputs) input->finish(sessionDuration);
    // Joined only after all were told to finish, so the tracks flush side by side. Once the
    // threads are gone, no packet can reach the muxer behind its finish.
    for (auto& input : inputs) input->join();

    std::lock_guard lock(mutex_);
    Error error;
    if (state_->status() == WriterStatus::Writing) {
        if (muxer_->finish(error) && file_->close(error))
            state_->complete();
        else
            state_->fail(error);
    }
    if (state_->status() == WriterStatus::Failed && file_) keepPlayablePart();
}

// A movie that failed half-way, on a full disk for example, keeps the
// fragments it completed, which play; without any it is removed.
void FfmpegMovieWriter::keepPlayablePart() {
    std::optional<int64_t> length = muxer_ ? muxer_->playableLength() : std::nullopt;
    if (!length || !file_->truncate(*length)) file_->remove();
}

void FfmpegMovieWriter::cancelWriting() {
    std::lock_guard lock(mutex_);
    if (!state_->cancel()) return;
    // The finishing thread may be joining the same inputs, unlocked; stopping them here lets it go
    // on, and it then finds the status changed.
    stopInputs();
    if (muxer_) muxer_->abandon();
    if (file_) file_->remove();
}

void FfmpegMovieWriter::stopInputs() {
    // All are aborted before the first join, so the wait is for the slowest encoder, not for the
    // sum of them.
    for (auto& input : inputs_) input->abort();
    for (auto& input : inputs_) input->join();
}

WriterStatus FfmpegMovieWriter::status() { return state_->status(); }

std::optional<Error> FfmpegMovieWriter::error() { return state_->error(); }

}  // namespace kavlin::ffmpeg
