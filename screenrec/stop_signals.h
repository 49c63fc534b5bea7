// SIGINT and SIGTERM both stop the minimal recorder and finish its movie.
#pragma once

#include <memory>

#include "screenrec/screen_recorder.h"

namespace kavlin::screenrec {

// Takes both signals from their default action; each then arrives as an
// event on the main queue. A stop that comes while the recording is still
// being set up is kept until the recorder exists.
void watchStopSignals();

// From now on a stop finishes `recorder`, at once if one is already waiting.
void handOverStops(std::shared_ptr<ScreenRecorder> recorder);

}  // namespace kavlin::screenrec
