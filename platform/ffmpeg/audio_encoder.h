// Audio through libswresample into AAC, or into PCM as the samples come.
//
// Each buffer is placed where its presentation time says: a gap before it is
// filled with silence and an overlap with what was already written is cut
// from its head, so the track never drifts from the session's timeline.
#pragma once

#include <memory>

#include "platform/ffmpeg/track_encoder.h"
#include "contracts/media/movie_writer.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/samplefmt.h>
}

struct AVAudioFifo;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace kavlin::ffmpeg {

class Muxer;

class AudioEncoder final : public TrackEncoder {
public:
    static std::unique_ptr<AudioEncoder> openAAC(const AudioOutputSettings& settings, Muxer& muxer, int stream,
                                                 Error& error);
    // The track takes the format of its first sample.
    static std::unique_ptr<AudioEncoder> openPCM(Muxer& muxer, int stream);
    ~AudioEncoder() override;

    bool encode(const SampleBuffer& sample, MediaTime offset, Error& error) override;
    bool finish(std::optional<MediaTime> sessionDuration, Error& error) override;
    bool formatPending() const override { return codec_ == nullptr; }
    bool settleFormat(Error& error) override;

private:
    struct Format {
        AVCodecID codec;
        AVSampleFormat sampleFormat;
        int sampleRate;
        int channelCount;
        int64_t bitRate;
    };

    AudioEncoder(Muxer& muxer, int stream) : muxer_(muxer), stream_(stream) {}
    bool open(const Format& format, Error& error);
    bool prepareConverter(const AudioFormat& format, Error& error);
    bool convert(const uint8_t* samples, int64_t frames, Error& error);
    bool convertSilence(int64_t frames, Error& error);
    bool drainConverter(Error& error);
    bool reserveScratch(int samples, Error& error);
    bool store(int samples, Error& error);
    bool encodeHeld(int64_t limit, bool final, Error& error);
    bool send(const AVFrame* frame, Error& error);

    Muxer& muxer_;
    int stream_;
    AVCodecContext* codec_ = nullptr;
    int frameSize_ = 0;
    SwrContext* converter_ = nullptr;
    AudioFormat converterFormat_;
    AVAudioFifo* held_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    uint8_t** scratch_ = nullptr;
    int scratchCapacity_ = 0;
    // Samples that have left the converter, at the track's rate; the next
    // converted sample lands at produced_ + the converter's delay.
    int64_t produced_ = 0;
    int64_t encoded_ = 0;
    // The first sample starts the track exactly at the session start; later
    // ones are moved only when they are clearly off.
    bool placeExactly_ = true;
};

}  // namespace kavlin::ffmpeg
