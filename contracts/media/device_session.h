// One device's capture, a microphone's or a camera's, from the moment the
// device is opened: its samples go to one receiver on one queue.
#pragma once

#include <memory>
#include <optional>

#include "contracts/media/error.h"
#include "contracts/media/sample_receiver.h"
#include "dispatch/dispatch.h"

namespace kavlin {

class DeviceSession {
public:
    virtual ~DeviceSession() = default;
    // Set before starting: samples go to `receiver` on `queue`, one at a time,
    // each stamped on the host clock (CLOCK_MONOTONIC) at its capture. The
    // session holds the receiver weakly.
    virtual void setReceiver(std::weak_ptr<SampleReceiver> receiver, std::shared_ptr<dispatch::SerialQueue> queue) = 0;
    // Returns once samples flow, or with the reason they cannot. A device or
    // server that goes away later ends the delivery quietly.
    virtual std::optional<Error> start() = 0;
    // Returns once no further sample will be queued; samples already queued
    // are still delivered.
    virtual void stop() = 0;
};

}  // namespace kavlin
