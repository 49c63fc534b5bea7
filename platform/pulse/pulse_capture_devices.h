// Microphones on the PulseAudio API: the server's sources that are not
// monitors of a sink, in the server's order; deviceId is the source name,
// displayName its description; the default is the server's default source
// unless that is a monitor. A session is a float32 record stream.
//
// The questions about devices are answered on a connection whose plain main
// loop runs on the caller's thread only while it asks; opened devices and
// their sessions share one connection served by a threaded main loop.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "contracts/media/capture_device.h"

namespace kavlin::pulse {

class PulseConnection;
class PulseOneShot;
struct SourceListing;

class PulseCaptureDevices final : public AudioCaptureDevices {
public:
    // `clientName` is how the program appears on the sound server. Nothing
    // connects until the first call.
    explicit PulseCaptureDevices(std::string clientName);
    ~PulseCaptureDevices() override;

    std::vector<CaptureDevice> devices() override;
    std::optional<CaptureDevice> defaultDevice() override;
    std::shared_ptr<DeviceSession> openSession(const CaptureDevice& device, Error& error) override;

    // Why a question about the microphones first went unanswered (no sound
    // server, or one that went away while asked); the answer was then that
    // there are none.
    std::optional<Error> queryError();

private:
    // The live connection for opened devices, made anew when there is none;
    // nothing, with `error` set, when no server answers.
    std::shared_ptr<PulseConnection> connection(Error& error);

    SourceListing askForSources(bool withDefault);

    const std::string clientName_;
    std::mutex mutex_;
    std::shared_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseOneShot> questions_;
    std::optional<Error> queryError_;
};

}  // namespace kavlin::pulse
