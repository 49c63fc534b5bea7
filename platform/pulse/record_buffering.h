// How a record stream asks the sound server to buffer: the server's own
// choice for everything but the fragment, whose length sets the latency the
// source (or a monitored sink) keeps.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>

namespace kavlin::pulse {

inline pa_buffer_attr recordBuffering(pa_usec_t fragment, const pa_sample_spec& format) {
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragment, &format));
    return attributes;
}

}  // namespace kavlin::pulse
