// The container side of a writer: one libavformat muxer ("mov" for QuickTime
// movies, "ipod" for .m4a), shared by the encoder threads of its inputs.
//
// While recording, the file is a fragmented movie: a header that describes
// the tracks, then fragments of about a second, each its own small index
// followed by its samples, on disk as soon as it is complete. A process
// that is killed leaves a movie that plays up to its last fragment. At a
// normal finish the file becomes a standard movie without moving a byte of
// media: the complete index (MovieIndex) is written after the last fragment,
// and the header is rewritten into the file type, free space and one media
// box that encloses every fragment.
//
// The muxer owns the session's timeline rules that can only be applied to
// encoded packets: each packet lasts until the next one of its track, the
// last one lasts until the session end, and nothing at or after the end is
// kept. To know a packet's duration it holds back the latest packet of each
// track until the next one (or the end) arrives.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "platform/ffmpeg/file_output.h"
#include "platform/ffmpeg/movie_index.h"
#include "contracts/media/error.h"
#include "contracts/media/media_time.h"
#include "contracts/media/movie_writer.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace kavlin::ffmpeg {

class Muxer {
public:
    static std::unique_ptr<Muxer> create(FileType type, const std::string& path, FileOutput& file, Error& error);
    ~Muxer();
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    // Encoders must then put their parameter sets in extradata.
    bool needsGlobalHeader() const;
    // Adds a track whose format comes later, through configure. Every track
    // is added before the first one is configured.
    int addStream();
    // Gives a track its codec parameters and time base. The file's header is
    // written as soon as every track has one; packets wait until then.
    bool configure(int stream, const AVCodecContext* codec, Error& error);
    // Takes an encoded packet in its codec's time base (1/N); the muxer
    // takes its reference and leaves the caller's packet empty.
    bool write(int stream, AVPacket* packet, Error& error);
    // The session's length: no packet of any track reaches past it.
    void setSessionDuration(MediaTime duration);
    // Writes each track's held-back packet, lasting until the session end (or
    // for its own duration when the session has none), the last fragment,
    // then turns the file into a standard movie. The file stays open.
    bool finish(Error& error);
    // Stops all writing; later calls fail without touching the file.
    void abandon();
    // After a failure: the length of the file's start that is a playable
    // fragmented movie, when it holds at least one fragment.
    std::optional<int64_t> playableLength();

private:
    struct Track {
        AVStream* stream = nullptr;
        AVRational timeBase{0, 1};
        bool configured = false;
        AVPacket* pending = nullptr;
        int64_t lastDuration = 0;
        int64_t nominalDuration = 0;
        std::optional<int64_t> end;
    };

    Muxer(AVFormatContext* context, FileOutput& file, std::unique_ptr<MovieIndex> index)
        : context_(context), file_(file), index_(std::move(index)) {}
    bool endTrack(Track& track, Error& error);
    bool emit(Track& track, AVPacket* packet, Error& error);
    bool send(Track& track, AVPacket* packet, Error& error);
    bool writeHeader(Error& error);
    bool cutFragment(Error& error);
    bool indexFragment(const std::string& fragment, int64_t start, Error& error);
    bool makeStandard(Error& error);
    bool checkOutput(Error& error);
    bool fail(Error failure, Error& error);

    std::mutex mutex_;
    AVFormatContext* context_;
    FileOutput& file_;
    std::unique_ptr<MovieIndex> index_;
    std::vector<Track> tracks_;
    std::deque<std::pair<int, AVPacket*>> waiting_;
    std::optional<MediaTime> sessionDuration_;
    bool headerWritten_ = false;
    // The packets of the fragment being gathered, kept for the index until
    // the fragment is on disk, and the time of its first one in seconds.
    std::vector<std::pair<int, AVPacket*>> fragment_;
    double fragmentStart_ = 0;
    bool fragmentHasPictures_ = false;
    // Where the first fragment starts, and where the last complete one ends.
    int64_t headerLength_ = 0;
    int64_t fragmentsEnd_ = 0;
    bool headerRewritten_ = false;
    bool closed_ = false;
    std::optional<Error> failure_;
};

}  // namespace kavlin::ffmpeg
