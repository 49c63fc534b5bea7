/*
 * Answers lookups from a map keyed by process id that add() fills; an id never added gets no
 * answer.
 */
#include "platform/scripted/accessibility_running_applications.h"

namespace kavlin::scripted {

std::optional<RunningApplication> ScriptedRunningApplications::application(int32_t processID) {
    const auto found = applications_.find(processID);
    if (found == applications_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void ScriptedRunningApplications::add(int32_t processID, const std::string& name) {
    // Adding the same id again replaces its record.
    applications_[processID] = RunningApplication{processID, name, name};
}

}  // namespace kavlin::scripted
