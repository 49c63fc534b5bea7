/*
 * Converts captured audio to the codec's format, places it on the track's timeline and passes
 * encoded packets to the muxer. encode compares a buffer's offset with the frames produced so far,
 * fills a gap with silence or cuts an overlap, and sends the rest through the resampler into a
 * FIFO that feeds the codec in frames. AAC opens its codec at once, PCM on its first usable
 * sample. finish comes last: it drains the resampler, fits the track to the session and flushes
 * the codec. The methods share counters and a scratch buffer without taking a lock.
 */
#include "platform/ffmpeg/audio_encoder.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "platform/ffmpeg/muxer.h"
#include "platform/ffmpeg/writer_error.h"

namespace kavlin::ffmpeg {

namespace {

// Stamp jitter of capture streams stays well below this, so it never causes a
// correction; a real gap or overlap is larger and is repaired. Lip-sync errors
// only become noticeable above about 45 ms.
constexpr int kDriftToleranceMs = 10;

// Converted in pieces, so that a long gap of silence needs little memory.
constexpr int kChunkFrames = 4096;

// PCM packets carry as many frames as one AAC packet does.
constexpr int kPcmFrames = 1024;

// A microphone's usual format, for a PCM track that must be described
// before its first sample arrives.
constexpr AudioFormat kDefaultPcm{48000, 1, AudioFormat::kIsFloat | AudioFormat::kIsPacked, 32};

// Both results are packed (interleaved) formats. Any other input gives NONE, and encode skips such
// a buffer without an error.
AVSampleFormat sampleFormatOf(const AudioFormat& format) {
    if (format.isFloat() && format.bitsPerChannel == 32) return AV_SAMPLE_FMT_FLT;
    if (!format.isFloat() && format.bitsPerChannel == 16) return AV_SAMPLE_FMT_S16;
    return AV_SAMPLE_FMT_NONE;
}

bool sameFormat(const AudioFormat& a, const AudioFormat& b) {
    return a.sampleRate == b.sampleRate && a.channelCount == b.channelCount && sampleFormatOf(a) == sampleFormatOf(b);
}

}  // namespace

std::unique_ptr<AudioEncoder> AudioEncoder::openAAC(const AudioOutputSettings& settings, Muxer& muxer, int stream,
                                                    Error& error) {
    std::unique_ptr<AudioEncoder> encoder(new AudioEncoder(muxer, stream));
    Format format{AV_CODEC_ID_AAC, AV_SAMPLE_FMT_FLTP, static_cast<int>(std::lround(settings.sampleRate)),
                  settings.channelCount, settings.encoderBitRate};
    if (!encoder->open(format, error)) return nullptr;
    return encoder;
}

// Leaves codec_ null, the mark by which encode and settleFormat know that the format is still
// open.
std::unique_ptr<AudioEncoder> AudioEncoder::openPCM(Muxer& muxer, int stream) {
    return std::unique_ptr<AudioEncoder>(new AudioEncoder(muxer, stream));
}

AudioEncoder::~AudioEncoder() {
    // The planes share one allocation that starts at scratch_[0]; the pointer array is a second
    // one. The planes go first, while the array can still be read.
    if (scratch_) av_freep(&scratch_[0]);
    av_freep(&scratch_);
    av_audio_fifo_free(held_);
    swr_free(&converter_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
}

bool AudioEncoder::open(const Format& format, Error& error) {
    const AVCodec* encoder = avcodec_find_encoder(format.codec);
    if (!encoder) {
        error = writerError(std::string("This FFmpeg has no ") + avcodec_get_name(format.codec) + " encoder");
        return false;
    }
    codec_ = avcodec_alloc_context3(encoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !frame_ || !packet_) {
        error = ffmpegError("Cannot set up the audio encoder", AVERROR(ENOMEM));
        return false;
    }
    codec_->sample_fmt = format.sampleFormat;
    codec_->sample_rate = format.sampleRate;
    av_channel_layout_default(&codec_->ch_layout, format.channelCount);
    // One tick is one sample frame, so the pts set in encodeHeld is a plain frame count.
    codec_->time_base = AVRational{1, format.sampleRate};
    codec_->bit_rate = format.bitRate;
    // Must be set before avcodec_open2, which prepares the codec's header data according to it.
    if (muxer_.needsGlobalHeader()) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(codec_, encoder, nullptr);
    if (result < 0) {
        error = ffmpegError(std::string("Cannot open the ") + avcodec_get_name(format.codec) + " encoder", result);
        return false;
    }
    // PCM codecs report a frame size of 0 because they take any length.
    frameSize_ = codec_->frame_size > 0 ? codec_->frame_size : kPcmFrames;
    held_ = av_audio_fifo_alloc(codec_->sample_fmt, format.channelCount, frameSize_ * 2);
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = codec_->sample_rate;
    // The buffer is allocated for a full frame; encodeHeld lowers the count for a short last one.
    frame_->nb_samples = frameSize_;
    result = av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
    if (result >= 0) result = held_ ? av_frame_get_buffer(frame_, 0) : AVERROR(ENOMEM);
    if (result < 0) {
        error = ffmpegError("Cannot set up the audio encoder", result);
        return false;
    }
    return muxer_.configure(stream_, codec_, error);
}

// Gives a PCM track that got no usable sample the default format, so that it can still be
// described and filled. With a codec already open it does nothing.
bool AudioEncoder::settleFormat(Error& error) {
    if (codec_) return true;
    return open({AV_CODEC_ID_PCM_F32LE, AV_SAMPLE_FMT_FLT, static_cast<int>(kDefaultPcm.sampleRate),
                 kDefaultPcm.channelCount, 0},
                error);
}

bool AudioEncoder::prepareConverter(const AudioFormat& format, Error& error) {
    if (converter_ && sameFormat(format, converterFormat_)) return true;
    // The old resampler still holds the tail of earlier input. Freeing it undrained would lose
    // those frames and leave the track short by them.
    if (converter_ && !drainConverter(error)) return false;
    swr_free(&converter_);
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, format.channelCount);
    int result =
        swr_alloc_set_opts2(&converter_, &codec_->ch_layout, codec_->sample_fmt, codec_->sample_rate, &layout,
                            sampleFormatOf(format), static_cast<int>(std::lround(format.sampleRate)), 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (result >= 0) result = swr_init(converter_);
    if (result < 0) {
        // A null converter_ keeps the next call from taking the failed one for ready.
        swr_free(&converter_);
        error = ffmpegError("Cannot convert audio of " + std::to_string(std::lround(format.sampleRate)) + " Hz with " +
                                std::to_string(format.channelCount) + " channels",
                            result);
        return false;
    }
    converterFormat_ = format;
    return true;
}

bool AudioEncoder::encode(const SampleBuffer& sample, MediaTime offset, Error& error) {
    const std::optional<AudioFormat>& format = sample.audioFormat();
    // Skipping is not a failure: the time of a skipped buffer shows up as a gap before the next
    // usable one and is filled with silence if above the tolerance.
    if (!format || !sample.audioData() || sampleFormatOf(*format) == AV_SAMPLE_FMT_NONE) return true;
    if (!codec_) {
        Format pcm{sampleFormatOf(*format) == AV_SAMPLE_FMT_FLT ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_S16LE,
                   sampleFormatOf(*format), static_cast<int>(std::lround(format->sampleRate)), format->channelCount, 0};
        if (!open(pcm, error)) return false;
    }
    if (!prepareConverter(*format, error)) return false;

    const int rate = codec_->sample_rate;
    const double inputPerOutput = format->sampleRate / rate;
    const uint8_t* samples = sample.audioData()->bytes.data();
    int64_t frames = sample.sampleCount();
    int64_t expected = convertScale(offset, rate).value;
    // Where the first new frame would come out: the frames already produced plus those the
    // resampler still holds, counted at the output rate.
    int64_t landing = produced_ + swr_get_delay(converter_, rate);
    // 480 frames at 48000 Hz. Zero after a buffer was cut away whole: with equal rates and an
    // overlap of 1500, a buffer of 1024 is dropped and the next one overlaps by 476, which the
    // usual tolerance would let through.
    int64_t tolerance = placeExactly_ ? 0 : static_cast<int64_t>(rate) * kDriftToleranceMs / 1000;
    int64_t drift = expected - landing;
    if (drift > tolerance) {
        // The silence is counted in input frames because it passes through the resampler too. At
        // 44100 Hz in and 48000 Hz out, a gap of 1000 output frames takes 919 input frames.
        if (!convertSilence(std::llround(drift * inputPerOutput), error)) return false;
    } else if (drift < -tolerance) {
        // Cut from the front, where the track is already filled, and by no more than the buffer
        // holds.
        int64_t overlap = std::min<int64_t>(frames, std::llround(-drift * inputPerOutput));
        samples += overlap * format->bytesPerFrame();
        frames -= overlap;
    }
    // An overlap longer than this buffer goes on into the next ones, which
    // must then be cut exactly too.
    placeExactly_ = frames == 0;
    return convert(samples, frames, error);
}

bool AudioEncoder::convert(const uint8_t* samples, int64_t frames, Error& error) {
    while (frames > 0) {
        int chunk = static_cast<int>(std::min<int64_t>(frames, kChunkFrames));
        // An upper bound that includes what the resampler holds back, so the output of this chunk
        // fits.
        if (!reserveScratch(swr_get_out_samples(converter_, chunk), error)) return false;
        // Packed input is one plane, so one pointer serves any channel count.
        const uint8_t* input[] = {samples};
        int converted = swr_convert(converter_, scratch_, scratchCapacity_, input, chunk);
        if (converted < 0) {
            error = ffmpegError("Cannot convert audio", converted);
            return false;
        }
        if (!store(converted, error)) return false;
        samples += static_cast<ptrdiff_t>(chunk) * converterFormat_.bytesPerFrame();
        frames -= chunk;
    }
    return true;
}

bool AudioEncoder::convertSilence(int64_t frames, Error& error) {
    // Zero bytes are silence in both float and signed-integer samples.
    const std::vector<uint8_t> zeros(static_cast<size_t>(kChunkFrames) * converterFormat_.bytesPerFrame());
    while (frames > 0) {
        int chunk = static_cast<int>(std::min<int64_t>(frames, kChunkFrames));
        if (!convert(zeros.data(), chunk, error)) return false;
        frames -= chunk;
    }
    return true;
}

// Null input makes the resampler give up its tail, and the loop runs until nothing more comes. The
// frames go through store, so produced_ counts them.
bool AudioEncoder::drainConverter(Error& error) {
    for (;;) {
        if (!reserveScratch(swr_get_out_samples(converter_, 0), error)) return false;
        int converted = swr_convert(converter_, scratch_, scratchCapacity_, nullptr, 0);
        if (converted < 0) {
            error = ffmpegError("Cannot convert audio", converted);
            return false;
        }
        if (converted == 0) return true;
        if (!store(converted, error)) return false;
    }
}

bool AudioEncoder::reserveScratch(int samples, Error& error) {
    // The floor of one chunk avoids reallocating for small requests. Growing discards the old
    // contents, so call this before filling the buffer.
    samples = std::max(samples, kChunkFrames);
    if (samples <= scratchCapacity_) return true;
    if (scratch_) av_freep(&scratch_[0]);
    av_freep(&scratch_);
    // Cleared before allocating, so that after a failure no room is claimed that does not exist.
    scratchCapacity_ = 0;
    int result = av_samples_alloc_array_and_samples(&scratch_, nullptr, codec_->ch_layout.nb_channels, samples,
                                                    codec_->sample_fmt, 0);
    if (result < 0) {
        error = ffmpegError("Cannot convert audio", result);
        return false;
    }
    scratchCapacity_ = samples;
    return true;
}

bool AudioEncoder::store(int samples, Error& error) {
    if (samples == 0) return true;
    // The FIFO grows by itself when the samples do not fit.
    int result = av_audio_fifo_write(held_, reinterpret_cast<void**>(scratch_), samples);
    if (result < 0) {
        error = ffmpegError("Cannot convert audio", result);
        return false;
    }
    // produced_ counts frames put into the FIFO and encoded_ those taken out; until finish empties
    // it, the difference is what it holds.
    produced_ += samples;
    return encodeHeld(av_audio_fifo_size(held_), false, error);
}

// Encodes up to `limit` held frames, and a short last one only if `final`. With a frame size of
// 1024 and 2500 held, two full frames go out; the other 452 wait, or follow when final.
bool AudioEncoder::encodeHeld(int64_t limit, bool final, Error& error) {
    int64_t available = std::min<int64_t>(limit, av_audio_fifo_size(held_));
    while (available >= frameSize_ || (final && available > 0)) {
        int count = static_cast<int>(std::min<int64_t>(available, frameSize_));
        frame_->nb_samples = count;
        // The codec may still hold a reference to the last frame's buffer; writing into it would
        // change audio not yet encoded.
        int result = av_frame_make_writable(frame_);
        if (result >= 0) result = av_audio_fifo_read(held_, reinterpret_cast<void**>(frame_->data), count);
        if (result < 0) {
            error = ffmpegError("Cannot encode audio", result);
            return false;
        }
        frame_->pts = encoded_;
        encoded_ += count;
        available -= count;
        if (!send(frame_, error)) return false;
    }
    return true;
}

bool AudioEncoder::finish(std::optional<MediaTime> sessionDuration, Error& error) {
    if (!settleFormat(error)) return false;
    // Drained first, so that produced_ is complete before the missing length is worked out.
    if (converter_ && !drainConverter(error)) return false;
    int64_t limit = av_audio_fifo_size(held_);
    if (sessionDuration) {
        // For 2 s at 48000 Hz end is 96000. With 95000 produced, 1000 frames of silence are added;
        // storing them brings encoded_ to 95232 in frames of 1024, which leaves a limit of 768.
        int64_t end = std::max<int64_t>(0, convertScale(*sessionDuration, codec_->sample_rate).value);
        for (int64_t missing = end - produced_; missing > 0;) {
            int count = static_cast<int>(std::min<int64_t>(missing, kChunkFrames));
            if (!reserveScratch(count, error)) return false;
            av_samples_set_silence(scratch_, 0, count, codec_->ch_layout.nb_channels, codec_->sample_fmt);
            if (!store(count, error)) return false;
            missing -= count;
        }
        // Zero when encoding has already passed the end, since frames given to the codec cannot be
        // taken back.
        limit = std::max<int64_t>(0, end - encoded_);
    }
    if (!encodeHeld(limit, true, error)) return false;
    // Drops what lies beyond the session's end.
    av_audio_fifo_reset(held_);
    // A null frame starts the codec's flush, after which it takes no more frames.
    return send(nullptr, error);
}

bool AudioEncoder::send(const AVFrame* frame, Error& error) {
    int result = avcodec_send_frame(codec_, frame);
    if (result < 0) {
        error = ffmpegError("Cannot encode audio", result);
        return false;
    }
    // One frame may yield no packet or several. Taking them until the codec has none left keeps it
    // ready for the next frame.
    while ((result = avcodec_receive_packet(codec_, packet_)) >= 0)
        if (!muxer_.write(stream_, packet_, error)) return false;
    // EAGAIN means the codec wants more input, EOF that the flush is complete; both are normal
    // ends.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    error = ffmpegError("Cannot encode audio", result);
    return false;
}

}  // namespace kavlin::ffmpeg
