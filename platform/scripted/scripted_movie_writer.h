// Movie writers that record what they were asked to do, for tests.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contracts/media/movie_writer.h"

namespace kavlin::scripted {

class ScriptedWriterInput final : public WriterInput {
public:
    ScriptedWriterInput(MediaType type, OutputSettings settings) : settings(std::move(settings)), type_(type) {}

    MediaType mediaType() const override { return type_; }
    void setExpectsMediaDataInRealTime(bool realTime) override { expectsRealTime = realTime; }
    bool isReadyForMoreMediaData() override;
    bool append(const SampleBuffer& sample) override;
    void markAsFinished() override { finished = true; }

    // Answers of isReadyForMoreMediaData, in order; `ready` once they run out.
    std::deque<bool> readyAnswers;
    bool ready = true;

    const OutputSettings settings;
    bool expectsRealTime = false;
    bool finished = false;
    std::vector<SampleBuffer> appended;
    std::vector<MediaTime> appendedTimes() const;

private:
    MediaType type_;
    std::mutex mutex_;
};

class ScriptedMovieWriter final : public MovieWriter {
public:
    ScriptedMovieWriter(std::string path, FileType type) : path(std::move(path)), type(type) {}

    std::shared_ptr<WriterInput> createInput(MediaType type, const OutputSettings& settings) override;
    bool canAddInput(const WriterInput& input) override;
    void addInput(std::shared_ptr<WriterInput> input) override { inputs.push_back(std::move(input)); }
    bool startWriting() override;
    void startSession(MediaTime sourceTime) override { sessionStart = sourceTime; }
    void endSession(MediaTime sourceTime) override { sessionEnd = sourceTime; }
    void finishWriting(std::function<void()> completion) override;
    void cancelWriting() override;
    WriterStatus status() override { return status_; }
    std::optional<Error> error() override { return error_; }

    const std::string path;
    const FileType type;
    std::vector<std::shared_ptr<WriterInput>> inputs;
    // Told of each input the writer makes.
    std::function<void(std::shared_ptr<ScriptedWriterInput>)> inputCreated;

    // Script: refuse inputs of a media type, refuse to start, fail at the end.
    std::optional<MediaType> refuseInputsOf;
    int refuseStartWriting = 0;       // how many startWriting calls answer false
    std::optional<Error> startError;  // the error a refused start leaves
    std::optional<Error> failFinishingWith;
    bool failFinishingWithoutError = false;
    // Script: the writer fails while writing, as a full disk makes it.
    void failWhileWriting(Error error) {
        status_ = WriterStatus::Failed;
        error_ = std::move(error);
    }

    int startWritingCalls = 0;
    std::optional<MediaTime> sessionStart;
    std::optional<MediaTime> sessionEnd;
    int finishCalls = 0;
    bool cancelled = false;

private:
    WriterStatus status_ = WriterStatus::Unknown;
    std::optional<Error> error_;
};

class ScriptedMovieWriting final : public MovieWriting {
public:
    std::shared_ptr<MovieWriter> createWriter(const std::string& path, FileType type, Error& error) override;

    std::optional<Error> createError;
    std::vector<std::shared_ptr<ScriptedMovieWriter>> writers;
    // The inputs of every writer made here, in the order they were made.
    std::vector<std::shared_ptr<ScriptedWriterInput>> inputs;
    // Applied to each writer as it is made.
    std::function<void(ScriptedMovieWriter&)> configureWriter;
};

}  // namespace kavlin::scripted
