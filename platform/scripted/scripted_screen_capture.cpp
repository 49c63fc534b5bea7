/*
 * Plays a screen capture stream and service from answers that a test sets in their fields, with
 * frames entering only through deliver. The service builds a stream, an output is registered with
 * its queue, and each delivered sample then runs on that queue. The registered output and a held
 * stop completion are guarded by the mutex, but no completion or output is called while it is
 * held.
 */
#include "platform/scripted/scripted_screen_capture.h"

namespace kavlin::scripted {

std::optional<Error> ScriptedCaptureStream::addStreamOutput(std::weak_ptr<StreamOutput> output,
                                                            std::shared_ptr<dispatch::SerialQueue> queue) {
    if (addOutputError) return addOutputError;
    std::lock_guard lock(mutex_);
    // A later registration replaces the earlier one. The output is held weakly, so the stream does
    // not keep it alive.
    output_ = Output{std::move(output), std::move(queue)};
    return std::nullopt;
}

void ScriptedCaptureStream::startCapture(CaptureCompletion completion) {
    ++startCalls;
    completion(startError);
}

void ScriptedCaptureStream::stopCapture(CaptureCompletion completion) {
    ++stopCalls;
    if (holdStopCompletion) {
        std::lock_guard lock(mutex_);
        heldStop_ = std::move(completion);
        return;
    }
    completion(std::nullopt);
}

void ScriptedCaptureStream::completeStop() {
    CaptureCompletion completion;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock and called after it, so that a completion which calls back into
        // the stream does not block on the mutex.
        completion = std::move(heldStop_);
    }
    if (completion) completion(std::nullopt);
}

void ScriptedCaptureStream::deliver(const SampleBuffer& sample) {
    std::shared_ptr<StreamOutput> output;
    std::shared_ptr<dispatch::SerialQueue> queue;
    {
        std::lock_guard lock(mutex_);
        if (!output_) return;
        // The strong reference keeps the output alive until the queue has handled the sample; when
        // the output is already gone, the sample is dropped.
        output = output_->output.lock();
        queue = output_->queue;
    }
    if (!output || !queue) return;
    queue->sync([&] { output->sampleCaptured(*this, sample); });
}

void ScriptedCaptureService::getShareableContent(bool, bool, ShareableContentCompletion completion) {
    if (contentError)
        completion(std::nullopt, contentError);
    else
        completion(content, std::nullopt);
}

std::shared_ptr<CaptureStream> ScriptedCaptureService::createStream(const ContentFilter& filter,
                                                                    const StreamConfiguration& configuration) {
    auto stream = std::make_shared<ScriptedCaptureStream>(filter, configuration);
    // Runs before the caller gets the stream, so answers set here, such as addOutputError, already
    // hold for its first call.
    if (createStreamHook) createStreamHook(*stream);
    streams.push_back(stream);
    return stream;
}

}  // namespace kavlin::scripted
