// The monitors of a sway session, from its IPC socket. Its calls may come
// from several threads: one request at a time goes over the socket.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "contracts/desktop/display_layout.h"
#include "platform/sway/sway_ipc.h"

namespace kavlin {

class SwayDisplayLayout final : public DisplayLayout {
public:
    // Null when sway does not answer at the socket.
    static std::unique_ptr<SwayDisplayLayout> connect(const std::string& socketPath);

    std::vector<DisplayArea> displays() override;

private:
    explicit SwayDisplayLayout(std::unique_ptr<sway::IpcConnection> connection)
        : connection_(std::move(connection)) {}

    std::mutex mutex_;
    std::unique_ptr<sway::IpcConnection> connection_;
};

// The session's sway at SWAYSOCK; null when this is no sway session.
std::unique_ptr<DisplayLayout> swaySessionDisplayLayout();

}  // namespace kavlin
