// A screen capture service whose content, streams and frames the test scripts.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "contracts/media/screen_capture.h"

namespace kavlin::scripted {

class ScriptedCaptureStream final : public CaptureStream {
public:
    ScriptedCaptureStream(ContentFilter filter, StreamConfiguration configuration)
        : filter(std::move(filter)), configuration(std::move(configuration)) {}

    std::optional<Error> addStreamOutput(std::weak_ptr<StreamOutput> output,
                                         std::shared_ptr<dispatch::SerialQueue> queue) override;
    void startCapture(CaptureCompletion completion) override;
    void stopCapture(CaptureCompletion completion) override;

    // Hands a buffer to the registered output on its queue and waits until it
    // has been handled.
    void deliver(const SampleBuffer& sample);

    const ContentFilter filter;
    const StreamConfiguration configuration;
    std::optional<Error> addOutputError;
    std::optional<Error> startError;
    int startCalls = 0;
    int stopCalls = 0;
    // When set, stop completions wait until the test calls completeStop().
    bool holdStopCompletion = false;
    void completeStop();

private:
    struct Output {
        std::weak_ptr<StreamOutput> output;
        std::shared_ptr<dispatch::SerialQueue> queue;
    };

    std::mutex mutex_;
    std::optional<Output> output_;
    CaptureCompletion heldStop_;
};

class ScriptedCaptureService final : public ScreenCaptureService {
public:
    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ShareableContentCompletion completion) override;
    std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration) override;

    ShareableContent content;
    std::optional<Error> contentError;
    std::vector<std::shared_ptr<ScriptedCaptureStream>> streams;
    // Applied to each stream as it is made.
    std::function<void(ScriptedCaptureStream&)> createStreamHook;
};

}  // namespace kavlin::scripted
