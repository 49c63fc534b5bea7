// The camera path: one camera, in its best format up to 1080 lines, written
// to its own movie on the screen movie's timeline.
#include <unistd.h>

#include "recorder/media/camera_format.h"
#include "recorder/media/camera_output.h"
#include "recorder/media/preparation_error.h"
#include "recorder/media/recorder.h"

namespace kavlin {

namespace {

// The configured camera, else the first one, else the session's default.
std::shared_ptr<CameraDevice> selectCamera(CameraDevices& cameras, const std::optional<std::string>& configuredID) {
    std::vector<std::shared_ptr<CameraDevice>> discovered = cameras.devices();
    if (configuredID) {
        for (const auto& device : discovered)
            if (device->deviceId() == *configuredID) return device;
    }
    if (!discovered.empty()) return discovered.front();
    return cameras.defaultDevice();
}

void applyFormat(CameraDevice& device, const CameraFormat& chosen) {
    device.setActiveFormat(chosen.format);
    device.setActiveVideoFrameDuration(MediaTime::make(1, wholeFrameRate(chosen.fps)));
}

}  // namespace

void CameraOutput::sampleCaptured(const SampleBuffer& sample) {
    if (auto recorder = recorder_.lock()) recorder->appendCamera(sample);
}

std::optional<Error> Recorder::prepareCamera(const std::string& file) {
    // An old camera movie goes first, whatever happens next: one left from
    // another recording must not pass for this one's. unlink removes a file
    // and never a directory; a failure is of no consequence, the writer
    // refuses an existing file anyway.
    ::unlink(file.c_str());

    CameraDevices& cameras = *environment_.cameras;
    std::shared_ptr<CameraDevice> device = selectCamera(cameras, configuration_.cameraDeviceId);
    if (!device) return preparationError(CameraErrorCode::CameraNotFound);

    std::shared_ptr<CameraSession> session = cameras.createSession();
    Error inputError;
    std::shared_ptr<CameraDeviceInput> input = cameras.createInput(device, inputError);
    if (!input) return inputError;
    if (!session->canAddInput(*input)) return preparationError(CameraErrorCode::CannotAttachCamera);
    session->addInput(input);

    std::optional<CameraFormat> chosen = chooseCameraFormat(device->formats());
    if (chosen) applyFormat(*device, *chosen);

    auto output = std::make_shared<CameraOutput>(weak_from_this());
    std::shared_ptr<VideoDataOutput> dataOutput = cameras.createVideoDataOutput();
    dataOutput->setDropsLateFrames(true);
    dataOutput->setSampleBufferDelegate(output, cameraQueue_);
    if (!session->canAddOutput(*dataOutput)) return preparationError(CameraErrorCode::CannotCaptureCamera);
    session->addOutput(dataOutput);

    Error writerError;
    std::shared_ptr<MovieWriter> writer =
        environment_.writing->createWriter(file, FileType::QuickTimeMovie, writerError);
    if (!writer) return writerError;
    VideoOutputSettings settings = cameraVideoSettings(chosen);
    std::shared_ptr<WriterInput> writerInput = environment_.writing->createInput(MediaType::Video, settings);
    writerInput->setExpectsMediaDataInRealTime(true);
    // From here on a failure cancels the writer, which removes the file it
    // made: no empty movie is left for the host to find.
    if (!writer->canAddInput(*writerInput)) {
        writer->cancelWriting();
        return preparationError(CameraErrorCode::CannotWriteCamera);
    }
    writer->addInput(writerInput);

    // A camera that cannot deliver (gone, busy, format refused) is reported
    // now, not discovered as a missing movie at the end.
    if (std::optional<Error> error = session->startRunning()) {
        writer->cancelWriting();
        return error;
    }
    cameraWriter_ = writer;
    cameraInput_ = writerInput;
    cameraOutput_ = output;
    cameraDevice_ = device;
    cameraSession_ = session;

    warmUpExposure(*device);
    environment_.emit("camera", {{"width", settings.width},
                                 {"height", settings.height},
                                 {"frameRate", static_cast<int64_t>(*settings.expectedSourceFrameRate)}});
    return std::nullopt;
}

void Recorder::warmUpExposure(CameraDevice& device) {
    if (!device.isExposureModeSupported(ExposureMode::ContinuousAutoExposure)) return;
    Clock& clock = *environment_.clock;
    double deadline = clock.uptimeSeconds() + 1.2;
    clock.sleep(0.25);
    while (device.isAdjustingExposure() && clock.uptimeSeconds() < deadline) clock.sleep(0.05);
}

void Recorder::appendCamera(const SampleBuffer& sample) {
    bool writerStarted;
    std::optional<MediaTime> sessionStart;
    {
        std::lock_guard lock(stateLock_);
        writerStarted = writerStarted_;
        sessionStart = sessionStart_;
    }
    if (!writerStarted || !sessionStart) return;
    if (!cameraWriter_ || !cameraInput_) return;
    std::optional<SampleBuffer> shifted = shiftedBuffer(sample);
    if (!shifted) return;
    if (shifted->presentationTime() < *sessionStart) return;

    bool first;
    {
        std::lock_guard lock(stateLock_);
        first = !cameraStarted_;
        cameraStarted_ = true;
    }
    if (first) {
        // A refused start surfaces when the recording ends.
        if (!cameraWriter_->startWriting()) return;
        cameraWriter_->startSession(*sessionStart);
    }
    if (!cameraInput_->isReadyForMoreMediaData()) return;
    if (!cameraPictureWritten_) {
        // The camera movie begins with the screen movie: its first picture is
        // shown from the session start, however late the camera sent it (on a
        // busy machine several frames after the start).
        shifted = shifted->copyWithNewTiming({{MediaTime::invalid(), *sessionStart, MediaTime::invalid()}});
        if (!shifted) return;
        cameraPictureWritten_ = true;
    }
    cameraInput_->append(*shifted);
}

void Recorder::finishCamera(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group) {
    if (!cameraWriter_ || !cameraInput_) return;
    cameraWriter_->endSession(endTime);
    cameraInput_->markAsFinished();
    group->enter();
    cameraWriter_->finishWriting([group] { group->leave(); });
}

// The recording's own outcome does not depend on the camera.
void Recorder::reportCameraOutcome() {
    if (!cameraWriter_ || cameraWriter_->status() == WriterStatus::Completed) return;
    std::optional<Error> error = cameraWriter_->error();
    environment_.emit("cameraFailed", {{"message", error ? error->message : "camera writer failed"}});
}

}  // namespace kavlin
