/*
 * Turns the video source nodes of a PipeWire server into camera objects and opens sessions on
 * them. A public call of the service holds its mutex, gets the shared connection from server(),
 * then locks the loop for a round trip and copies the nodes out, so the rest runs with the loop
 * free. Devices are found again by node serial, which gives callers the same object as long as the
 * node lives. The order of locks is the service's or the device's mutex first and the loop second;
 * taking them the other way round could deadlock.
 */
#include "platform/pipewire/pipewire_cameras.h"

#include <errno.h>

#include <algorithm>
#include <cmath>

#include "platform/pipewire/bgra_picture.h"
#include "platform/pipewire/node_formats.h"
#include "platform/pipewire/pipewire_camera_session.h"

namespace kavlin::pipewire {

namespace {

constexpr const char* kVideoSource = "Video/Source";
// Bounds one round trip, which callers wait out with their mutex held. A first call makes two, one
// in server() and one of its own, so it can take close to 4 seconds.
constexpr double kAnswerSeconds = 2;

bool accepted(uint32_t pixelFormat) {
    std::vector<uint32_t> formats = acceptedPixelFormats();
    return std::find(formats.begin(), formats.end(), pixelFormat) != formats.end();
}

// One format per size, in the order the node lists them, with the rates of
// every accepted pixel format at that size: the pixel format is settled when
// the stream connects.
std::vector<std::shared_ptr<const CameraDeviceFormat>> formatsBySize(const std::vector<VideoFormatOffer>& offers) {
    std::vector<std::shared_ptr<CameraDeviceFormat>> formats;
    for (const VideoFormatOffer& offer : offers) {
        // A size that comes only in pixel formats outside the accepted ones gets no entry at all.
        if (!accepted(offer.pixelFormat)) continue;
        auto same = std::find_if(formats.begin(), formats.end(), [&](const auto& format) {
            return format->width == offer.width && format->height == offer.height;
        });
        // Two accepted pixel formats at 1280x720, one with the rate 30 and one with 30 and 60,
        // become one entry with the ranges 30 and 60.
        if (same == formats.end()) {
            formats.push_back(std::make_shared<CameraDeviceFormat>());
            // push_back may have moved the elements, so the iterator is taken afresh before it is
            // used.
            same = formats.end() - 1;
            (*same)->width = offer.width;
            (*same)->height = offer.height;
        }
        for (const FrameRateRange& range : offer.frameRates) {
            auto& ranges = (*same)->videoSupportedFrameRateRanges;
            // Only an exact match of both ends counts as known; ranges that overlap stay side by
            // side.
            bool known = std::any_of(ranges.begin(), ranges.end(), [&](const FrameRateRange& r) {
                return r.minFrameRate == range.minFrameRate && r.maxFrameRate == range.maxFrameRate;
            });
            if (!known) ranges.push_back(range);
        }
    }
    return {formats.begin(), formats.end()};
}

}  // namespace

// The server answers in order, so once the sync comes back the announcements sent before it have
// gone through the registry's listeners.
bool CameraServer::refresh() { return connection->roundTrip(kAnswerSeconds); }

PipeWireCameraDevice::PipeWireCameraDevice(std::shared_ptr<CameraServer> server, NodeInfo node)
    : server_(std::move(server)), node_(std::move(node)) {}

std::vector<std::shared_ptr<const CameraDeviceFormat>> PipeWireCameraDevice::formats() {
    std::lock_guard lock(mutex_);
    // The node is asked once and the answer kept, an empty one included; later calls need neither
    // the loop nor the server.
    if (!formats_) {
        PipeWireConnection::Lock loopLock(*server_->connection);
        formats_ = formatsBySize(enumerateVideoFormats(*server_->connection, node_.id));
    }
    return *formats_;
}

void PipeWireCameraDevice::setActiveFormat(std::shared_ptr<const CameraDeviceFormat> format) {
    std::lock_guard lock(mutex_);
    activeFormat_ = std::move(format);
}

void PipeWireCameraDevice::setActiveVideoFrameDuration(MediaTime frameDuration) {
    std::lock_guard lock(mutex_);
    frameDuration_ = frameDuration;
}

std::optional<std::pair<int, int>> PipeWireCameraDevice::activeSize() {
    std::lock_guard lock(mutex_);
    if (!activeFormat_) return std::nullopt;
    return std::make_pair(activeFormat_->width, activeFormat_->height);
}

std::optional<int> PipeWireCameraDevice::activeFramesPerSecond() {
    std::lock_guard lock(mutex_);
    // Written as a negation so that a duration that is not a number is refused along with zero and
    // negative ones, before the division.
    if (!frameDuration_ || !(frameDuration_->seconds() > 0)) return std::nullopt;
    // Rounded, not cut off: a duration of 1001/30000 s gives 29.97 and so 30, where a plain cast
    // would give 29.
    return static_cast<int>(std::lround(1 / frameDuration_->seconds()));
}

std::shared_ptr<CameraServer> PipeWireCameraDevices::server() {
    if (!triedToConnect_) {
        // Set before the attempt, so there is only one: after a failure later calls return null at
        // once instead of waiting for the server again.
        triedToConnect_ = true;
        Error error;
        auto connection = PipeWireConnection::connect(error);
        if (connection) {
            auto server = std::make_shared<CameraServer>();
            server->connection = connection;
            // Declared last and so released first: if the refresh fails, the registry and the
            // connection are torn down after the loop is unlocked, as stopping the loop's thread
            // requires.
            PipeWireConnection::Lock lock(*connection);
            server->registry = std::make_unique<PipeWireRegistry>(connection);
            if (server->refresh()) server_ = server;
        }
    }
    return server_;
}

std::shared_ptr<PipeWireCameraDevice> PipeWireCameraDevices::deviceFor(const NodeInfo& node) {
    // Needs server() to have succeeded, since a new device keeps server_. A device already known
    // keeps the NodeInfo it was made with.
    auto& device = bySerial_[node.serial];
    if (!device) device = std::make_shared<PipeWireCameraDevice>(server_, node);
    return device;
}

std::vector<std::shared_ptr<CameraDevice>> PipeWireCameraDevices::devices() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<CameraServer> camera = server();
    if (!camera) return {};
    std::vector<NodeInfo> nodes;
    {
        PipeWireConnection::Lock loopLock(*camera->connection);
        // The result is not looked at: if the server does not answer in time, the list is what the
        // registry last knew.
        camera->refresh();
        nodes = camera->registry->nodes(kVideoSource);
    }
    std::vector<std::shared_ptr<CameraDevice>> found;
    for (const NodeInfo& node : nodes) found.push_back(deviceFor(node));
    return found;
}

std::shared_ptr<CameraDevice> PipeWireCameraDevices::defaultDevice() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<CameraServer> camera = server();
    if (!camera) return nullptr;
    std::optional<std::string> name;
    std::vector<NodeInfo> nodes;
    {
        PipeWireConnection::Lock loopLock(*camera->connection);
        // On first use the round trip in server() only gets the metadata object bound. Its
        // properties follow that sync, so it takes this second trip to learn the default's name.
        camera->refresh();
        name = camera->registry->defaultVideoSource();
        nodes = camera->registry->nodes(kVideoSource);
    }
    if (!name) return nullptr;
    for (const NodeInfo& node : nodes)
        if (node.name == *name) return deviceFor(node);
    return nullptr;
}

// Only a camera this service handed out, whose node is still the one it
// was: one plugged in again is another node and another object.
std::shared_ptr<DeviceSession> PipeWireCameraDevices::openSession(const std::shared_ptr<CameraDevice>& device,
                                                                  Error& error) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<CameraServer> connected = server();
    std::shared_ptr<PipeWireCameraDevice> camera;
    if (device && connected) {
        std::vector<NodeInfo> nodes;
        {
            PipeWireConnection::Lock loopLock(*connected->connection);
            connected->refresh();
            nodes = connected->registry->nodes(kVideoSource);
        }
        for (const NodeInfo& node : nodes) {
            auto known = bySerial_.find(node.serial);
            // The serial shows that the node still exists, the pointer that the caller's object is
            // the one made for it. A null device or a missing server ends in the same error below.
            if (known != bySerial_.end() && known->second == device) camera = known->second;
        }
    }
    if (!camera) {
        error = Error{"PipeWire", ENODEV, "The camera is no longer there"};
        return nullptr;
    }
    return std::make_shared<PipeWireCameraSession>(connected, camera);
}

}  // namespace kavlin::pipewire
