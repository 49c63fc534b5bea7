// Running applications named the way they name themselves on the
// accessibility bus, else the way another source names them.
#pragma once

#include "platform/atspi/atspi_accessibility.h"
#include "recorder/media/platform/window_server.h"

namespace kavlin {

class AtspiRunningApplications final : public RunningApplications {
public:
    // `fallback` answers for processes without an accessible application
    // and gives every application its id.
    AtspiRunningApplications(AtspiAccessibility& accessibility, RunningApplications& fallback);

    std::optional<RunningApplication> application(int32_t processID) override;

private:
    AtspiAccessibility& accessibility_;
    RunningApplications& fallback_;
};

}  // namespace kavlin
