#include "platform/pulse/playback_exclusion.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace kavlin::pulse {

namespace {

// Process trees are shallow; the bound only guards against a cycle read from
// a /proc that changes under us.
constexpr int kMaxAncestors = 256;

}  // namespace

std::optional<int32_t> parentProcess(int32_t processID) {
    std::ifstream file("/proc/" + std::to_string(processID) + "/stat");
    std::string stat(std::istreambuf_iterator<char>(file), {});
    // The name in parentheses may hold spaces and parentheses itself: the
    // fields go on after the last closing one (state, then the parent).
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return std::nullopt;
    return static_cast<int32_t>(parent);
}

PlaybackExclusion::PlaybackExclusion(std::vector<Application> excluded, int32_t ownProcessID, ParentLookup parentOf)
    : excluded_(std::move(excluded)), ownProcessID_(ownProcessID), parentOf_(std::move(parentOf)) {}

bool PlaybackExclusion::excludes(std::optional<int32_t> processID, const std::string& applicationID) const {
    if (!applicationID.empty() && isExcludedID(applicationID)) return true;
    if (!processID || *processID <= 0) return false;
    if (*processID == ownProcessID_) return true;
    std::optional<int32_t> ancestor = processID;
    for (int depth = 0; ancestor && *ancestor > 1 && depth < kMaxAncestors; ++depth) {
        if (isExcludedProcess(*ancestor)) return true;
        ancestor = parentOf_(*ancestor);
    }
    return false;
}

bool PlaybackExclusion::isExcludedProcess(int32_t processID) const {
    return std::any_of(excluded_.begin(), excluded_.end(),
                       [processID](const Application& application) { return application.processID == processID; });
}

bool PlaybackExclusion::isExcludedID(const std::string& applicationID) const {
    return std::any_of(excluded_.begin(), excluded_.end(), [&applicationID](const Application& application) {
        const std::string& id = application.applicationId;
        if (id.empty()) return false;
        return applicationID == id || (applicationID.size() > id.size() && applicationID.starts_with(id) &&
                                       applicationID[id.size()] == '.');
    });
}

}  // namespace kavlin::pulse
