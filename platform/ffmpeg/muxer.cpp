#include "platform/ffmpeg/muxer.h"

#include <limits>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "platform/ffmpeg/writer_error.h"

namespace kavlin::ffmpeg {

namespace {

// The movie's own clock, used for the movie and edit-list durations: a
// multiple of every track's clock when one fits, so the movie ends exactly
// where its tracks end.
int64_t movieTimescale(const std::vector<int>& trackTimescales) {
    int64_t common = 1;
    for (int timescale : trackTimescales) common = std::lcm(common, static_cast<int64_t>(timescale));
    if (common <= std::numeric_limits<int32_t>::max()) return common;
    int largest = 1;
    for (int timescale : trackTimescales) largest = std::max(largest, timescale);
    return largest;
}

}  // namespace

std::unique_ptr<Muxer> Muxer::create(FileType type, const std::string& path, AVIOContext* io, Error& error) {
    AVFormatContext* context = nullptr;
    const char* format = type == FileType::QuickTimeMovie ? "mov" : "ipod";
    int result = avformat_alloc_output_context2(&context, nullptr, format, nullptr);
    if (result < 0) {
        error = ffmpegError(std::string("Cannot set up the ") + format + " container", result);
        return nullptr;
    }
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The muxers look at the file name, e.g. "ipod" for its extension.
    context->url = av_strdup(path.c_str());
    return std::unique_ptr<Muxer>(new Muxer(context));
}

Muxer::~Muxer() {
    for (Track& track : tracks_) av_packet_free(&track.pending);
    for (auto& [stream, packet] : waiting_) av_packet_free(&packet);
    avformat_free_context(context_);
}

bool Muxer::needsGlobalHeader() const { return (context_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

int Muxer::addStream() {
    std::lock_guard lock(mutex_);
    Track track;
    track.stream = avformat_new_stream(context_, nullptr);
    if (!track.stream) return -1;
    tracks_.push_back(track);
    return track.stream->index;
}

bool Muxer::configure(int stream, const AVCodecContext* codec, Error& error) {
    std::lock_guard lock(mutex_);
    if (failure_ || closed_) {
        error = failure_.value_or(writerError("The movie is no longer being written"));
        return false;
    }
    Track& track = tracks_.at(stream);
    int result = avcodec_parameters_from_context(track.stream->codecpar, codec);
    if (result < 0) {
        error = ffmpegError("Cannot describe a track", result);
        return false;
    }
    track.timeBase = codec->time_base;
    track.stream->time_base = codec->time_base;
    if (codec->framerate.num > 0 && codec->framerate.den > 0)
        track.nominalDuration = av_rescale_q(1, av_inv_q(codec->framerate), codec->time_base);
    if (sessionDuration_) track.end = convertScale(*sessionDuration_, track.timeBase.den).value;
    track.configured = true;
    for (const Track& other : tracks_)
        if (!other.configured) return true;
    return writeHeader(error);
}

bool Muxer::writeHeader(Error& error) {
    std::vector<int> timescales;
    for (const Track& track : tracks_) timescales.push_back(track.timeBase.den);
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", movieTimescale(timescales), 0);
    int result = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (result < 0) {
        failure_ = ffmpegError("Cannot start the movie", result);
        error = *failure_;
        return false;
    }
    headerWritten_ = true;
    if (!checkOutput(error)) return false;
    while (!waiting_.empty()) {
        auto [stream, packet] = waiting_.front();
        waiting_.pop_front();
        if (!send(tracks_[stream], packet, error)) return false;
    }
    return true;
}

bool Muxer::write(int stream, AVPacket* packet, Error& error) {
    std::lock_guard lock(mutex_);
    if (failure_ || closed_) {
        av_packet_unref(packet);
        error = failure_.value_or(writerError("The movie is no longer being written"));
        return false;
    }
    Track& track = tracks_.at(stream);
    if (track.end && packet->pts >= *track.end) {
        av_packet_unref(packet);
        return true;
    }
    AVPacket* latest = av_packet_alloc();
    av_packet_move_ref(latest, packet);
    AVPacket* previous = track.pending;
    track.pending = latest;
    if (!previous) return true;
    track.lastDuration = latest->dts - previous->dts;
    previous->duration = track.lastDuration;
    return emit(track, previous, error);
}

void Muxer::setSessionDuration(MediaTime duration) {
    std::lock_guard lock(mutex_);
    sessionDuration_ = duration;
    for (Track& track : tracks_)
        if (track.configured) track.end = convertScale(duration, track.timeBase.den).value;
}

bool Muxer::endTrack(Track& track, Error& error) {
    AVPacket* last = track.pending;
    track.pending = nullptr;
    if (!last) return true;
    if (track.end) {
        if (last->pts >= *track.end) {
            av_packet_free(&last);
            return true;
        }
        last->duration = *track.end - last->pts;
    } else if (last->duration <= 0) {
        last->duration = track.lastDuration > 0 ? track.lastDuration : track.nominalDuration;
    }
    return emit(track, last, error);
}

bool Muxer::emit(Track& track, AVPacket* packet, Error& error) {
    if (track.end && packet->pts + packet->duration > *track.end) packet->duration = *track.end - packet->pts;
    if (!headerWritten_) {
        waiting_.emplace_back(track.stream->index, packet);
        return true;
    }
    return send(track, packet, error);
}

bool Muxer::send(Track& track, AVPacket* packet, Error& error) {
    packet->stream_index = track.stream->index;
    av_packet_rescale_ts(packet, track.timeBase, track.stream->time_base);
    int result = av_write_frame(context_, packet);
    av_packet_free(&packet);
    if (result < 0) {
        failure_ = ffmpegError("Cannot write the movie", result);
        error = *failure_;
        return false;
    }
    return checkOutput(error);
}

bool Muxer::checkOutput(Error& error) {
    if (context_->pb->error >= 0) return true;
    failure_ = ffmpegError("Cannot write the movie", context_->pb->error);
    error = *failure_;
    return false;
}

bool Muxer::finish(Error& error) {
    std::lock_guard lock(mutex_);
    if (failure_ || closed_) {
        error = failure_.value_or(writerError("The movie is no longer being written"));
        return false;
    }
    for (Track& track : tracks_)
        if (!endTrack(track, error)) return false;
    if (!headerWritten_) {
        for (const Track& track : tracks_) {
            if (!track.configured) {
                error = writerError("A track of the movie never received its format");
                return false;
            }
        }
        if (!writeHeader(error)) return false;
    }
    int result = av_write_trailer(context_);
    closed_ = true;
    if (result < 0) {
        failure_ = ffmpegError("Cannot finish the movie", result);
        error = *failure_;
        return false;
    }
    return checkOutput(error);
}

void Muxer::abandon() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

}  // namespace kavlin::ffmpeg
