// The pointer as the portal's screen cast shows it, for the input recorder:
// the stream's cursor metadata in global points, the last shape it gave and,
// in a window's stream, the window's present size that positions are taken
// against.
// Written on PipeWire's data thread, read from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/geometry.h"
#include "platform/capture/pixel_rect.h"
#include "platform/pipewire/stream_cursor.h"
#include "platform/portal/screen_cast_session.h"
#include "contracts/input/cursor_service.h"
#include "contracts/input/event_tap.h"

namespace kavlin::portal {

// A cursor bitmap as the stream gave it, drawn at `scale` stream pixels per
// point.
struct PointerShape {
    pipewire::CursorBitmap bitmap;
    double scale = 1;
};

class PortalPointer {
public:
    // A new position and the moment on CLOCK_MONOTONIC the pointer was
    // there: the stream's stamp of it, never later than its arrival.
    using MoveListener = std::function<void(Point, int64_t monotonicNanoseconds)>;

    // One cursor metadata of the stream of `output`, whose pictures are
    // `streamWidth` pixels wide; with a crop region (a window's part of its
    // stream), the position is taken from that region's top left.
    void update(const pipewire::StreamCursor& cursor, const ScreenCastOutput& output, int streamWidth,
                const std::optional<PixelRect>& crop = std::nullopt);

    // Nothing until a stream has given the pointer.
    std::optional<Point> location() const;
    // Where the stream showed the pointer at a moment (CLOCK_MONOTONIC
    // nanoseconds): the last position it gave by then, else the first it
    // gave after. A press told apart from the stream is placed by its own
    // moment, not by whichever position came last. Nothing until a stream
    // has given the pointer.
    std::optional<Point> locationAt(int64_t monotonicNanoseconds) const;
    // Whether the stream is a window's, its positions the window's own.
    bool windowRelative() const;
    // A window's stream: the window's size in points as its last picture
    // showed it, at 0,0 of its own positions. Nothing until a picture came.
    void showWindow(double width, double height);
    std::optional<Rect> windowFrame() const;
    // Nothing until a stream has given a shape; the same object until the
    // shape changes.
    std::shared_ptr<const PointerShape> shape() const;

    // Called on the stream's data thread with each new position. One
    // listener at a time; an empty one removes it, and once that returns the
    // old one is not running and never called again.
    void setMoveListener(MoveListener listener);

private:
    struct Seen {
        int64_t at;
        Point location;
    };
    mutable std::mutex mutex_;
    std::optional<Point> location_;
    // The latest positions with their moments, oldest first: enough for a
    // press that reaches the recorder a frame or more after the stream moved
    // on.
    std::deque<Seen> seen_;
    bool windowRelative_ = false;
    std::optional<Rect> windowFrame_;
    std::shared_ptr<const PointerShape> shape_;
    // Held while the listener runs.
    std::mutex listenerMutex_;
    MoveListener listener_;
};

}  // namespace kavlin::portal
