/*
 * Connects to PipeWire through a descriptor from the portal session, finds the session's node and
 * links a video stream to it, returning a receiver only once the stream flows. The order matters:
 * a round trip fills the registry, the registry gives the node's serial, and the stream connects
 * by that serial.
 */
#include "platform/portal/screen_cast_receiver.h"

#include <string>

#include "platform/pipewire/pipewire_connection.h"
#include "platform/pipewire/pipewire_registry.h"

namespace kavlin::portal {

namespace {

// The stream flows within well under a second; a compositor that has not
// linked it in this time is not going to.
constexpr double kStreamingWait = 10;

}  // namespace

std::unique_ptr<ScreenCastReceiver> ScreenCastReceiver::open(
    const ScreenCastSession& session, const pipewire::VideoRequest& request,
    pipewire::PipeWireVideoStream::FrameHandler frameHandler,
    pipewire::PipeWireVideoStream::CursorHandler cursorHandler, pipewire::PipeWireVideoStream::EndHandler endHandler,
    Error& error) {
    int fd = session.openPipeWireRemote(error);
    if (fd < 0) return nullptr;
    std::unique_ptr<ScreenCastReceiver> receiver(new ScreenCastReceiver);
    receiver->connection_ = pipewire::PipeWireConnection::connectDescriptor(fd, error);
    if (!receiver->connection_) return nullptr;

    std::optional<Error> failed;
    {
        // The scope ends before any return, because the receiver's destructor takes this lock
        // itself. The registry, declared after the lock, is destroyed while it is still held.
        pipewire::PipeWireConnection::Lock lock(*receiver->connection_);
        receiver->stream_ = std::make_unique<pipewire::PipeWireVideoStream>(receiver->connection_, "kavlin-screen",
                                                                            std::move(frameHandler));
        receiver->stream_->setEndHandler(std::move(endHandler));
        // The portal names the node by its id; the session manager links by
        // serial, which only the registry knows.
        pipewire::PipeWireRegistry registry(receiver->connection_);
        std::optional<pipewire::NodeInfo> node;
        if (receiver->connection_->roundTrip(kStreamingWait)) node = registry.node(session.output().nodeId);
        // The handler is dropped when the session was set up without pointer metadata, so a caller
        // may pass one either way.
        if (!session.cursorMetadata()) cursorHandler = nullptr;
        if (node)
            failed = receiver->stream_->connect(std::to_string(node->serial), request, std::move(cursorHandler));
        else
            failed = Error{"PortalScreenCapture", 0, "the portal's PipeWire node is not there"};
        if (!failed) failed = receiver->stream_->waitUntilStreaming(kStreamingWait);
        if (failed) receiver->stream_->disconnect();
    }
    if (failed) {
        error = *failed;
        return nullptr;
    }
    return receiver;
}

ScreenCastReceiver::~ScreenCastReceiver() {
    // Without a stream there is nothing to disconnect, and there may be no connection to lock:
    // open can fail before it made either.
    if (!stream_) return;
    {
        pipewire::PipeWireConnection::Lock lock(*connection_);
        stream_->disconnect();
    }
    stream_.reset();
}

}  // namespace kavlin::portal
