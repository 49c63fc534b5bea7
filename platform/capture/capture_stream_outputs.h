// What each of our capture streams does alike around its capture thread: its
// one output, held weakly with the queue it is called on; start and stop
// run one at a time on the stream's own serial queue, where their completions
// come; and a picture reaches the screen output only while the capture that
// made it is live, so that none arrives after the stop completion.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "contracts/media/screen_capture.h"

namespace kavlin {

class CaptureStreamOutputs {
public:
    // `label` names the stream's queue.
    explicit CaptureStreamOutputs(const char* label);
    ~CaptureStreamOutputs();

    CaptureStreamOutputs(const CaptureStreamOutputs&) = delete;
    CaptureStreamOutputs& operator=(const CaptureStreamOutputs&) = delete;

    // Nothing, or why the output cannot be added.
    std::optional<std::string> add(std::weak_ptr<StreamOutput> output, std::shared_ptr<dispatch::SerialQueue> queue);

    // Runs `step` on the stream's queue and hands its result to `completion`
    // there.
    void control(std::function<std::optional<Error>()> step, CaptureCompletion completion);

    // On the stream's queue, before the capture thread starts: the pictures
    // delivered from now on reach the output.
    void open();
    // On the stream's queue, once the capture thread has stopped: pictures
    // still waiting on the output's queue are dropped.
    void close();

    // On the capture thread, between open and close: hands the picture
    // captured at `capturedAt` (CLOCK_MONOTONIC nanoseconds) to the output on
    // its queue.
    void deliverPicture(const std::weak_ptr<CaptureStream>& stream, std::shared_ptr<const ImageBuffer> frame,
                        int64_t capturedAt);

private:
    struct Output {
        std::weak_ptr<StreamOutput> output;
        std::shared_ptr<dispatch::SerialQueue> queue;
    };

    const std::shared_ptr<dispatch::SerialQueue> control_;
    std::mutex outputsMutex_;
    std::optional<Output> output_;
    // Replaced by open only, so that the pictures queued by an earlier
    // capture stay dropped.
    std::shared_ptr<std::atomic<bool>> live_;
};

}  // namespace kavlin
