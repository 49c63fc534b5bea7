/*
 * Lists the sound server's sources, takes those that are not monitors as microphones, and makes a
 * recording session for one picked by name. Questions go through `questions_` and sessions through
 * `connection_`; each is made on first use and replaced once it is found not ready. `mutex_`
 * guards both pointers and the stored query error.
 */
#include "platform/pulse/pulse_capture_devices.h"

#include <algorithm>

#include "platform/pulse/pulse_capture_session.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_one_shot.h"
#include "platform/pulse/pulse_sources.h"

namespace kavlin::pulse {

namespace {

CaptureDevice deviceOf(const Source& source) { return CaptureDevice{source.name, source.description}; }

}  // namespace

// The mutex stays held while connecting, so two callers cannot make two connections: the second
// waits and reuses the first one's if it succeeded. A failed attempt leaves `connection_` empty,
// and the next call tries again. Sessions on a dead connection keep their own reference to it.
std::shared_ptr<PulseConnection> PulseCaptureDevices::connection(Error& error) {
    std::lock_guard lock(mutex_);
    if (connection_ && connection_->isAlive()) return connection_;
    connection_ = PulseConnection::connect(clientName_, error);
    return connection_;
}

PulseCaptureDevices::PulseCaptureDevices(std::string clientName) : clientName_(std::move(clientName)) {}

// Defined here, where PulseOneShot is complete: the header only declares it, and the unique_ptr
// needs the full type to delete it.
PulseCaptureDevices::~PulseCaptureDevices() = default;

SourceListing PulseCaptureDevices::askForSources(bool withDefault) {
    std::lock_guard lock(mutex_);
    if (!questions_ || pa_context_get_state(questions_->context()) != PA_CONTEXT_READY) {
        Error error;
        questions_ = PulseOneShot::connect(clientName_, error);
        if (!questions_) {
            // The first failure is kept; neither a later one nor a later success replaces it.
            if (!queryError_) queryError_ = error;
            return {};
        }
    }
    SourceListing listing = listSources(*questions_, withDefault);
    if (!queryError_) queryError_ = listing.error;
    return listing;
}

std::optional<Error> PulseCaptureDevices::queryError() {
    std::lock_guard lock(mutex_);
    return queryError_;
}

std::vector<CaptureDevice> PulseCaptureDevices::devices() {
    SourceListing listing = askForSources(false);
    std::vector<CaptureDevice> microphones;
    for (const Source& source : listing.sources)
        if (!source.isMonitor) microphones.push_back(deviceOf(source));
    return microphones;
}

std::optional<CaptureDevice> PulseCaptureDevices::defaultDevice() {
    SourceListing listing = askForSources(true);
    // A default that names a monitor, or a source that is gone, is no
    // microphone.
    const std::vector<Source>& sources = listing.sources;
    auto found = std::find_if(sources.begin(), sources.end(), [&](const Source& source) {
        return !source.isMonitor && source.name == listing.defaultSource;
    });
    if (found == sources.end()) return std::nullopt;
    return deviceOf(*found);
}

std::shared_ptr<DeviceSession> PulseCaptureDevices::openSession(const CaptureDevice& device, Error& error) {
    std::shared_ptr<PulseConnection> server = connection(error);
    if (!server) return nullptr;
    SourceListing listing;
    {
        // This connection's loop runs on a thread of its own, so its context is used only under
        // the loop lock.
        PulseConnection::Lock lock(*server);
        listing = listSources(*server, false);
    }
    const std::vector<Source>& sources = listing.sources;
    auto found = std::find_if(sources.begin(), sources.end(), [&](const Source& source) {
        return !source.isMonitor && source.name == device.deviceId;
    });
    if (found == sources.end()) {
        error = Error{kPulseErrorDomain, PA_ERR_NOENTITY, "The microphone " + device.deviceId + " is not available"};
        return nullptr;
    }
    return std::make_shared<PulseCaptureSession>(server, *found);
}

}  // namespace kavlin::pulse
