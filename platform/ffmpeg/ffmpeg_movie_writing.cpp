#include "platform/ffmpeg/ffmpeg_movie_writing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/ffmpeg/ffmpeg_movie_writer.h"
#include "platform/ffmpeg/writer_error.h"

extern "C" {
#include <libavutil/log.h>
}

namespace kavlin {

// FFmpeg's log is process-wide and goes to standard error, which belongs to
// the programs' own fatal messages; every failure reaches callers as an Error.
FfmpegMovieWriting::FfmpegMovieWriting() { av_log_set_level(AV_LOG_QUIET); }

std::shared_ptr<MovieWriter> FfmpegMovieWriting::createWriter(const std::string& path, FileType type, Error& error) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 && errno != ENOENT && errno != ENOTDIR) {
        error = ffmpeg::systemError("Cannot create the file “" + path + "”", errno);
        return nullptr;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = Error{ffmpeg::kWriterErrorDomain, ENOENT, "The folder “" + folder + "” does not exist"};
        return nullptr;
    }
    // Never overwrite: not a file, a folder or even a dangling link.
    if (::lstat(path.c_str(), &info) == 0) {
        error = Error{ffmpeg::kWriterErrorDomain, EEXIST, "A file already exists at “" + path + "”"};
        return nullptr;
    }
    int probe = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (probe < 0) {
        error = ffmpeg::systemError("Cannot create the file “" + path + "”", errno);
        return nullptr;
    }
    ::close(probe);
    ::unlink(path.c_str());
    return std::make_shared<ffmpeg::FfmpegMovieWriter>(path, type);
}

}  // namespace kavlin
