/*
 * Allocates the libavformat context for the chosen container and hands it over as a raw pointer,
 * which the caller must free.
 */
#include "platform/ffmpeg/output_context.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/ffmpeg/writer_error.h"

namespace kavlin::ffmpeg {

AVFormatContext* createOutputContext(FileType type, const std::string& path, Error& error) {
    AVFormatContext* context = nullptr;
    const char* format = type == FileType::QuickTimeMovie ? "mov" : "ipod";
    int result = avformat_alloc_output_context2(&context, nullptr, format, nullptr);
    if (result < 0) {
        error = ffmpegError(std::string("Cannot set up the ") + format + " container", result);
        return nullptr;
    }
    // Tells libavformat that the I/O context belongs to the caller, so it does not close it
    // itself.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The muxers look at the file name, e.g. "ipod" for its extension.
    context->url = av_strdup(path.c_str());
    return context;
}

}  // namespace kavlin::ffmpeg
