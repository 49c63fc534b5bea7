// The set-up of the minimal recorder: the first display, the movie writer
// and its inputs, the recorder, the microphone and the start of capture.
#pragma once

#include <memory>
#include <string>

#include "contracts/media/host_clock.h"
#include "contracts/media/movie_writer.h"
#include "contracts/media/screen_capture.h"
#include "contracts/desktop/display_modes.h"
#include "screenrec/process_actions.h"
#include "screenrec/screen_recorder.h"

namespace kavlin::screenrec {

struct SetupPlatform {
    std::shared_ptr<ScreenCaptureService> capture;
    std::shared_ptr<MovieWriting> writing;
    std::shared_ptr<DisplayModes> displayModes;
    std::shared_ptr<AudioCaptureDevices> microphones;
    std::shared_ptr<Clock> clock;
    ProcessActions process;
};

// The recorder once capture has been asked to start; nothing after a failure,
// which has been reported and has ended the process.
std::shared_ptr<ScreenRecorder> runSetup(const std::string& output, bool withMic, const SetupPlatform& platform);

}  // namespace kavlin::screenrec
