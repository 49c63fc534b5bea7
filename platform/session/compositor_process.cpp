/*
 * Finds the socket path from the environment, connects to it and asks the kernel which process is
 * at the other end. Each step that fails ends in 0.
 */
#include "platform/session/compositor_process.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kavlin {

int32_t compositorProcess() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) return 0;
    std::string path = display;
    // An absolute path is used as it is. A bare name is looked up in the runtime directory:
    // wayland-0 with /run/user/1000 gives /run/user/1000/wayland-0.
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return 0;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    // A path of exactly the array's size is refused too, which leaves room for the terminating
    // zero that the zeroed address supplies.
    if (path.size() >= sizeof address.sun_path) return 0;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    ucred peer{};
    socklen_t size = sizeof peer;
    // Connecting and closing is no Wayland conversation: the compositor
    // sees a client come and go.
    const bool known = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    close(fd);
    return known ? static_cast<int32_t>(peer.pid) : 0;
}

}  // namespace kavlin
