// The window server of a sway session: its windows, Wayland and X clients
// alike, from the tree that sway's IPC socket describes. Its calls may come
// from several threads: one request at a time goes over the socket.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "contracts/desktop/window_server.h"
#include "platform/sway/sway_ipc.h"

namespace kavlin {

class SwayWindowServer final : public WindowServer {
public:
    // Null when sway does not answer at the socket.
    static std::unique_ptr<SwayWindowServer> connect(const std::string& socketPath);
    // The session's sway at SWAYSOCK; null when this is no sway session.
    static std::unique_ptr<SwayWindowServer> ofSession();

    std::optional<Rect> windowBounds(uint32_t number) override;
    std::optional<WindowInfo> window(uint32_t number) override;
    std::vector<WindowInfo> onScreenWindows() override;
    // sway's popups are no windows of its tree: the windows alone.
    std::vector<WindowInfo> stackedWindows() override { return onScreenWindows(); }

private:
    explicit SwayWindowServer(std::unique_ptr<sway::IpcConnection> connection);
    // Every window, on screen or not, front to back, without their owners'
    // names.
    std::vector<WindowInfo> treeWindows();
    // The same with their owners' names.
    std::vector<WindowInfo> windows();

    std::mutex mutex_;
    std::unique_ptr<sway::IpcConnection> connection_;
};

}  // namespace kavlin
