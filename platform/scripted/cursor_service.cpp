/*
 * Serves cursor images from what the test last set and counts the queries. One mutex guards images
 * and counters alike, so a test may change a cursor while another thread polls it.
 */
#include "platform/scripted/cursor_service.h"

namespace kavlin::scripted {

std::optional<CursorImage> ScriptedCursorService::standardCursor(StandardCursor kind) {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so asking for a cursor never set counts too.
    ++standardQueries_;
    auto found = standard_.find(kind);
    if (found == standard_.end()) return std::nullopt;
    return found->second;
}

std::optional<CursorImage> ScriptedCursorService::currentSystemCursor() {
    std::lock_guard lock(mutex_);
    ++currentQueries_;
    return current_;
}

void ScriptedCursorService::setStandardCursor(StandardCursor kind, CursorImage image) {
    std::lock_guard lock(mutex_);
    standard_[kind] = std::move(image);
}

void ScriptedCursorService::setCurrentCursor(std::optional<CursorImage> image) {
    std::lock_guard lock(mutex_);
    // An empty image makes later queries answer nothing.
    current_ = std::move(image);
}

int ScriptedCursorService::currentQueries() {
    std::lock_guard lock(mutex_);
    return currentQueries_;
}

int ScriptedCursorService::standardQueries() {
    std::lock_guard lock(mutex_);
    return standardQueries_;
}

}  // namespace kavlin::scripted
