#include "platform/scripted/scripted_screen_capture.h"

namespace kavlin::scripted {

std::optional<Error> ScriptedCaptureStream::addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type,
                                                            std::shared_ptr<dispatch::SerialQueue> queue) {
    if (addOutputError) return addOutputError;
    std::lock_guard lock(mutex_);
    outputs_[type] = Output{std::move(output), std::move(queue)};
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
        completion = std::move(heldStop_);
    }
    if (completion) completion(std::nullopt);
}

void ScriptedCaptureStream::deliver(const SampleBuffer& sample, StreamOutputType type) {
    std::shared_ptr<StreamOutput> output;
    std::shared_ptr<dispatch::SerialQueue> queue;
    {
        std::lock_guard lock(mutex_);
        auto found = outputs_.find(type);
        if (found == outputs_.end()) return;
        output = found->second.output.lock();
        queue = found->second.queue;
    }
    if (!output || !queue) return;
    queue->sync([&] { output->sampleCaptured(*this, sample, type); });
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
    if (createStreamHook) createStreamHook(*stream);
    streams.push_back(stream);
    return stream;
}

}  // namespace kavlin::scripted
