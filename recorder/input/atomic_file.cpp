#include "recorder/input/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/process_output.h"

namespace kavlin {

namespace {

// A name in the target's own folder, so that the rename never crosses file
// systems, and hidden, so that a folder listing does not show it.
std::string temporaryPathFor(const std::string& path, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
           std::to_string(attempt) + ".tmp";
}

// A new temporary file beside `path`, or -1 with errno set.
int createTemporaryFor(const std::string& path, std::string& temporary) {
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporaryPathFor(path, attempt);
        // 0666 lets the umask decide the final permissions, as for any new file.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    return fd;
}

std::string failed(const char* step, int error) {
    return std::string(step) + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

}  // namespace

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes) {
    std::string temporary;
    int fd = createTemporaryFor(path, temporary);
    if (fd < 0) return failed("cannot create a file in its folder", errno);
    // On disk before the rename, so that a crash leaves the old file or the
    // whole new one, never an empty one under the final name. A full disk
    // may only show at the sync or the close.
    std::optional<std::string> failure;
    if (!writeAll(fd, bytes))
        failure = failed("cannot write it", errno);
    else if (::fsync(fd) != 0)
        failure = failed("cannot put it on disk", errno);
    if (::close(fd) != 0 && !failure) failure = failed("cannot close it", errno);
    if (!failure && std::rename(temporary.c_str(), path.c_str()) != 0)
        failure = failed("cannot rename it into place", errno);
    if (failure) ::unlink(temporary.c_str());
    return failure;
}

int temporaryFileError(const std::string& path) {
    std::string temporary;
    int fd = createTemporaryFor(path, temporary);
    if (fd < 0) return errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return 0;
}

}  // namespace kavlin
