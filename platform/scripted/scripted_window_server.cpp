/*
 * Answers window queries from one list, which setWindows replaces whole and the other setters edit
 * by window number. One mutex guards the list and the query count. Results are copies, so a later
 * change to the list does not alter an answer already given.
 */
#include "platform/scripted/scripted_window_server.h"

#include <algorithm>

namespace kavlin::scripted {

std::optional<Rect> ScriptedWindowServer::windowBounds(uint32_t number) {
    std::lock_guard lock(mutex_);
    // Counted before the search, so a query for an unknown number counts too. The other queries
    // leave the count alone.
    ++boundsQueries_;
    for (const WindowInfo& window : windows_)
        if (window.number == number) return window.bounds;
    return std::nullopt;
}

std::optional<WindowInfo> ScriptedWindowServer::window(uint32_t number) {
    std::lock_guard lock(mutex_);
    for (const WindowInfo& window : windows_)
        if (window.number == number) return window;
    return std::nullopt;
}

std::vector<WindowInfo> ScriptedWindowServer::onScreenWindows() {
    std::lock_guard lock(mutex_);
    std::vector<WindowInfo> visible;
    // Copying in list order keeps the windows front to back, as setWindows was given them.
    std::copy_if(windows_.begin(), windows_.end(), std::back_inserter(visible),
                 [](const WindowInfo& w) { return w.onScreen; });
    return visible;
}

void ScriptedWindowServer::setWindows(std::vector<WindowInfo> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
}

void ScriptedWindowServer::moveWindow(uint32_t number, Rect bounds) {
    std::lock_guard lock(mutex_);
    // An unknown number changes nothing. With duplicate numbers every match moves, while the
    // lookups answer with the first.
    for (WindowInfo& window : windows_)
        if (window.number == number) window.bounds = bounds;
}

void ScriptedWindowServer::removeWindow(uint32_t number) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [number](const WindowInfo& w) { return w.number == number; });
}

int ScriptedWindowServer::boundsQueries() {
    std::lock_guard lock(mutex_);
    return boundsQueries_;
}

}  // namespace kavlin::scripted
