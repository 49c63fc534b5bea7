#include "recorder/signal_control.h"

#include <signal.h>

#include <vector>

#include "dispatch/dispatch.h"
#include "recorder/media/recorder.h"

namespace kavlin {

namespace {

// Process-wide: the recorder the handlers act on and the sources that must
// live as long as the process.
std::shared_ptr<Recorder> recorderReference;
std::vector<std::shared_ptr<dispatch::SignalSource>> signalSources;

// Bound by name, not by number: Linux numbers SIGCONT and SIGTSTP
// differently from other systems.
void handle(int signalNumber) {
    if (!recorderReference) return;
    switch (signalNumber) {
    case SIGINT: recorderReference->finish(false); break;
    case SIGTSTP: recorderReference->pause(); break;
    case SIGCONT: recorderReference->resume(); break;
    default: recorderReference->finish(true); break;
    }
}

}  // namespace

void installSignalHandlers(std::shared_ptr<Recorder> recorder) {
    recorderReference = std::move(recorder);
    for (int signalNumber : {SIGCONT, SIGTSTP, SIGINT, SIGTERM}) {
        auto source = dispatch::SignalSource::create(signalNumber);
        source->setEventHandler([signalNumber] { handle(signalNumber); });
        source->resume();
        signalSources.push_back(std::move(source));
    }
}

}  // namespace kavlin
