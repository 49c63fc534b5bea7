/*
 * Answers window queries over one X connection that is opened at construction and kept for the
 * object's life. Each query that needs the server holds the connection's mutex while it runs, and
 * gives an empty or false answer when there is no connection. Both listings pass through one
 * conversion that keeps viewable windows and names their owners.
 */
#include "platform/x11/x11_window_server.h"

#include <mutex>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_running_applications.h"
#include "platform/x11/x11_window_list.h"

namespace kavlin {

X11WindowServer::X11WindowServer() : connection_(x11::Connection::open()) {}

X11WindowServer::~X11WindowServer() = default;

std::optional<Rect> X11WindowServer::windowBounds(uint32_t number) {
    // Zero is X's None, never a window. The connection is tested before locking because the mutex
    // belongs to it.
    if (!connection_ || number == 0) return std::nullopt;
    std::lock_guard lock(connection_->mutex());
    return x11::windowBounds(*connection_, number);
}

namespace {

std::vector<WindowInfo> described(const std::vector<x11::ClientWindow>& windows) {
    std::vector<WindowInfo> result;
    for (const x11::ClientWindow& window : windows) {
        // Dropping these is what makes the fixed onScreen value below true.
        if (!window.viewable) continue;
        WindowInfo info;
        info.number = static_cast<uint32_t>(window.id);
        info.ownerPID = window.processID;
        info.name = window.name;
        info.bounds = window.bounds;
        info.layer = window.popUp ? WindowInfo::popUpLayer : window.layer;
        info.onScreen = true;
        result.push_back(std::move(info));
    }
    // Callers still hold the connection's mutex here, so slow name lookups delay other queries.
    x11::nameOwnersByExecutable(result);
    return result;
}

}  // namespace

std::vector<WindowInfo> X11WindowServer::onScreenWindows() {
    if (!connection_) return {};
    std::lock_guard lock(connection_->mutex());
    return described(x11::clientWindows(*connection_));
}

std::vector<WindowInfo> X11WindowServer::stackedWindows() {
    if (!connection_) return {};
    std::lock_guard lock(connection_->mutex());
    return described(x11::stackedWindows(*connection_));
}

bool X11WindowServer::isOnScreen(uint32_t number) {
    if (!connection_ || number == 0) return false;
    std::lock_guard lock(connection_->mutex());
    return x11::isViewableClient(*connection_, number);
}

std::optional<std::string> X11WindowServer::unavailableReason() {
    // Nothing reopens the connection, so this outcome stays as the constructor left it.
    if (connection_) return std::nullopt;
    return x11::displayUnavailableMessage();
}

}  // namespace kavlin
