/*
 * Asks the fallback first and the accessibility bus second, so a name from the bus replaces only
 * the name and keeps the rest of the fallback's record.
 */
#include "platform/atspi/atspi_running_applications.h"

namespace kavlin {

AtspiRunningApplications::AtspiRunningApplications(AtspiAccessibility& accessibility,
                                                   RunningApplications& fallback)
    : accessibility_(accessibility), fallback_(fallback) {}

std::optional<RunningApplication> AtspiRunningApplications::application(int32_t processID) {
    std::optional<RunningApplication> application = fallback_.application(processID);
    std::string name = accessibility_.applicationName(processID);
    if (name.empty()) {
        return application;
    }
    if (!application) {
        // The name is copied here because the assignment below still moves from it.
        application = RunningApplication{processID, {}, name};
    }
    application->name = std::move(name);
    return application;
}

}  // namespace kavlin
