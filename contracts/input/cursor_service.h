// The system's cursors: the one it shows now, across all applications, and
// its standard cursors by kind.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kavlin {

struct CursorImage {
    double width = 0;  // points
    double height = 0;
    double hotSpotX = 0;  // points, in the image's coordinates
    double hotSpotY = 0;
    // The image's pixels, identical for identical images; nothing when the
    // platform gives none.
    std::optional<std::vector<uint32_t>> pixels;
};

// The standard cursors the recorder can name, in the order in which a tie
// between equal-looking cursors is decided.
enum class StandardCursor {
    iBeam,
    iBeamVertical,
    pointingHand,
    openHand,
    closedHand,
    crosshair,
    resizeLeftRight,
    resizeUpDown,
    resizeLeft,
    resizeRight,
    resizeUp,
    resizeDown,
    operationNotAllowed,
    contextualMenu,
    dragCopy,
    dragLink,
    arrow,
};

class CursorService {
public:
    virtual ~CursorService() = default;
    // Nothing when the system has no such cursor.
    virtual std::optional<CursorImage> standardCursor(StandardCursor kind) = 0;
    // Nothing when the system cannot tell. Safe from any thread.
    virtual std::optional<CursorImage> currentSystemCursor() = 0;
};

}  // namespace kavlin
