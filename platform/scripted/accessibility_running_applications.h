// Running applications whose names the test sets.
#pragma once

#include <map>

#include "recorder/media/platform/window_server.h"

namespace kavlin::scripted {

class ScriptedRunningApplications final : public RunningApplications {
public:
    std::optional<RunningApplication> application(int32_t processID) override;

    void add(int32_t processID, const std::string& name);

private:
    std::map<int32_t, RunningApplication> applications_;
};

}  // namespace kavlin::scripted
