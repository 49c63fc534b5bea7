#include "screenrec/stop_signals.h"

#include <signal.h>

#include <vector>

#include "dispatch/dispatch.h"

namespace kavlin::screenrec {

namespace {

// Process-wide, touched only on the main queue: the sources live as long as
// the process, and the recorder they stop.
std::vector<std::shared_ptr<dispatch::SignalSource>> signalSources;
std::shared_ptr<ScreenRecorder> recorderRef;
bool stopRequested = false;

void stop() {
    if (recorderRef)
        recorderRef->finish();
    else
        stopRequested = true;
}

}  // namespace

void watchStopSignals() {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        auto source = dispatch::SignalSource::create(signalNumber);
        source->setEventHandler(stop);
        source->resume();
        signalSources.push_back(std::move(source));
    }
}

void handOverStops(std::shared_ptr<ScreenRecorder> recorder) {
    dispatch::mainQueue().async([recorder = std::move(recorder)] {
        recorderRef = recorder;
        if (stopRequested) recorderRef->finish();
    });
}

}  // namespace kavlin::screenrec
