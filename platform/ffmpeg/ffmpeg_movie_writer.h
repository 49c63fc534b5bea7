// A movie writer on FFmpeg: one file, its muxer, and the inputs that each
// encode one track on their own thread. Finishing runs on a thread of its
// own, so that the caller's queues stay free while encoders flush.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ffmpeg/ffmpeg_writer_input.h"
#include "platform/ffmpeg/file_output.h"
#include "platform/ffmpeg/muxer.h"
#include "platform/ffmpeg/writing_state.h"
#include "contracts/media/movie_writer.h"

namespace kavlin::ffmpeg {

class FfmpegMovieWriter final : public MovieWriter, public std::enable_shared_from_this<FfmpegMovieWriter> {
public:
    FfmpegMovieWriter(std::string path, FileType type) : path_(std::move(path)), type_(type) {}
    ~FfmpegMovieWriter() override;

    std::shared_ptr<WriterInput> createInput(MediaType type, const OutputSettings& settings) override;
    bool canAddInput(const WriterInput& input) override;
    void addInput(std::shared_ptr<WriterInput> input) override;
    bool startWriting() override;
    void startSession(MediaTime sourceTime) override;
    void endSession(MediaTime sourceTime) override;
    void finishWriting(std::function<void()> completion) override;
    void cancelWriting() override;
    WriterStatus status() override;
    std::optional<Error> error() override;

private:
    enum class Finishing { NotAsked, Running, Done };

    std::shared_ptr<FfmpegWriterInput> madeInput(const WriterInput& input) const;
    bool canAddLocked(const WriterInput& input) const;
    bool failToStart(Error error);
    void finishFile();
    void keepPlayablePart();
    void stopInputs();

    const std::string path_;
    const FileType type_;
    const std::shared_ptr<WritingState> state_ = std::make_shared<WritingState>();

    std::mutex mutex_;
    std::vector<std::shared_ptr<FfmpegWriterInput>> made_;
    std::vector<std::shared_ptr<FfmpegWriterInput>> inputs_;
    std::unique_ptr<FileOutput> file_;
    std::unique_ptr<Muxer> muxer_;
    std::optional<MediaTime> sessionEnd_;
    Finishing finishing_ = Finishing::NotAsked;
    std::vector<std::function<void()>> completions_;
};

}  // namespace kavlin::ffmpeg
