// What each of our screen capture streams (X11 grabs, the portal's screen
// cast) does alike: outputs, start and stop one at a time on the stream's
// own queue with their completions there, the errors of a wrong state or
// output, and a frame shaper whose frames reach the screen output. A stream
// says only how it begins and ends capturing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/capture/capture_stream_outputs.h"
#include "platform/capture/frame_shaper.h"
#include "contracts/media/screen_capture.h"

namespace kavlin {

enum class CaptureErrorCode : long { DisplayUnavailable = 1, SetupFailed = 2, WrongState = 3, WrongOutput = 4 };

class ScreenCaptureStream : public CaptureStream, public std::enable_shared_from_this<ScreenCaptureStream> {
public:
    std::optional<Error> addStreamOutput(std::weak_ptr<StreamOutput> output,
                                         std::shared_ptr<dispatch::SerialQueue> queue) final;
    void startCapture(CaptureCompletion completion) final;
    void stopCapture(CaptureCompletion completion) final;

protected:
    // `label` names the stream's queue; errors are of `errorDomain`.
    ScreenCaptureStream(const char* label, std::string errorDomain);

    Error captureError(CaptureErrorCode code, std::string message) const;
    // A shaper whose frames go to the screen output while capturing. It must
    // be stopped feeding (or gone) by the time end returns.
    std::unique_ptr<FrameShaper> makeShaper(FrameShape shape);

    // On the stream's queue. After a failed begin nothing is delivered.
    virtual std::optional<Error> begin() = 0;
    // On the stream's queue: once it returns, no frame is delivered.
    virtual void end() = 0;

private:
    std::optional<Error> start();
    std::optional<Error> stop();

    const std::string errorDomain_;
    CaptureStreamOutputs outputs_;
    bool capturing_ = false;  // on the stream's queue
};

}  // namespace kavlin
