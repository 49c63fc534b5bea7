/*
 * Fetches sway's tree anew for each query and picks the answer from the resulting list; nothing is
 * cached between calls. Queries that return window details also look up the owners' names, while
 * bounds skip that step. A failed request yields an empty list, so callers see it as no windows or
 * an unknown number.
 */
#include "platform/sway/sway_window_server.h"

#include <cstdlib>

#include "platform/sway/sway_window_tree.h"
#include "platform/x11/x11_running_applications.h"

namespace kavlin {

std::unique_ptr<SwayWindowServer> SwayWindowServer::connect(const std::string& socketPath) {
    auto connection = sway::IpcConnection::open(socketPath);
    if (!connection) return nullptr;
    return std::unique_ptr<SwayWindowServer>(new SwayWindowServer(std::move(connection)));
}

std::unique_ptr<SwayWindowServer> SwayWindowServer::ofSession() {
    const char* socket = std::getenv("SWAYSOCK");
    if (!socket || !*socket) return nullptr;
    return connect(socket);
}

SwayWindowServer::SwayWindowServer(std::unique_ptr<sway::IpcConnection> connection)
    : connection_(std::move(connection)) {}

std::vector<WindowInfo> SwayWindowServer::treeWindows() {
    std::optional<std::string> reply;
    {
        // Held for the whole exchange, so that one thread cannot read another's reply. Parsing
        // happens after it is released.
        std::lock_guard lock(mutex_);
        reply = connection_->request(sway::getTree);
    }
    if (!reply) return {};
    // With exceptions off, malformed JSON parses to a discarded value, which is no object and so
    // gives no windows.
    return sway::treeWindows(nlohmann::json::parse(*reply, nullptr, /*allow_exceptions=*/false));
}

std::vector<WindowInfo> SwayWindowServer::windows() {
    std::vector<WindowInfo> windows = treeWindows();
    x11::nameOwnersByExecutable(windows);
    return windows;
}

std::optional<WindowInfo> SwayWindowServer::window(uint32_t number) {
    // The list belongs to this call alone, so the match can be moved out of it.
    for (WindowInfo& window : windows())
        if (window.number == number) return std::move(window);
    return std::nullopt;
}

// Asked often while a window is recorded: the tree alone, no process is
// looked at.
std::optional<Rect> SwayWindowServer::windowBounds(uint32_t number) {
    for (const WindowInfo& window : treeWindows())
        if (window.number == number) return window.bounds;
    return std::nullopt;
}

std::vector<WindowInfo> SwayWindowServer::onScreenWindows() {
    // The local variable hides the method of the same name, hence this->.
    std::vector<WindowInfo> windows = this->windows();
    std::erase_if(windows, [](const WindowInfo& window) { return !window.onScreen; });
    return windows;
}

}  // namespace kavlin
