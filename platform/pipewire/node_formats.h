// The raw video formats a PipeWire node offers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pipewire/pipewire_connection.h"
#include "platform/pipewire/video_format_offer.h"

namespace kavlin::pipewire {

// With the loop locked: the node's EnumFormat parameters, in the node's
// order. None when the node is gone or does not answer.
std::vector<VideoFormatOffer> enumerateVideoFormats(PipeWireConnection& connection, uint32_t nodeId);

}  // namespace kavlin::pipewire
