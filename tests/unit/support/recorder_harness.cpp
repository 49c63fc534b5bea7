#include "tests/unit/support/recorder_harness.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/events_document_reading.h"

namespace kavlin::testing {

namespace {

std::filesystem::path makeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavlin-unit.XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and it then
    // holds the name of the created folder.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

RecorderConfiguration RecorderHarness::defaultConfiguration() {
    RecorderConfiguration c;
    c.scaleFactor = 1;
    c.frameRate = 30;
    c.captureInput = false;
    c.microphone = false;
    return c;
}

RecorderHarness::RecorderHarness(RecorderConfiguration config,
                                 const std::function<void(RecorderHarness&)>& beforePrepare)
    : folder(makeFolder()), configuration(std::move(config)) {
    if (configuration.outputFile.empty()) configuration.outputFile = folder / "movie.mov";
    if (configuration.eventsFile.empty()) configuration.eventsFile = folder / "events.json";
    // An unset camera file stays unset; only one that is present but empty gets a name in the
    // folder.
    if (configuration.cameraFile && configuration.cameraFile->empty()) configuration.cameraFile = folder / "camera.mov";
    stream = std::make_shared<scripted::ScriptedCaptureStream>(ContentFilter{}, StreamConfiguration{});
    writer = std::make_shared<scripted::ScriptedMovieWriter>(configuration.outputFile, FileType::QuickTimeMovie);
    videoInput = std::make_shared<scripted::ScriptedWriterInput>(MediaType::Video, VideoOutputSettings{});
    writer->addInput(videoInput);
    if (configuration.microphone) {
        audioInput = std::make_shared<scripted::ScriptedWriterInput>(MediaType::Audio, AudioOutputSettings{});
        writer->addInput(audioInput);
    }
    if (configuration.systemAudioFile) {
        if (configuration.systemAudioFile->empty()) configuration.systemAudioFile = folder / "system.m4a";
        systemStream = std::make_shared<scripted::ScriptedSystemAudioStream>();
    }
    // Runs while `recorder` is still null and before create() receives the members, so a stream
    // replaced or reset here is what the recorder gets.
    if (beforePrepare) beforePrepare(*this);
    recorder = Recorder::create(configuration, stream, systemStream, writer, videoInput, audioInput, nullptr, environment());
    if (auto error = recorder->prepare()) throw std::runtime_error(error->message);
}

RecorderHarness::~RecorderHarness() { std::filesystem::remove_all(folder); }

RecorderEnvironment RecorderHarness::environment() {
    // The callbacks capture `this`, so the harness must outlive any call the recorder makes to
    // them.
    return RecorderEnvironment{
        clock,
        [this](const std::string& type, const EventFields& fields) {
            std::lock_guard lock(mutex_);
            events_.push_back({type, fields});
        },
        [this](const std::string& message, RecorderExitCode code) {
            {
                std::lock_guard lock(mutex_);
                // Stored before the signal, so a thread woken in waitForEnd() finds the result in
                // place; the inner scope frees the mutex first.
                failure = {message, static_cast<int>(code)};
            }
            ended_.signal();
        },
        [this](RecorderExitCode code) {
            {
                std::lock_guard lock(mutex_);
                exitCode = static_cast<int>(code);
            }
            ended_.signal();
        },
        windowServer,
        [](InputRecorderSink, const RecorderConfiguration&, std::shared_ptr<WindowTracker>) {
            // The input recorder is null even when the configuration turns captureInput on.
            return std::shared_ptr<InputRecorder>();
        },
        cameras,
        writing,
        microphones,
        [this](const std::string& message) {
            std::lock_guard lock(mutex_);
            warnings_.push_back(message);
        },
    };
}

SampleBuffer RecorderHarness::frameAt(double seconds) {
    auto image = std::make_shared<ImageBuffer>();
    image->width = 2;
    image->height = 2;
    // Two pixels of four bytes make a row of 8, and two rows make the 16 bytes filled below.
    image->bytesPerRow = 8;
    image->pixels.assign(16, 0x80);
    return SampleBuffer::picture(
        image, {MediaTime::invalid(), scripted::TestClock::hostTimeAt(seconds), MediaTime::invalid()});
}

std::vector<std::string> RecorderHarness::eventTypes() {
    std::vector<std::string> types;
    // events() takes the mutex itself and returns a copy, so this method must not hold the
    // non-recursive lock around the call.
    for (const EmittedEvent& event : events()) types.push_back(event.type);
    return types;
}

std::vector<EmittedEvent> RecorderHarness::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecorderHarness::warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
}

std::optional<EventsDocument> RecorderHarness::readEventsFile() {
    std::ifstream in(configuration.eventsFile);
    if (!in) return std::nullopt;
    return decodeEventsDocument(std::string(std::istreambuf_iterator<char>(in), {}));
}

void RecorderHarness::waitForEnd() {
    // The limit turns a recorder that hangs into a failed test instead of a blocked run.
    if (!ended_.waitFor(std::chrono::seconds(10))) throw std::runtime_error("the recorder never ended");
}

}  // namespace kavlin::testing
