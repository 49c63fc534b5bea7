#include "platform/pulse/pulse_capture_devices.h"

#include <algorithm>

#include "platform/pulse/pulse_capture_session.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/pulse/pulse_sources.h"

namespace kavlin::pulse {

namespace {

CaptureDevice deviceOf(const Source& source) { return CaptureDevice{source.name, source.description}; }

}  // namespace

std::shared_ptr<PulseConnection> PulseCaptureDevices::connection(Error& error) {
    std::lock_guard lock(mutex_);
    if (connection_ && connection_->isAlive()) return connection_;
    connection_ = PulseConnection::connect(clientName_, error);
    return connection_;
}

std::vector<CaptureDevice> PulseCaptureDevices::devices() {
    Error error;
    std::shared_ptr<PulseConnection> server = connection(error);
    if (!server) return {};
    std::vector<Source> sources;
    {
        PulseConnection::Lock lock(*server);
        sources = listSources(*server);
    }
    std::vector<CaptureDevice> microphones;
    for (const Source& source : sources)
        if (!source.isMonitor) microphones.push_back(deviceOf(source));
    return microphones;
}

std::optional<CaptureDevice> PulseCaptureDevices::defaultDevice() {
    Error error;
    std::shared_ptr<PulseConnection> server = connection(error);
    if (!server) return std::nullopt;
    std::optional<std::string> name;
    std::vector<Source> sources;
    {
        PulseConnection::Lock lock(*server);
        name = defaultSourceName(*server);
        if (name) sources = listSources(*server);
    }
    // A default that names a monitor, or a source that is gone, is no
    // microphone.
    auto found = std::find_if(sources.begin(), sources.end(),
                              [&](const Source& source) { return !source.isMonitor && source.name == *name; });
    if (found == sources.end()) return std::nullopt;
    return deviceOf(*found);
}

std::shared_ptr<CaptureDeviceInput> PulseCaptureDevices::createInput(const CaptureDevice& device, Error& error) {
    std::shared_ptr<PulseConnection> server = connection(error);
    if (!server) return nullptr;
    std::vector<Source> sources;
    {
        PulseConnection::Lock lock(*server);
        sources = listSources(*server);
    }
    auto found = std::find_if(sources.begin(), sources.end(), [&](const Source& source) {
        return !source.isMonitor && source.name == device.uniqueID;
    });
    if (found == sources.end()) {
        error = Error{kPulseErrorDomain, PA_ERR_NOENTITY, "The microphone " + device.uniqueID + " is not available"};
        return nullptr;
    }
    return std::make_shared<PulseDeviceInput>(server, *found, deviceOf(*found));
}

std::shared_ptr<CaptureSession> PulseCaptureDevices::createSession() { return std::make_shared<PulseCaptureSession>(); }

std::shared_ptr<AudioDataOutput> PulseCaptureDevices::createAudioDataOutput() {
    return std::make_shared<PulseAudioDataOutput>();
}

}  // namespace kavlin::pulse
