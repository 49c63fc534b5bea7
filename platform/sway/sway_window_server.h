// The window server of a sway session: its windows, Wayland and X clients
// alike, from the tree that sway's IPC socket describes.
#pragma once

#include <memory>
#include <string>

#include "contracts/desktop/window_server.h"
#include "platform/sway/sway_ipc.h"

namespace kavlin {

class SwayWindowServer final : public WindowServer {
public:
    // Null when sway does not answer at the socket.
    static std::unique_ptr<SwayWindowServer> connect(const std::string& socketPath);

    std::optional<Rect> windowBounds(uint32_t number) override;
    std::optional<WindowInfo> window(uint32_t number) override;
    std::vector<WindowInfo> onScreenWindows() override;
    // sway's popups are no windows of its tree: the windows alone.
    std::vector<WindowInfo> stackedWindows() override { return onScreenWindows(); }

private:
    explicit SwayWindowServer(std::unique_ptr<sway::IpcConnection> connection);
    // Every window, on screen or not, front to back.
    std::vector<WindowInfo> windows();

    std::unique_ptr<sway::IpcConnection> connection_;
};

}  // namespace kavlin
