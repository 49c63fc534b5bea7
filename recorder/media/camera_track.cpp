#include "recorder/media/camera_track.h"

#include <unistd.h>

#include "recorder/host_protocol.h"
#include "recorder/media/camera_format.h"
#include "recorder/media/preparation_error.h"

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

CameraTrack::CameraTrack(Sources sources, std::optional<std::string> deviceId, std::string file,
                         std::shared_ptr<RecordingTimeline> timeline)
    : sources_(std::move(sources)),
      deviceId_(std::move(deviceId)),
      file_(std::move(file)),
      timeline_(std::move(timeline)) {}

std::optional<Error> CameraTrack::prepare() {
    // An old camera movie goes first, whatever happens next: one left from
    // another recording must not pass for this one's. unlink removes a file
    // and never a directory; a failure is of no consequence, the writer
    // refuses an existing file anyway.
    ::unlink(file_.c_str());

    CameraDevices& cameras = *sources_.cameras;
    std::shared_ptr<CameraDevice> device = selectCamera(cameras, deviceId_);
    if (!device) return preparationError(CameraErrorCode::CameraNotFound);

    Error openError;
    std::shared_ptr<DeviceSession> session = cameras.openSession(device, openError);
    if (!session) return openError;

    std::optional<CameraFormat> chosen = chooseCameraFormat(device->formats());
    if (chosen) applyFormat(*device, *chosen);
    session->setReceiver(weak_from_this(), queue_);

    Error writerError;
    std::shared_ptr<MovieWriter> writer = sources_.writing->createWriter(file_, FileType::QuickTimeMovie, writerError);
    if (!writer) return writerError;
    VideoOutputSettings settings = cameraVideoSettings(chosen);
    std::shared_ptr<WriterInput> writerInput = writer->createInput(MediaType::Video, settings);
    writerInput->setExpectsMediaDataInRealTime(true);
    // From here on a failure cancels the writer, which removes the file it
    // made: no empty movie is left for the host to find.
    if (!writer->canAddInput(*writerInput)) {
        writer->cancelWriting();
        return preparationError(CameraErrorCode::CannotWriteCamera);
    }
    writer->addInput(writerInput);

    if (std::optional<Error> error = session->start()) {
        writer->cancelWriting();
        return error;
    }
    writer_ = writer;
    input_ = writerInput;
    device_ = device;
    session_ = session;

    warmUpExposure(*device);
    sources_.emit(event::kCamera, {{"width", settings.width},
                                   {"height", settings.height},
                                   {"frameRate", static_cast<int64_t>(*settings.expectedSourceFrameRate)}});
    return std::nullopt;
}

void CameraTrack::warmUpExposure(CameraDevice& device) {
    if (!device.isExposureModeSupported(ExposureMode::ContinuousAutoExposure)) return;
    Clock& clock = *sources_.clock;
    double deadline = clock.uptimeSeconds() + 1.2;
    clock.sleep(0.25);
    while (device.isAdjustingExposure() && clock.uptimeSeconds() < deadline) clock.sleep(0.05);
}

void CameraTrack::append(const SampleBuffer& sample) {
    dispatch::assertOnQueue(*queue_, "CameraTrack::append");
    std::optional<MediaTime> sessionStart = timeline_->sessionStart();
    if (!sessionStart) return;
    if (!writer_ || !input_) return;
    std::optional<SampleBuffer> shifted = timeline_->shifted(sample);
    if (!shifted) return;
    if (shifted->presentationTime() < *sessionStart) return;

    bool first;
    {
        std::lock_guard lock(lock_);
        first = !started_;
        started_ = true;
    }
    if (first) {
        // A refused start surfaces when the recording ends.
        if (!writer_->startWriting()) return;
        writer_->startSession(*sessionStart);
    }
    if (!input_->isReadyForMoreMediaData()) return;
    if (!pictureWritten_) {
        // The camera movie begins with the screen movie: its first picture is
        // shown from the session start, however late the camera sent it (on a
        // busy machine several frames after the start).
        shifted = shifted->copyWithNewTiming({{MediaTime::invalid(), *sessionStart, MediaTime::invalid()}});
        if (!shifted) return;
        pictureWritten_ = true;
    }
    input_->append(*shifted);
}

void CameraTrack::stop(std::function<void()> stopped) {
    dispatch::assertOnQueue(dispatch::mainQueue(), "CameraTrack::stop");
    if (session_) session_->stop();
    stopped();
}

bool CameraTrack::started() {
    std::lock_guard lock(lock_);
    return started_;
}

void CameraTrack::finish(const MediaTime& endTime, const std::shared_ptr<dispatch::Group>& group) {
    if (!started() || !writer_ || !input_) return;
    writer_->endSession(endTime);
    input_->markAsFinished();
    group->enter();
    writer_->finishWriting([group] { group->leave(); });
}

void CameraTrack::cancel() {
    if (writer_) writer_->cancelWriting();
    ::unlink(file_.c_str());
}

void CameraTrack::reportOutcome() {
    if (!started() || !writer_ || writer_->status() == WriterStatus::Completed) return;
    std::optional<Error> error = writer_->error();
    sources_.emit(event::kCameraFailed, {{"message", error ? error->message : failure::kCameraWriterFailed}});
}

}  // namespace kavlin
