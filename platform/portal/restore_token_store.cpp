/*
 * Keeps one token per display in a small file under the user's state folder. The constructor
 * settles the path once, and load() and save() share nothing but that path and the file behind it,
 * so either may be called first. load() treats a missing, unreadable or blank file alike, as no
 * token. save() returns nothing on success and a readable message on failure.
 */
#include "platform/portal/restore_token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/process_output.h"

namespace kavlin::portal {

namespace {

std::string stateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only an absolute path counts: unset, empty or relative values such as "state" fall through
    // to the home folder.
    if (state && *state == '/') return state;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/state";
}

// A display may be named by a path; the file name keeps it on one level.
std::string fileKey(const std::string& display) {
    std::string key = display.empty() ? "wayland-0" : display;
    for (char& c : key)
        if (c == '/') c = '_';
    return key;
}

void makeFolders(const std::string& path) {
    // Makes each parent in turn but not the last component, which is the file. Results are ignored
    // because most folders already exist; a real failure shows when save() opens its file.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
}

}  // namespace

RestoreTokenStore::RestoreTokenStore(const std::string& display)
    : path_(stateFolder() + "/kavlin/screencast-" + fileKey(display) + ".token") {}

std::optional<std::string> RestoreTokenStore::load() const {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n <= 0) return std::nullopt;
    std::string token(buffer, static_cast<size_t>(n));
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    if (token.empty()) return std::nullopt;
    return token;
}

std::optional<std::string> RestoreTokenStore::save(const std::string& token) const {
    makeFolders(path_);
    auto failed = [this](const char* step) {
        // Taken first, since building the message may itself change errno.
        int error = errno;
        return std::string("Cannot ") + step + " " + path_ + ": " + std::strerror(error) + " (errno " +
               std::to_string(error) + ")";
    };
    // Written aside, synced and renamed, so that a recording that starts
    // meanwhile, or a crash, leaves the old token or the new one, never half
    // of one.
    std::string temporary = path_ + "." + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return failed("create a file beside");
    std::optional<std::string> failure;
    if (!writeAll(fd, token + "\n"))
        failure = failed("write");
    else if (fsync(fd) != 0)
        failure = failed("put on disk");
    // Closed on every path, but an earlier failure keeps its own message.
    if (close(fd) != 0 && !failure) failure = failed("close");
    if (!failure && rename(temporary.c_str(), path_.c_str()) != 0) failure = failed("replace");
    if (failure) unlink(temporary.c_str());
    return failure;
}

}  // namespace kavlin::portal
