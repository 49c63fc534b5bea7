/*
 * Folds a connector's name into 32 bits, byte by byte; an empty name gives 2166136261.
 */
#include "platform/window_ids/display_ids.h"

namespace kavlin::window_ids {

uint32_t connectorDisplay(std::string_view connector) {
    uint32_t hash = 2166136261u;
    // Unsigned, so that bytes above 127 are not sign-extended before the XOR.
    for (unsigned char c : connector) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace kavlin::window_ids
