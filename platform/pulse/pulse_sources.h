// The sources of the sound server as the capture code sees them.
#pragma once

#include <pulse/pulseaudio.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/pulse_connection.h"

namespace kavlin::pulse {

struct Source {
    std::string name;
    std::string description;
    bool isMonitor = false;
    pa_sample_spec sampleSpec{};
    pa_channel_map channelMap{};
};

struct SourceListing {
    // Every source in the server's index order; empty when the connection
    // failed.
    std::vector<Source> sources;
    // The server's default source name, when asked for and it has one.
    std::optional<std::string> defaultSource;
    // Why the sources could not be listed.
    std::optional<Error> error;
};

// Both questions are sent before either answer is awaited: one round trip to
// the server. With a threaded connection, its lock must be held.
SourceListing listSources(ServerQuestions& connection, bool withDefault);

}  // namespace kavlin::pulse
