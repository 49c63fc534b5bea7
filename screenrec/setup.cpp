/*
 * Builds one recording from the platform's services and asks it to start. The first display fixes
 * one configuration, which shapes both the capture stream and the video track; the recorder then
 * joins stream, writer and inputs. Failures on the way are reported through the process actions
 * and give a null recorder, while a failed start is reported by the completion.
 */
#include "screenrec/setup.h"

#include "screenrec/stream_settings.h"

namespace kavlin::screenrec {

std::shared_ptr<ScreenRecorder> runSetup(const std::string& output, bool withMic, const SetupPlatform& platform) {
    const ProcessActions& process = platform.process;
    // Returns null because exit comes back when a test only records it, and the set-up must still
    // stop there.
    auto fail = [&](const std::string& message, ExitCode code) {
        process.printError(message);
        process.exit(code);
        return nullptr;
    };

    std::optional<Error> contentError;
    std::optional<ShareableContent> content =
        waitForShareableContent(*platform.capture, "KavlinScreenrec", contentError);
    if (!content) return fail(failure::kErrorPrefix + contentError->message, ExitCode::SetupFailed);
    if (content->displays.empty()) return fail(failure::kNoDisplay, ExitCode::SetupFailed);
    const Display& display = content->displays.front();

    const StreamConfiguration configuration =
        streamConfiguration(display, pixelScale(platform.displayModes->currentMode(display.displayID)));
    std::shared_ptr<CaptureStream> stream =
        platform.capture->createStream(ContentFilter::displayExcludingWindows(display, {}), configuration);

    Error writerError;
    std::shared_ptr<MovieWriter> writer = platform.writing->createWriter(output, FileType::QuickTimeMovie, writerError);
    if (!writer) return fail(failure::kCannotCreateWriter, ExitCode::SetupFailed);

    std::shared_ptr<WriterInput> videoInput = writer->createInput(MediaType::Video, videoSettings(configuration));
    videoInput->setExpectsMediaDataInRealTime(true);
    writer->addInput(videoInput);

    std::shared_ptr<WriterInput> audioInput;
    if (withMic) {
        audioInput = writer->createInput(MediaType::Audio, std::monostate{});
        audioInput->setExpectsMediaDataInRealTime(true);
        writer->addInput(audioInput);
    }

    // Held by a shared_ptr before attach and startMic, which both take weak_from_this.
    auto recorder = std::make_shared<ScreenRecorder>(stream, writer, videoInput, audioInput, platform.clock, process);
    recorder->onFinish = [exit = process.exit] { exit(ExitCode::Stopped); };
    if (std::optional<Error> error = recorder->attach())
        return fail(failure::kErrorPrefix + error->message, ExitCode::SetupFailed);
    // The microphone may run before capture: the recorder drops its sound until the first frame
    // opens the session.
    if (withMic) recorder->startMic(platform.microphones);
    // Copies the process actions, since the completion can outlive this call and its platform
    // reference.
    recorder->start([process](std::optional<Error> error) {
        if (!error) return;
        process.printError(failure::kStartErrorPrefix + error->message);
        process.exit(ExitCode::CaptureDidNotStart);
    });
    return recorder;
}

}  // namespace kavlin::screenrec
