// The capture set-up: from the configuration to a prepared recorder whose
// screen stream is running, ending with recordingPrepared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "contracts/desktop/running_applications.h"
#include "recorder/configuration.h"
#include "contracts/media/movie_writer.h"
#include "contracts/media/screen_capture.h"
#include "contracts/media/system_audio.h"
#include "recorder/media/recorder.h"

namespace kavlin {

struct CaptureSetupPlatform {
    std::shared_ptr<ScreenCaptureService> capture;
    std::shared_ptr<MovieWriting> writing;
    RecorderEnvironment environment;
    // Installs the signal handlers for the prepared recorder.
    std::function<void(std::shared_ptr<Recorder>)> installSignalHandlers;
    // The computer's sound (without it, a system-audio file is reported as
    // having no stream), and what tells which application is the host's.
    std::shared_ptr<SystemAudioCapture> systemAudio;
    std::shared_ptr<RunningApplications> applications;
    int32_t parentProcessID = 0;
};

// An even pixel count of at least 2: the nearest integer (halves away from
// zero) with its lowest bit cleared. Nothing for values that are not finite or
// do not fit 32 bits, which no encoder takes.
std::optional<int32_t> evenDimension(double v);

// Runs the whole set-up; every failure ends through the environment's fail.
// Returns the prepared recorder (also when its stream start is still pending),
// or nothing when the set-up failed.
std::shared_ptr<Recorder> runCaptureSetup(const RecorderConfiguration& configuration, CaptureSetupPlatform& platform);

}  // namespace kavlin
