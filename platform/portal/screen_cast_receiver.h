// The receiving end of a portal session's screen cast: a PipeWire connection
// the session hands out and a stream linked to the session's node, flowing.
#pragma once

#include <memory>
#include <optional>

#include "platform/pipewire/pipewire_video_stream.h"
#include "platform/portal/screen_cast_session.h"

namespace kavlin::portal {

class ScreenCastReceiver {
public:
    // A stream that flows, or nothing with `error` set. `cursorHandler`,
    // when given, follows the pointer where the session offers it;
    // `endHandler` hears once that a stream that flowed ended.
    static std::unique_ptr<ScreenCastReceiver> open(const ScreenCastSession& session,
                                                    const pipewire::VideoRequest& request,
                                                    pipewire::PipeWireVideoStream::FrameHandler frameHandler,
                                                    pipewire::PipeWireVideoStream::CursorHandler cursorHandler,
                                                    pipewire::PipeWireVideoStream::EndHandler endHandler,
                                                    Error& error);
    // No handler call follows.
    ~ScreenCastReceiver();

    ScreenCastReceiver(const ScreenCastReceiver&) = delete;
    ScreenCastReceiver& operator=(const ScreenCastReceiver&) = delete;

private:
    ScreenCastReceiver() = default;

    std::shared_ptr<pipewire::PipeWireConnection> connection_;
    std::unique_ptr<pipewire::PipeWireVideoStream> stream_;
};

}  // namespace kavlin::portal
