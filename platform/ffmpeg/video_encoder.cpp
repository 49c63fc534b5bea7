#include "platform/ffmpeg/video_encoder.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/ffmpeg/bgra_to_yuv420.h"
#include "platform/ffmpeg/muxer.h"
#include "platform/ffmpeg/writer_error.h"

namespace kavlin::ffmpeg {

namespace {

// 90 kHz, the usual video clock: whole units for 24, 25, 30, 50 and 60 fps
// and fine enough for capture stamps, yet coarse enough that a still screen
// can hold one frame for half a day within the 32-bit sample durations.
constexpr int kTimescale = 90000;

// Key frames at most this many seconds apart, whatever the settings ask: a
// reader seeking in a movie, or in what a killed process left of one, starts
// decoding at one.
constexpr double kMaxKeyFrameSeconds = 2;

// Screen capture delivers at most 60 frames per second; x264 sizes its rate
// control and key-frame interval from the rate it is told.
constexpr double kDefaultFrameRate = 60;

// More slices only cost compression: two keep up with 3840x2160 at 30 fps.
constexpr unsigned kMaxSliceThreads = 4;

// ultrafast is the preset that keeps 1920x1080 at 60 fps in real time on a
// 2-core machine while capture runs beside it: ffmpeg's x11grab with it uses
// about 0.8 core there, and veryfast already falls behind. No tune: most tunes
// adjust psychovisual, deblocking and quantiser settings that ultrafast
// switches off. A writer fed offline can afford x264's default preset and
// smaller files.
const char* presetFor(bool realTime) { return realTime ? "ultrafast" : "medium"; }

// x264's tools and rate control for real-time pictures, chosen by
// recording bench/quality's scenes (scrolling text, a window dragged over
// text, a video playing on a still page) beside ffmpeg's x11grab at the
// same bit rate. ultrafast drops CABAC and 8x8 transforms (and x264 names
// the profile after the tools it uses); at these bit rates they cost little
// time and gave 0.6 to 0.8 dB more PSNR in files up to 12% smaller. qcomp
// 0.9 (x264's 0.6 otherwise) keeps the quantiser steadier from picture to
// picture, so that slices start a recording as well as frame threads do,
// whose rate control lags the pictures in flight and so reacts less: 0.9 to
// 1.1 dB more in the first second. ipratio 2 (1.4) gives key frames finer
// quantisers, which the pictures predicted from them keep: 0.6 to 0.7 dB
// more after the first second at the same size.
constexpr const char* kRealTimeTuning = "cabac=1:8x8dct=1:qcomp=0.9:ipratio=2";

// The cores this process may run on, which a container or taskset can make
// fewer than the machine has: a slice per core it does not get only costs
// compression and hand-offs.
unsigned usableCores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<unsigned>(CPU_COUNT(&cores));
    return std::thread::hardware_concurrency();
}

}  // namespace

std::unique_ptr<VideoEncoder> VideoEncoder::open(const VideoOutputSettings& settings, bool realTime, Muxer& muxer,
                                                 int stream, Error& error) {
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) {
        error = writerError("This FFmpeg has no libx264 encoder");
        return nullptr;
    }
    std::unique_ptr<VideoEncoder> encoder(new VideoEncoder(muxer, stream));
    encoder->codec_ = avcodec_alloc_context3(x264);
    encoder->frame_ = av_frame_alloc();
    encoder->packet_ = av_packet_alloc();
    if (!encoder->codec_ || !encoder->frame_ || !encoder->packet_) {
        error = ffmpegError("Cannot set up the video encoder", AVERROR(ENOMEM));
        return nullptr;
    }

    double frameRate = settings.expectedSourceFrameRate.value_or(kDefaultFrameRate);
    AVCodecContext* codec = encoder->codec_;
    codec->width = settings.width;
    codec->height = settings.height;
    // Players refuse 4:4:4, which libx264 would keep from RGB input.
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = AVRational{1, kTimescale};
    codec->framerate = av_d2q(frameRate, 100000);
    encoder->frameTicks_ = std::max<int64_t>(1, std::llround(kTimescale / frameRate));
    codec->bit_rate = settings.averageBitRate;
    // No reordering: packets leave in presentation order, so the movie needs
    // no composition offsets and starts exactly at the session start.
    codec->max_b_frames = 0;
    if (settings.maxKeyFrameIntervalDuration)
        codec->gop_size = std::max(1, static_cast<int>(std::lround(*settings.maxKeyFrameIntervalDuration * frameRate)));
    encoder->keyFrameDistance_ = std::llround(
        std::min(settings.maxKeyFrameIntervalDuration.value_or(kMaxKeyFrameSeconds), kMaxKeyFrameSeconds) * kTimescale);
    // Screen pictures are sRGB; tagging the conversion as BT.709 keeps their
    // colours in players, which assume BT.709 for HD video.
    codec->color_range = AVCOL_RANGE_MPEG;
    codec->colorspace = AVCOL_SPC_BT709;
    codec->color_primaries = AVCOL_PRI_BT709;
    codec->color_trc = AVCOL_TRC_BT709;
    if (muxer.needsGlobalHeader()) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // A real-time picture is cut into slices, encoded at once on one thread
    // per core. Frame threads instead encode several pictures at once, each
    // waiting row by row on the one before: encoding the same pictures at
    // this preset and bit rate on two cores, they took 10% (a moving test
    // pattern) to 40% (a flat screen with a moving bar) more CPU than one
    // thread where slices took none, kept one more picture per thread (10 MiB
    // at 1080p), and their rate control, steering by estimates of the
    // pictures still in flight, gave the flat screen 60 instead of 92 dB PSNR
    // at nearly twice the bits; on the test pattern slices lost nothing.
    if (realTime) {
        codec->thread_type = FF_THREAD_SLICE;
        codec->thread_count = static_cast<int>(std::clamp(usableCores(), 1u, kMaxSliceThreads));
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", presetFor(realTime), 0);
    if (settings.highProfileAutoLevel) av_dict_set(&options, "profile", "high", 0);
    if (realTime) av_dict_set(&options, "x264-params", kRealTimeTuning, 0);
    int result = avcodec_open2(codec, x264, &options);
    av_dict_free(&options);
    if (result < 0) {
        error = ffmpegError("Cannot open the H.264 encoder", result);
        return nullptr;
    }

    encoder->frame_->format = codec->pix_fmt;
    encoder->frame_->width = codec->width;
    encoder->frame_->height = codec->height;
    result = av_frame_get_buffer(encoder->frame_, 0);
    if (result < 0) {
        error = ffmpegError("Cannot set up the video encoder", result);
        return nullptr;
    }
    if (!muxer.configure(stream, codec, error)) return nullptr;
    return encoder;
}

VideoEncoder::~VideoEncoder() {
    sws_freeContext(scaler_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
}

bool VideoEncoder::prepareScaler(const ImageBuffer& image, Error& error) {
    if (scaler_ && image.width == sourceWidth_ && image.height == sourceHeight_) return true;
    // Without accurate rounding swscale takes a step off the luma of some
    // rows: a page of grey 251 (luma 232) came out with one row in seven at
    // 231, stripes a player zooming in shows.
    scaler_ = sws_getCachedContext(scaler_, image.width, image.height, AV_PIX_FMT_BGRA, codec_->width, codec_->height,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!scaler_) {
        error = writerError("Cannot convert pictures of " + std::to_string(image.width) + "x" +
                            std::to_string(image.height) + " to the movie's format");
        return false;
    }
    // Full-range BGRA in, BT.709 limited range out, as the direct conversion
    // writes it; a scaler that refuses would give other colours.
    const int* rgb = sws_getCoefficients(SWS_CS_DEFAULT);
    int result = sws_setColorspaceDetails(scaler_, rgb, 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    if (result < 0) {
        error = writerError("Cannot set the colours of the picture conversion (swscale answered " +
                            std::to_string(result) + ")");
        sws_freeContext(scaler_);
        scaler_ = nullptr;
        return false;
    }
    sourceWidth_ = image.width;
    sourceHeight_ = image.height;
    return true;
}

bool VideoEncoder::encode(const SampleBuffer& sample, MediaTime offset, Error& error) {
    const ImageBuffer* image = sample.imageBuffer();
    int64_t pts = convertScale(offset, kTimescale).value;
    // Before the session start, or on the same 90 kHz tick as the previous
    // frame: nothing of it would be seen.
    if (!image || pts < 0 || pts <= lastPts_) return true;
    // The encoder has let go of the previous picture by now, so this keeps
    // the same buffer rather than copying it.
    int result = av_frame_make_writable(frame_);
    if (result < 0) {
        error = ffmpegError("Cannot convert a picture", result);
        return false;
    }
    // On this thread, whole: at about half a millisecond a picture, splitting
    // it across threads would only add hand-offs on two busy cores. x264
    // copies the picture into a frame of its own anyway, so there is no
    // writing into its planes directly.
    if (image->width == codec_->width && image->height == codec_->height) {
        convertBgraToYuv420(*image, {frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1],
                                     frame_->data[2], frame_->linesize[2]});
    } else {
        if (!prepareScaler(*image, error)) return false;
        const uint8_t* source[] = {image->row(0)};
        const int stride[] = {image->bytesPerRow};
        int scaled = sws_scale(scaler_, source, stride, 0, image->height, frame_->data, frame_->linesize);
        if (scaled <= 0) {
            error = ffmpegError("Cannot scale a picture to the movie's size", scaled < 0 ? scaled : AVERROR_EXTERNAL);
            return false;
        }
    }
    // x264's rate control gives each picture bits for the time it shows,
    // which it reads from the time stamps. A picture shown for less than a
    // frame interval (the first, pinned at the session start a few
    // milliseconds before the next capture; one captured late) would get a
    // sliver of them, and the first one sets the quality the recording
    // starts at: for the rate control each picture lasts at least a frame
    // interval, and its packet gets its own time back.
    const int64_t rateControlPts = lastPts_ < 0 ? pts : std::max(pts, lastRateControlPts_ + frameTicks_);
    lastRateControlPts_ = rateControlPts;
    ownTimes_.push_back({rateControlPts, pts});
    frame_->pts = rateControlPts;
    lastPts_ = pts;
    // x264 turns a forced I picture into an IDR picture (closed GOPs).
    const bool forceKey = pts - lastKeyPts_ >= keyFrameDistance_;
    frame_->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (forceKey) lastKeyPts_ = pts;
    return send(frame_, error);
}

bool VideoEncoder::finish(std::optional<MediaTime>, Error& error) { return send(nullptr, error); }

bool VideoEncoder::send(const AVFrame* frame, Error& error) {
    int result = avcodec_send_frame(codec_, frame);
    if (result < 0) {
        error = ffmpegError("Cannot encode video", result);
        return false;
    }
    while ((result = avcodec_receive_packet(codec_, packet_)) >= 0) {
        // Packets leave in the pictures' order: no reordering.
        while (!ownTimes_.empty() && ownTimes_.front().rateControl != packet_->pts) ownTimes_.pop_front();
        if (ownTimes_.empty()) {
            error = writerError("The H.264 encoder gave a picture that was never sent to it");
            return false;
        }
        packet_->pts = packet_->dts = ownTimes_.front().own;
        ownTimes_.pop_front();
        if (packet_->flags & AV_PKT_FLAG_KEY) lastKeyPts_ = std::max(lastKeyPts_, packet_->pts);
        if (!muxer_.write(stream_, packet_, error)) return false;
    }
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    error = ffmpegError("Cannot encode video", result);
    return false;
}

}  // namespace kavlin::ffmpeg
