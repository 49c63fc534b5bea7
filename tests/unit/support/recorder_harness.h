// A Recorder wired to the scripted platform, with its events and its end
// collected for the test.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/scripted/scripted_camera.h"
#include "platform/scripted/scripted_audio_capture.h"
#include "platform/scripted/scripted_movie_writer.h"
#include "platform/scripted/scripted_screen_capture.h"
#include "platform/scripted/scripted_system_audio.h"
#include "platform/scripted/scripted_window_server.h"
#include "platform/scripted/test_clock.h"
#include "recorder/media/recorder.h"

namespace kavlin::testing {

struct EmittedEvent {
    std::string type;
    EventFields fields;
};

class RecorderHarness {
public:
    // `beforePrepare` scripts the platform before the recorder is prepared.
    explicit RecorderHarness(RecorderConfiguration configuration = defaultConfiguration(),
                             const std::function<void(RecorderHarness&)>& beforePrepare = {});
    ~RecorderHarness();

    static RecorderConfiguration defaultConfiguration();

    // A picture stamped as captured at `seconds` on the test clock.
    static SampleBuffer frameAt(double seconds);

    std::vector<std::string> eventTypes();
    std::vector<EmittedEvent> events();
    // What the recorder said on standard error.
    std::vector<std::string> warnings();
    // The events file as written, when there is one.
    std::optional<EventsDocument> readEventsFile();
    // Waits until the recorder ended the process (exit or fail).
    void waitForEnd();

    std::filesystem::path folder;
    RecorderConfiguration configuration;
    std::shared_ptr<scripted::TestClock> clock = std::make_shared<scripted::TestClock>();
    std::shared_ptr<scripted::ScriptedCaptureStream> stream;
    // Made when the configuration names a system-audio file (an empty name
    // becomes one in the folder); a test may take it away before preparing.
    std::shared_ptr<scripted::ScriptedSystemAudioStream> systemStream;
    std::shared_ptr<scripted::ScriptedMovieWriter> writer;
    std::shared_ptr<scripted::ScriptedWriterInput> videoInput;
    std::shared_ptr<scripted::ScriptedWindowServer> windowServer = std::make_shared<scripted::ScriptedWindowServer>();
    std::shared_ptr<scripted::ScriptedCameraDevices> cameras = std::make_shared<scripted::ScriptedCameraDevices>();
    std::shared_ptr<scripted::ScriptedAudioCaptureDevices> microphones =
        std::make_shared<scripted::ScriptedAudioCaptureDevices>();
    // The movie's microphone track, when the configuration asks for one.
    std::shared_ptr<scripted::ScriptedWriterInput> audioInput;
    // Writers of the files beside the screen movie.
    std::shared_ptr<scripted::ScriptedMovieWriting> writing = std::make_shared<scripted::ScriptedMovieWriting>();
    std::shared_ptr<Recorder> recorder;

    std::optional<int> exitCode;
    std::optional<std::pair<std::string, int>> failure;

private:
    RecorderEnvironment environment();

    std::mutex mutex_;
    std::vector<EmittedEvent> events_;
    std::vector<std::string> warnings_;
    dispatch::Semaphore ended_;
};

}  // namespace kavlin::testing
