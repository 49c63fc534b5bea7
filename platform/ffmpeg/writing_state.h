// What a writer shares with its inputs' threads: the status, the first error,
// and where the session starts.
#pragma once

#include <mutex>
#include <optional>

#include "contracts/media/error.h"
#include "contracts/media/media_time.h"
#include "contracts/media/movie_writer.h"

namespace kavlin::ffmpeg {

class WritingState {
public:
    WriterStatus status() const;
    std::optional<Error> error() const;
    std::optional<MediaTime> sessionStart() const;
    // Samples are taken only while writing, once the session has started.
    bool acceptsSamples() const;

    bool begin();
    void startSession(MediaTime start);
    // A writing (or starting) file fails; the first error is the one kept.
    void fail(Error error);
    // Writing ends well, unless it failed or was cancelled meanwhile.
    void complete();
    // False when the file was already complete: it is kept.
    bool cancel();

private:
    mutable std::mutex mutex_;
    WriterStatus status_ = WriterStatus::Unknown;
    std::optional<Error> error_;
    std::optional<MediaTime> sessionStart_;
};

}  // namespace kavlin::ffmpeg
