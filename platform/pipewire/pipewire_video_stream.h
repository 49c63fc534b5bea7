// A stream that receives raw video from one PipeWire node: a camera, or the
// screen cast a portal hands over. Pictures reach the handler on PipeWire's
// real-time data thread, one at a time, while the buffer is still the
// stream's: the handler must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/pixel_rect.h"
#include "platform/pipewire/pipewire_connection.h"
#include "platform/pipewire/stream_cursor.h"
#include "contracts/media/error.h"

struct pw_stream;

namespace kavlin::pipewire {

struct VideoFrame {
    uint32_t pixelFormat = 0;  // enum spa_video_format
    int width = 0;
    int height = 0;
    int stride = 0;
    const uint8_t* data = nullptr;
    // The node's stamp of the picture on CLOCK_MONOTONIC, when it gives one.
    std::optional<int64_t> monotonicNanoseconds;
    // The part of the picture that shows the content, when the node says
    // (mutter streams a window in a buffer larger than the window); always
    // within the picture.
    std::optional<PixelRect> crop;
    // The bounds of what changed since the node's previous picture (empty
    // when nothing did), when the node says.
    std::optional<PixelRect> damage;
};

struct VideoRequest {
    std::vector<uint32_t> pixelFormats;  // in order of preference
    std::optional<std::pair<int, int>> size;
    std::optional<int> framesPerSecond;  // at most
    // What the node is, as the stream's errors name it: "the camera", "the
    // screen cast". Without it they name the PipeWire node.
    std::string subject;
    // Whether to ask for the node's crop region of each picture.
    bool crop = false;
    // Whether to ask for the parts of each picture that changed.
    bool damage = false;
};

class PipeWireVideoStream {
public:
    using FrameHandler = std::function<void(const VideoFrame&)>;
    // Called on the data thread with each new cursor metadata, the width of
    // the stream's pictures and their last crop region (the pointer's
    // position is in the whole picture), before the picture of the same
    // buffer, if any.
    using CursorHandler =
        std::function<void(const StreamCursor&, int streamWidth, const std::optional<PixelRect>& crop)>;

    // Called once on the loop's thread when a stream that flowed stops for
    // good: its node went away, or the server ended it.
    using EndHandler = std::function<void(const std::string& why)>;

    // With the loop locked.
    PipeWireVideoStream(std::shared_ptr<PipeWireConnection> connection, const std::string& name, FrameHandler handler);
    // With the loop unlocked.
    ~PipeWireVideoStream();

    PipeWireVideoStream(const PipeWireVideoStream&) = delete;
    PipeWireVideoStream& operator=(const PipeWireVideoStream&) = delete;

    // With the loop locked: asks the session manager to link the node named
    // `target` (a node name or serial) to this stream, never another one.
    // With a cursor handler the pointer is asked for as metadata too.
    std::optional<Error> connect(const std::string& target, const VideoRequest& request,
                                 CursorHandler cursorHandler = nullptr);
    // With the loop locked, before connect.
    void setEndHandler(EndHandler handler) { endHandler_ = std::move(handler); }
    // With the loop locked: waits until pictures flow, or says why not.
    std::optional<Error> waitUntilStreaming(double seconds);
    // With the loop locked: no handler call follows.
    void disconnect();
    // This stream's own node.
    uint32_t nodeId() const;

private:
    friend struct StreamEvents;
    std::shared_ptr<PipeWireConnection> connection_;
    FrameHandler handler_;
    CursorHandler cursorHandler_;
    EndHandler endHandler_;
    bool flowed_ = false;
    bool ended_ = false;
    pw_stream* stream_ = nullptr;
    struct Hook;
    std::unique_ptr<Hook> hook_;
    int state_ = 0;  // enum pw_stream_state
    std::string error_;
    std::string subject_;
    // Set on the loop's thread, read on the data thread.
    mutable std::mutex formatMutex_;
    uint32_t pixelFormat_ = 0;
    int width_ = 0;
    int height_ = 0;
    // On the data thread: the last valid crop region the node gave.
    bool wantsCrop_ = false;
    std::optional<PixelRect> crop_;
    bool wantsDamage_ = false;
};

}  // namespace kavlin::pipewire
