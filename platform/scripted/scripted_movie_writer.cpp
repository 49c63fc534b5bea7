/*
 * Plays a movie writer that keeps its samples in memory. The factory makes writers that report
 * each new input back to it, and a writer's status moves to Writing, Completed, Failed or
 * Cancelled as its calls and the scripted failures dictate.
 */
#include "platform/scripted/scripted_movie_writer.h"

namespace kavlin::scripted {

bool ScriptedWriterInput::isReadyForMoreMediaData() {
    std::lock_guard lock(mutex_);
    // Queued answers go first, one per call; once they run out, ready decides.
    if (readyAnswers.empty()) return ready;
    bool answer = readyAnswers.front();
    readyAnswers.pop_front();
    return answer;
}

bool ScriptedWriterInput::append(const SampleBuffer& sample) {
    std::lock_guard lock(mutex_);
    appended.push_back(sample);
    return true;
}

std::vector<MediaTime> ScriptedWriterInput::appendedTimes() const {
    std::vector<MediaTime> times;
    for (const SampleBuffer& sample : appended) times.push_back(sample.presentationTime());
    return times;
}

std::shared_ptr<WriterInput> ScriptedMovieWriter::createInput(MediaType type, const OutputSettings& settings) {
    auto input = std::make_shared<ScriptedWriterInput>(type, settings);
    if (inputCreated) inputCreated(input);
    return input;
}

bool ScriptedMovieWriter::canAddInput(const WriterInput& input) {
    return !(refuseInputsOf && *refuseInputsOf == input.mediaType());
}

bool ScriptedMovieWriter::startWriting() {
    ++startWritingCalls;
    // Counts down: with 2, the first two calls fail and the third starts writing.
    if (refuseStartWriting > 0) {
        --refuseStartWriting;
        error_ = startError;
        return false;
    }
    status_ = WriterStatus::Writing;
    return true;
}

void ScriptedMovieWriter::finishWriting(std::function<void()> completion) {
    ++finishCalls;
    if (failFinishingWith || failFinishingWithoutError) {
        status_ = WriterStatus::Failed;
        // Empty when only failFinishingWithoutError is set, so the writer fails without giving an
        // error.
        error_ = failFinishingWith;
    } else {
        status_ = WriterStatus::Completed;
    }
    // Called before finishWriting() returns, with status and error already settled.
    completion();
}

void ScriptedMovieWriter::cancelWriting() {
    cancelled = true;
    status_ = WriterStatus::Cancelled;
}

std::shared_ptr<MovieWriter> ScriptedMovieWriting::createWriter(const std::string& path, FileType type, Error& error) {
    if (createError) {
        error = *createError;
        return nullptr;
    }
    auto writer = std::make_shared<ScriptedMovieWriter>(path, type);
    // Set before configureWriter runs, so inputs created in that hook are listed too. The lambda
    // keeps a plain pointer to this factory, which must outlive input creation on its writers.
    writer->inputCreated = [this](std::shared_ptr<ScriptedWriterInput> input) { inputs.push_back(std::move(input)); };
    if (configureWriter) configureWriter(*writer);
    writers.push_back(writer);
    return writer;
}

}  // namespace kavlin::scripted
