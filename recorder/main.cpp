// kavlin-recorder: records one screen session, driven by a JSON configuration
// on standard input and by signals, answering in JSON lines.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "common/process_output.h"
#include "common/program_version.h"
#include "platform/compositor_clicks/compositor_clicks.h"
#include "dispatch/dispatch.h"
#include "platform/evdev/evdev_buttons.h"
#include "platform/ffmpeg/ffmpeg_movie_writing.h"
#include "platform/pipewire/pipewire_cameras.h"
#include "platform/portal/cursor_theme_choice.h"
#include "platform/portal/portal_input_platform.h"
#include "platform/portal/portal_screen_capture.h"
#include "platform/portal/portal_window_server.h"
#include "platform/pulse/pulse_capture_devices.h"
#include "platform/pulse/pulse_system_audio_stream.h"
#include "platform/session/compositor_display_layout.h"
#include "platform/session/session_type.h"
#include "platform/sway/sway_window_server.h"
#include "platform/x11/input_platform.h"
#include "platform/x11/x11_running_applications.h"
#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/x11_window_server.h"
#include "platform/xcursor/theme_cursors.h"
#include "recorder/capture_setup.h"
#include "recorder/configuration.h"
#include "recorder/event_channel.h"
#include "recorder/input/input_recorder.h"
#include "recorder/output_files.h"
#include "recorder/process_exit.h"
#include "recorder/signal_control.h"

namespace {

std::string readStandardInput() {
    std::string input;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            input.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return input;
        }
    }
}

struct ScreenCapture {
    std::shared_ptr<kavlin::ScreenCaptureService> service;
    kavlin::InputPlatform input;
    // Where a recorded window is, in the terms of its pictures.
    std::shared_ptr<kavlin::WindowServer> windows;
};

// X11, or on a Wayland session the ScreenCast portal, where the input recorder
// takes the pointer from the screen cast where the portal gives it, and the
// presses from this project's part inside GNOME's or KDE's compositor where
// it answers, else from the input devices where they can be read. With
// `windowId` on sway, whose portal offers no windows, the window is found in
// sway's tree and cut out of the output's stream where sway says it is now;
// elsewhere the portal is asked for a window rather than a monitor.
ScreenCapture screenCapture(std::optional<uint32_t> windowId) {
    using namespace kavlin;
    auto x11Windows = std::make_shared<X11WindowServer>();
    if (!waylandSessionChosen())
        return {std::make_shared<X11ScreenCaptureService>(), makeX11InputPlatform(), x11Windows};
    // The portal's choice is remembered per Wayland display.
    const char* display = std::getenv("WAYLAND_DISPLAY");
    auto pointer = std::make_shared<portal::PortalPointer>();
    std::shared_ptr<WindowServer> sway = SwayWindowServer::ofSession();
    std::shared_ptr<WindowServer> windows = sway ? sway : std::make_shared<portal::PortalWindowServer>(x11Windows, pointer);
    portal::CursorThemeChoice theme = portal::sessionCursorTheme();
    std::shared_ptr<DisplayLayout> layout;
    portal::StreamSizeUnit unit = portal::StreamSizeUnit::pixels;
    if (std::optional<CompositorDisplayLayout> compositor = compositorDisplayLayout()) {
        layout = std::move(compositor->layout);
        unit = compositor->portalCountsPixels ? portal::StreamSizeUnit::pixels : portal::StreamSizeUnit::points;
    }
    return {std::make_shared<portal::PortalScreenCaptureService>(display ? display : "", pointer, windowId, sway,
                                                                 layout, unit),
            portal::makePortalInputPlatform(pointer, makeX11InputPlatform(),
                                            std::make_shared<ThemeCursorService>(theme.theme, theme.size),
                                            [] { return evdev::openPointerButtonDevices(); },
                                            compositor_clicks::watchSessionClicks),
            windows};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kavlin;
    const std::string usage = failure::kUsage;
    if (answeredVersion(argc, argv, "kavlin-recorder")) exitProcess(RecorderExitCode::Finished);
    if (argc == 2 && std::string(argv[1]) == "--help") {
        writeAll(STDOUT_FILENO, usage + "\n");
        exitProcess(RecorderExitCode::Finished);
    }
    if (argc < 2 || std::string(argv[1]) != "record") fail(usage, RecorderExitCode::Usage);
    // A host that closes its end of standard output must not kill the
    // recorder with a movie half written: a write there fails instead.
    std::signal(SIGPIPE, SIG_IGN);

    // A Linux process has no activation policy: nothing shows in a dock, so
    // there is nothing to ask for here.
    std::string input = readStandardInput();
    ConfigurationResult decoded = decodeConfiguration(input);
    if (!decoded.configuration)
        fail(failure::kInvalidConfigurationPrefix + decoded.error, RecorderExitCode::InvalidConfiguration);
    static const RecorderConfiguration configuration = *decoded.configuration;
    // Checked before the old files go: one file named twice would lose one
    // recording's output to another's.
    if (auto twice = sameFileTwice(configuration))
        fail(failure::kInvalidConfigurationPrefix + *twice, RecorderExitCode::InvalidConfiguration);

    // Old results must not be mistaken for this recording's. unlink removes a
    // file and never a directory; a failure is of no consequence.
    unlink(configuration.outputFile.c_str());
    unlink(configuration.eventsFile.c_str());

    // The portal streams the screen as the compositor shows it: no window can
    // be left out of it. Said rather than ignored.
    if (waylandSessionChosen() && !configuration.excludedWindowIds.empty())
        warn(
            "\"excludedWindowIds\" cannot be honoured on this Wayland session: the ScreenCast portal records "
            "the screen with every window on it");

    dispatch::runTask([] {
        auto writing = std::make_shared<FfmpegMovieWriting>();
        ScreenCapture capture = screenCapture(configuration.windowId);
        static InputPlatform inputPlatform = capture.input;
        RecorderEnvironment environment{
            std::make_shared<MonotonicClock>(),
            [](const std::string& type, const EventFields& fields) { emit(type, fields); },
            [](const std::string& message, RecorderExitCode code) { fail(message, code); },
            [](RecorderExitCode code) { exitProcess(code); },
            capture.windows,
            [](InputRecorderSink sink, const RecorderConfiguration& config, std::shared_ptr<WindowTracker> tracker) {
                return std::make_shared<InputRecorder>(std::move(sink), config, std::move(tracker), inputPlatform);
            },
            std::make_shared<pipewire::PipeWireCameraDevices>(),
            writing,
            std::make_shared<pulse::PulseCaptureDevices>("kavlin-recorder"),
            [](const std::string& message) { warn(message); },
        };
        // The sound server and the host's application are looked at only
        // when the computer's sound is to be recorded.
        bool systemAudio = configuration.systemAudioFile.has_value();
        CaptureSetupPlatform platform{
            capture.service,
            writing,
            environment,
            installSignalHandlers,
            systemAudio ? std::make_shared<pulse::PulseSystemAudioCapture>("kavlin-recorder") : nullptr,
            systemAudio ? std::make_shared<X11RunningApplications>() : nullptr,
            static_cast<int32_t>(getppid()),
        };
        runCaptureSetup(configuration, platform);
    });
    dispatch::runMain();
}
