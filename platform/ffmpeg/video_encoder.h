// H.264 video through libx264: BGRA pictures of any size, converted to 4:2:0
// at the track's size, at their own times (variable frame rate).
#pragma once

#include <deque>
#include <memory>

#include "platform/ffmpeg/track_encoder.h"
#include "contracts/media/movie_writer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace kavlin::ffmpeg {

class Muxer;

class VideoEncoder final : public TrackEncoder {
public:
    static std::unique_ptr<VideoEncoder> open(const VideoOutputSettings& settings, bool realTime, Muxer& muxer,
                                              int stream, Error& error);
    ~VideoEncoder() override;

    bool encode(const SampleBuffer& sample, MediaTime offset, Error& error) override;
    bool finish(std::optional<MediaTime> sessionDuration, Error& error) override;

private:
    VideoEncoder(Muxer& muxer, int stream) : muxer_(muxer), stream_(stream) {}
    bool prepareScaler(const ImageBuffer& image, Error& error);
    bool send(const AVFrame* frame, Error& error);

    Muxer& muxer_;
    int stream_;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    int64_t lastPts_ = -1;
    // What x264 is told of each picture's time, and its own time, for the
    // pictures still inside it.
    struct PictureTimes {
        int64_t rateControl;
        int64_t own;
    };
    std::deque<PictureTimes> ownTimes_;
    int64_t lastRateControlPts_ = 0;
    int64_t frameTicks_ = 1;
    // Key frames come at most this far apart (in the track's time base),
    // whatever the frame rate: pictures of a still screen may be seconds apart.
    int64_t keyFrameDistance_ = 0;
    int64_t lastKeyPts_ = 0;
};

}  // namespace kavlin::ffmpeg
