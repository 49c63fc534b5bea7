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

// With the connection's lock held. Every source in the server's index order;
// empty when the connection failed.
std::vector<Source> listSources(PulseConnection& connection);
// The server's default source name, when it has one.
std::optional<std::string> defaultSourceName(PulseConnection& connection);

}  // namespace kavlin::pulse
