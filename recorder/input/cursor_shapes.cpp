/*
 * Names a cursor image by matching its whole-number size and hot spot against a table of standard
 * cursors built on first need, turning to pixels only when several entries match. current() is the
 * way in: under the cache lock it repeats its last answer or fetches the shown cursor and hands it
 * to recognise(). describe() prepares both sides of the comparison, so they are cut to whole
 * numbers alike.
 */
#include "recorder/input/cursor_shapes.h"

#include <cmath>
#include <utility>

namespace kavlin {

namespace {

// The names written into the events file, in the order that breaks ties.
constexpr std::pair<const char*, StandardCursor> kStandardCursors[] = {
    {"ibeam", StandardCursor::iBeam},
    {"ibeamvertical", StandardCursor::iBeamVertical},
    {"pointinghand", StandardCursor::pointingHand},
    {"openhand", StandardCursor::openHand},
    {"closedhand", StandardCursor::closedHand},
    {"crosshair", StandardCursor::crosshair},
    {"resizeleftright", StandardCursor::resizeLeftRight},
    {"resizeupdown", StandardCursor::resizeUpDown},
    {"resizeleft", StandardCursor::resizeLeft},
    {"resizeright", StandardCursor::resizeRight},
    {"resizeup", StandardCursor::resizeUp},
    {"resizedown", StandardCursor::resizeDown},
    {"notallowed", StandardCursor::operationNotAllowed},
    {"contextmenu", StandardCursor::contextualMenu},
    {"copy", StandardCursor::dragCopy},
    {"alias", StandardCursor::dragLink},
    {"arrow", StandardCursor::arrow},
};

constexpr double kCacheMs = 100;

// Drops the fraction, so 16.9 becomes 16 and -0.5 becomes 0. The range test precedes the cast
// because converting a double that does not fit int64_t is undefined behaviour.
std::optional<int64_t> truncated(double value) {
    if (!std::isfinite(value) || value <= -0x1p63 || value >= 0x1p63) return std::nullopt;
    return static_cast<int64_t>(value);
}

}  // namespace

CursorShapes::CursorShapes(std::shared_ptr<CursorService> service) : service_(std::move(service)) {}

std::optional<CursorShapes::Known> CursorShapes::describe(std::string name, const CursorImage& cursor) {
    auto width = truncated(cursor.width);
    auto height = truncated(cursor.height);
    auto spotX = truncated(cursor.hotSpotX);
    auto spotY = truncated(cursor.hotSpotY);
    if (!width || !height || !spotX || !spotY) return std::nullopt;
    return Known{std::move(name), *width, *height, *spotX, *spotY, cursor.pixels};
}

const std::vector<CursorShapes::Known>& CursorShapes::table() {
    std::call_once(tableBuilt_, [this] {
        // A standard cursor the system lacks can never be named; the rest
        // keep their order.
        for (const auto& [name, kind] : kStandardCursors) {
            std::optional<CursorImage> cursor = service_->standardCursor(kind);
            if (!cursor) continue;
            if (std::optional<Known> known = describe(name, *cursor)) table_.push_back(std::move(*known));
        }
    });
    // table_ does not change once call_once has returned, so callers read it without a lock.
    return table_;
}

std::optional<std::string> CursorShapes::recognise(const CursorImage& cursor) {
    std::optional<Known> seen = describe("", cursor);
    if (!seen) return std::nullopt;
    std::vector<const Known*> candidates;
    for (const Known& known : table())
        if (known.width == seen->width && known.height == seen->height && known.spotX == seen->spotX &&
            known.spotY == seen->spotY)
            candidates.push_back(&known);
    if (candidates.empty()) return std::nullopt;
    // Only a tie on size and hot spot needs the pixels; the first listed wins
    // when none is identical.
    if (candidates.size() > 1)
        for (const Known* candidate : candidates)
            if (candidate->pixels == cursor.pixels) return candidate->name;
    // A single match is accepted even when its pixels differ.
    return candidates.front()->name;
}

std::optional<std::string> CursorShapes::current(double at) {
    std::lock_guard lock(cacheLock_);
    // After asking at 500, a call at 599 gets the kept name and one at 600 asks again; -1 means
    // not asked yet.
    if (lastAskedAt_ >= 0 && at - lastAskedAt_ < kCacheMs) return lastName_;
    lastAskedAt_ = at;
    std::optional<CursorImage> cursor = service_->currentSystemCursor();
    if (!cursor) return lastName_;
    // A query that gave no cursor keeps the old name, but a cursor matching no entry replaces it
    // with nothing.
    lastName_ = recognise(*cursor);
    return lastName_;
}

void CursorShapes::reset() {
    std::lock_guard lock(cacheLock_);
    // Makes the next current() ask the system whatever its time.
    lastAskedAt_ = -1;
    lastName_.reset();
}

}  // namespace kavlin
