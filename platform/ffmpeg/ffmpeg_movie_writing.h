// Movie writing on FFmpeg's libraries: QuickTime movies ("mov" muxer) and
// Apple MPEG-4 audio (.m4a, "ipod" muxer), H.264 through libx264, AAC through
// FFmpeg's own encoder, PCM for inputs without settings.
#pragma once

#include "contracts/media/movie_writer.h"

namespace kavlin {

class FfmpegMovieWriting final : public MovieWriting {
public:
    FfmpegMovieWriting();
    // Checks up front what can be checked: the folder exists, nothing is at
    // the path yet, and a file can be created there. The file itself is
    // created when writing starts.
    std::shared_ptr<MovieWriter> createWriter(const std::string& path, FileType type, Error& error) override;
};

}  // namespace kavlin
