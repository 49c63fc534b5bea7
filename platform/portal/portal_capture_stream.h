// A capture stream of a ScreenCast portal session: start opens a PipeWire
// connection of the session and receives the monitor's video stream; each
// picture that arrives (the portal sends one at the start, then one per
// change) is cropped, fitted into a frame of the pool and delivered to the
// screen output on its queue, at most one per minimum frame interval.
#pragma once

#include <memory>
#include <optional>

#include "platform/capture/capture_stream_outputs.h"
#include "platform/portal/portal_pointer.h"
#include "platform/portal/screen_cast_session.h"
#include "contracts/media/screen_capture.h"

namespace kavlin::pipewire {
class PipeWireConnection;
class PipeWireVideoStream;
struct VideoFrame;
}  // namespace kavlin::pipewire

namespace kavlin::x11 {
class FramePool;
class BgraScaler;
}  // namespace kavlin::x11

namespace kavlin::portal {

class PortalCaptureStream final : public CaptureStream, public std::enable_shared_from_this<PortalCaptureStream> {
public:
    // Where the session gives the pointer as metadata, `pointer` follows it.
    PortalCaptureStream(std::shared_ptr<const ScreenCastSession> session, std::shared_ptr<PortalPointer> pointer,
                        ContentFilter filter, StreamConfiguration configuration);
    ~PortalCaptureStream() override;

    // Audio outputs are accepted; this stream delivers no sound.
    std::optional<Error> addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                         std::shared_ptr<dispatch::SerialQueue> queue) override;
    void startCapture(CaptureCompletion completion) override;
    void stopCapture(CaptureCompletion completion) override;

private:
    // What the data thread keeps between pictures.
    struct Shaping;

    std::optional<Error> start();
    std::optional<Error> stop();
    // On PipeWire's data thread.
    void take(const pipewire::VideoFrame& picture);

    const std::shared_ptr<const ScreenCastSession> session_;
    const std::shared_ptr<PortalPointer> pointer_;
    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    CaptureStreamOutputs outputs_;
    std::unique_ptr<Shaping> shaping_;
    std::shared_ptr<pipewire::PipeWireConnection> connection_;
    std::unique_ptr<pipewire::PipeWireVideoStream> stream_;
};

}  // namespace kavlin::portal
