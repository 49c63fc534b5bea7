// Output of a process to its standard output and error, and to files: each
// line goes out in one write(2), so that a reader never sees part of one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace kavlin {

// Writes the whole of `bytes` to a file descriptor: one write call unless the
// kernel takes less. False when it could not.
inline bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// One line on standard error, for a fault a program outlives: a fallback
// it takes, or what it leaves out.
inline void sayOnStandardError(std::string_view line) { writeAll(STDERR_FILENO, std::string(line) + "\n"); }

}  // namespace kavlin
