// Movie writing: a writer for one file, and inputs that each become one
// track of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "contracts/media/error.h"
#include "contracts/media/media_time.h"
#include "contracts/media/sample_buffer.h"

namespace kavlin {

enum class FileType { QuickTimeMovie, AppleM4A };
enum class MediaType { Video, Audio };

// Raw values as the callers test them.
enum class WriterStatus : int { Unknown = 0, Writing = 1, Completed = 2, Failed = 3, Cancelled = 4 };

struct VideoOutputSettings {
    int width = 0;
    int height = 0;
    int64_t averageBitRate = 0;
    // H.264 High profile with an automatic level when set; the encoder's
    // choice otherwise.
    bool highProfileAutoLevel = false;
    std::optional<double> expectedSourceFrameRate;
    std::optional<double> maxKeyFrameIntervalDuration;  // seconds
};

struct AudioOutputSettings {
    static constexpr uint32_t kFormatAAC = 0x61616320;  // 'aac '

    uint32_t formatID = kFormatAAC;
    double sampleRate = 48000;
    int channelCount = 1;
    int64_t encoderBitRate = 128000;
};

// No settings: samples are stored as they come (PCM audio).
using OutputSettings = std::variant<std::monostate, VideoOutputSettings, AudioOutputSettings>;

class WriterInput {
public:
    virtual ~WriterInput() = default;
    virtual MediaType mediaType() const = 0;
    virtual void setExpectsMediaDataInRealTime(bool realTime) = 0;
    virtual bool isReadyForMoreMediaData() = 0;
    // Never blocks: a sample offered while the input is not ready is refused.
    virtual bool append(const SampleBuffer& sample) = 0;
    virtual void markAsFinished() = 0;
};

class MovieWriter {
public:
    virtual ~MovieWriter() = default;
    // A new input for one track of this writer's file. A writer adds only
    // inputs it made itself, each once.
    virtual std::shared_ptr<WriterInput> createInput(MediaType type, const OutputSettings& settings) = 0;
    virtual bool canAddInput(const WriterInput& input) = 0;
    virtual void addInput(std::shared_ptr<WriterInput> input) = 0;
    virtual bool startWriting() = 0;
    virtual void startSession(MediaTime sourceTime) = 0;
    virtual void endSession(MediaTime sourceTime) = 0;
    // The completion comes exactly once, on a thread of the writer's own,
    // also when writing failed.
    virtual void finishWriting(std::function<void()> completion) = 0;
    // Stops writing and removes the partial file.
    virtual void cancelWriting() = 0;
    virtual WriterStatus status() = 0;
    virtual std::optional<Error> error() = 0;
};

// Creates writers for one platform.
class MovieWriting {
public:
    virtual ~MovieWriting() = default;
    // Fails when the folder does not exist, the file cannot be created, or a
    // file already exists at the path.
    virtual std::shared_ptr<MovieWriter> createWriter(const std::string& path, FileType type, Error& error) = 0;
};

}  // namespace kavlin
