// kavlin-screenrec: records the first display, and the default microphone
// when asked, into one movie until SIGINT or SIGTERM.
#include <cstdlib>
#include <string>

#include "common/program_version.h"
#include "dispatch/dispatch.h"
#include "platform/ffmpeg/ffmpeg_movie_writing.h"
#include "platform/portal/portal_screen_capture.h"
#include "platform/pulse/pulse_capture_devices.h"
#include "platform/session/session_type.h"
#include "platform/x11/x11_display_modes.h"
#include "platform/x11/x11_screen_capture.h"
#include "screenrec/host_protocol.h"
#include "screenrec/process_actions.h"
#include "screenrec/setup.h"
#include "screenrec/stop_signals.h"

// Turns the command line into one recording. The arguments are settled first; a task then picks
// the platform parts, passes them to runSetup and hands the resulting recorder to the stop
// handling. Stop signals are watched before a recorder exists, so the two are joined only at the
// end of the task.
int main(int argc, char** argv) {
    using namespace kavlin;
    using namespace kavlin::screenrec;
    if (answeredVersion(argc, argv, "kavlin-screenrec")) std::_Exit(static_cast<int>(ExitCode::Stopped));
    watchStopSignals();
    const ProcessActions process = processActions();
    if (argc < 2) {
        process.printError(failure::kUsage);
        // Must not return: with argc below 2, argv[1] below is no usable string.
        process.exit(ExitCode::Usage);
    }
    // Static, so the task can use both values without capturing them and needs nothing from this
    // stack frame.
    static const std::string output = argv[1];
    // Exact match: "1" gives true, while "01", "true" or a missing argument gives false.
    static const bool withMic = argc > 2 && std::string(argv[2]) == kWithMicrophone;

    dispatch::runTask([process] {
        // The portal's choice of screen is remembered per Wayland display.
        const char* display = std::getenv("WAYLAND_DISPLAY");
        // The default, replaced just below in a Wayland session.
        std::shared_ptr<ScreenCaptureService> screenCapture = std::make_shared<X11ScreenCaptureService>();
        if (waylandSessionChosen())
            screenCapture = std::make_shared<portal::PortalScreenCaptureService>(
                display ? display : "", std::make_shared<portal::PortalPointer>());
        SetupPlatform platform{
            screenCapture,
            std::make_shared<FfmpegMovieWriting>(),
            std::make_shared<X11DisplayModes>(),
            std::make_shared<pulse::PulseCaptureDevices>("kavlin-screenrec"),
            std::make_shared<MonotonicClock>(),
            process,
        };
        // A null recorder leaves nothing to hand the stops to.
        if (std::shared_ptr<ScreenRecorder> recorder = runSetup(output, withMic, platform)) handOverStops(recorder);
    });
    dispatch::runMain();
}
