// Which playback streams are left out of the computer's sound: those of the
// host application and its helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contracts/media/screen_capture.h"

namespace kavlin::pulse {

// The parent of a process, from /proc; nothing when it is gone.
std::optional<int32_t> parentProcess(int32_t processID);

class PlaybackExclusion {
public:
    using ParentLookup = std::function<std::optional<int32_t>(int32_t)>;

    // `excluded`: the applications to leave out; `ownProcessID`: this
    // process, whose own sound is left out too (0: none).
    PlaybackExclusion(std::vector<Application> excluded, int32_t ownProcessID, ParentLookup parentOf = parentProcess);

    // A playback stream is left out when the process that plays it is one of
    // the excluded applications' processes or a descendant of one (helpers
    // such as renderer or audio-service processes play for their
    // application), or when the application id it gives is an excluded
    // application's id or extends it with a full stop.
    bool excludes(std::optional<int32_t> processID, const std::string& applicationID) const;

private:
    bool isExcludedProcess(int32_t processID) const;
    bool isExcludedID(const std::string& applicationID) const;

    std::vector<Application> excluded_;
    int32_t ownProcessID_;
    ParentLookup parentOf_;
};

}  // namespace kavlin::pulse
