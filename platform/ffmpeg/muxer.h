// The container side of a writer: one libavformat muxer ("mov" for QuickTime
// movies, "ipod" for .m4a), shared by the encoder threads of its inputs.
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

#include "recorder/media/platform/error.h"
#include "recorder/media/platform/media_time.h"
#include "recorder/media/platform/movie_writer.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace kavlin::ffmpeg {

class Muxer {
public:
    static std::unique_ptr<Muxer> create(FileType type, const std::string& path, AVIOContext* io, Error& error);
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
    // for its own duration when the session has none), then the index. The
    // file stays open.
    bool finish(Error& error);
    // Stops all writing; later calls fail without touching the file.
    void abandon();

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

    explicit Muxer(AVFormatContext* context) : context_(context) {}
    bool endTrack(Track& track, Error& error);
    bool emit(Track& track, AVPacket* packet, Error& error);
    bool send(Track& track, AVPacket* packet, Error& error);
    bool writeHeader(Error& error);
    bool checkOutput(Error& error);

    std::mutex mutex_;
    AVFormatContext* context_;
    std::vector<Track> tracks_;
    std::deque<std::pair<int, AVPacket*>> waiting_;
    std::optional<MediaTime> sessionDuration_;
    bool headerWritten_ = false;
    bool closed_ = false;
    std::optional<Error> failure_;
};

}  // namespace kavlin::ffmpeg
