// kavlin-accessibility: answers one request named on the command line with
// one JSON line on standard output, and always exits with 0.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "accessibility/command_line.h"
#include "accessibility/display_list.h"
#include "accessibility/element_requests.h"
#include "accessibility/host_protocol.h"
#include "accessibility/result_output.h"
#include "accessibility/window_bounds.h"
#include "accessibility/window_list.h"
#include "common/process_output.h"
#include "common/program_version.h"
#include "platform/atspi/atspi_accessibility.h"
#include "platform/session/compositor_process.h"
#include "platform/session/session_display_layout.h"
#include "platform/session/session_type.h"
#include "platform/session/session_window_server.h"
#include "platform/x11/x11_running_applications.h"

namespace {

// The platform objects are never torn down: the process ends right after
// its answer, so they are made with new and left.
nlohmann::json respond(const std::vector<std::string>& arguments) {
    const kavlin::Request request = kavlin::requestFor(arguments);
    if (request == kavlin::Request::displayList) {
        std::string problem;
        nlohmann::json answer = kavlin::displayList(*kavlin::sessionDisplayLayout().release(), problem);
        if (!problem.empty()) kavlin::sayOnStandardError(problem);
        return answer;
    }
    // The windows of the session the program runs in: X11's, or on Wayland
    // the compositor's, chosen as the recorder chooses its screen.
    kavlin::WindowServer* windows = kavlin::sessionWindowServer().release();
    if (request == kavlin::Request::windowList) {
        // The answer stays a valid, empty list; the person learns why.
        if (auto why = windows->unavailableReason()) kavlin::sayOnStandardError("No window is listed: " + *why);
        return {{kavlin::inspector_status::kKey, kavlin::inspector_status::kOk},
                {"windows", kavlin::windowList(*windows)}};
    }
    if (request == kavlin::Request::windowBounds) {
        return kavlin::windowBounds(*windows, arguments);
    }
    // On Wayland the compositor's own windows (GNOME's stage) are on the
    // accessibility bus too, and are no application's.
    auto* accessibility =
        new kavlin::AtspiAccessibility(*windows, kavlin::waylandSessionChosen() ? kavlin::compositorProcess() : 0);
    // An application is called what it calls itself on the accessibility
    // bus, else what the window server calls it. The latter scans every
    // window, so it is asked only when needed.
    auto applicationName = [accessibility](int32_t processID) {
        std::string name = accessibility->applicationName(processID);
        if (name.empty() && processID > 0) {
            auto* executables = new kavlin::X11RunningApplications();
            name = executables->application(processID).value_or(kavlin::RunningApplication{}).name;
        }
        return name;
    };
    kavlin::ElementRequests requests(*accessibility, applicationName, [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });
    if (request == kavlin::Request::focusedElement) {
        return requests.inspectFocused();
    }
    return requests.inspectPoint(arguments);
}

}  // namespace

int main(int argc, char** argv) {
    if (kavlin::answeredVersion(argc, argv, "kavlin-accessibility"))
        std::_Exit(static_cast<int>(kavlin::InspectorExitCode::Answered));
    kavlin::writeResult(respond(std::vector<std::string>(argv + 1, argv + argc)));
    std::_Exit(static_cast<int>(kavlin::InspectorExitCode::Answered));
}
