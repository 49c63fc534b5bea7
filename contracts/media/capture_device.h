// Audio capture devices (microphones) and capture sessions that record one of
// them into sample buffers on a serial queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "contracts/media/error.h"
#include "contracts/media/sample_buffer.h"

namespace kavlin {

struct CaptureDevice {
    std::string deviceId;
    std::string displayName;
};

// An opened device, ready to be attached to one session.
class CaptureDeviceInput {
public:
    virtual ~CaptureDeviceInput() = default;
    virtual const CaptureDevice& device() const = 0;
};

// Receives a session's buffers, one at a time, on the queue it was registered
// with.
class CaptureOutputDelegate {
public:
    virtual ~CaptureOutputDelegate() = default;
    virtual void sampleCaptured(const SampleBuffer& sample) = 0;
};

// Hands the session's audio to a delegate: interleaved float32 at the device's
// own rate and channel count, each buffer stamped on the host clock
// (CLOCK_MONOTONIC) at the capture of its first sample.
class AudioDataOutput {
public:
    virtual ~AudioDataOutput() = default;
    // The output holds the delegate weakly.
    virtual void setSampleBufferDelegate(std::weak_ptr<CaptureOutputDelegate> delegate,
                                         std::shared_ptr<dispatch::SerialQueue> queue) = 0;
};

class CaptureSession {
public:
    virtual ~CaptureSession() = default;
    virtual bool canAddInput(const CaptureDeviceInput& input) = 0;
    virtual void addInput(std::shared_ptr<CaptureDeviceInput> input) = 0;
    virtual bool canAddOutput(const AudioDataOutput& output) = 0;
    virtual void addOutput(std::shared_ptr<AudioDataOutput> output) = 0;
    // Returns once buffers flow, or with the reason they cannot. A device or
    // sound server that goes away later ends the delivery quietly.
    virtual std::optional<Error> startRunning() = 0;
    // Returns once no further buffer will be queued; buffers already queued
    // are still delivered.
    virtual void stopRunning() = 0;
};

// The microphones of the system. Without a sound server there are none.
class AudioCaptureDevices {
public:
    virtual ~AudioCaptureDevices() = default;
    // Every microphone, in an order that stays the same between calls.
    virtual std::vector<CaptureDevice> devices() = 0;
    // The system's default microphone, when it has one.
    virtual std::optional<CaptureDevice> defaultDevice() = 0;
    // Nothing, with `error` set, when the device cannot be opened.
    virtual std::shared_ptr<CaptureDeviceInput> createInput(const CaptureDevice& device, Error& error) = 0;
    virtual std::shared_ptr<CaptureSession> createSession() = 0;
    virtual std::shared_ptr<AudioDataOutput> createAudioDataOutput() = 0;
};

}  // namespace kavlin
