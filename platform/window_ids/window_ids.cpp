/*
 * Turns each source's own window ids into 32-bit numbers by range checks, hashing or bit packing,
 * and returns nothing for input that does not fit instead of cutting it short. accessibleFrame and
 * accessibleFrameOf are inverses built on the same constants, whose widths must add up: 1 + 22 + 9
 * = 32.
 */
#include "platform/window_ids/window_ids.h"

namespace kavlin::window_ids {

namespace {

constexpr uint32_t frameBit = 0x80000000u;
constexpr int indexBits = 9;
constexpr int32_t processIDLimit = 1 << 22;  // Linux's highest pid_max
constexpr int indexLimit = 1 << indexBits;
// X window ids have their top three bits clear.
constexpr int64_t xWindowLimit = int64_t{1} << 29;
constexpr uint32_t kwinBit = 0x40000000u;

}  // namespace

std::optional<uint32_t> swayWindow(int64_t containerID) {
    if (containerID < 0 || containerID > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(containerID);
}

std::optional<uint32_t> xWindow(int64_t window) {
    if (window <= 0 || window >= xWindowLimit) return std::nullopt;
    return static_cast<uint32_t>(window);
}

// FNV-1a: the same internal id gives the same number in every program.
std::optional<uint32_t> kwinWindow(std::string_view internalID) {
    if (internalID.empty()) return std::nullopt;
    uint32_t hash = 2166136261u;
    for (const char c : internalID) {
        // Through unsigned char, because a plain char may be signed and a byte above 127 would
        // then change the upper bits as well.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    // The mask 0x3fffffff clears the top two bits of the hash before bit 30 is set.
    return kwinBit | (hash & (kwinBit - 1));
}

std::optional<uint32_t> accessibleFrame(AccessibleFrame frame) {
    if (frame.processID <= 0 || frame.processID >= processIDLimit || frame.index < 0 || frame.index >= indexLimit)
        return std::nullopt;
    // Process 1234 with index 3 gives 0x80000000 | 1234 * 512 | 3, which is 0x8009a403.
    return frameBit | static_cast<uint32_t>(frame.processID) << indexBits | static_cast<uint32_t>(frame.index);
}

std::optional<AccessibleFrame> accessibleFrameOf(uint32_t id) {
    if ((id & frameBit) == 0) return std::nullopt;
    // The top bit must go before the shift, or it would end up in the process id. 0x8009a403 gives
    // back 1234, and its low 9 bits give 3.
    const auto processID = static_cast<int32_t>((id & ~frameBit) >> indexBits);
    if (processID == 0) return std::nullopt;
    return AccessibleFrame{processID, static_cast<int>(id & (indexLimit - 1))};
}

}  // namespace kavlin::window_ids
