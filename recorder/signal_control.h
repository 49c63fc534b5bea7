// The host drives a prepared recording with four signals: SIGCONT starts and
// resumes, SIGTSTP pauses, SIGINT stops and keeps, SIGTERM cancels.
#pragma once

#include <memory>

namespace kavlin {

class Recorder;

// From here on the four signals no longer have their default effect; each
// arrives as an event on the main queue and acts on `recorder`.
void installSignalHandlers(std::shared_ptr<Recorder> recorder);

}  // namespace kavlin
