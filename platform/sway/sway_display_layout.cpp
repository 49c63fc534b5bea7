/*
 * Asks sway for its outputs anew on each displays() call, keeping only the connection between
 * calls.
 */
#include "platform/sway/sway_display_layout.h"

#include <cstdlib>

#include "platform/sway/sway_outputs.h"

namespace kavlin {

std::unique_ptr<SwayDisplayLayout> SwayDisplayLayout::connect(const std::string& socketPath) {
    auto connection = sway::IpcConnection::open(socketPath);
    if (!connection) return nullptr;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<SwayDisplayLayout>(new SwayDisplayLayout(std::move(connection)));
}

std::vector<DisplayArea> SwayDisplayLayout::displays() {
    std::optional<std::string> reply;
    {
        // Covers the request alone; the reply is local and is parsed without the lock.
        std::lock_guard lock(mutex_);
        reply = connection_->request(sway::getOutputs);
    }
    if (!reply) return {};
    // A malformed reply parses to a discarded value, which is no array, so outputAreas returns an
    // empty list.
    return sway::outputAreas(nlohmann::json::parse(*reply, nullptr, /*allow_exceptions=*/false));
}

std::unique_ptr<DisplayLayout> swaySessionDisplayLayout() {
    const char* socket = std::getenv("SWAYSOCK");
    if (!socket || !*socket) return nullptr;
    return SwayDisplayLayout::connect(socket);
}

}  // namespace kavlin
