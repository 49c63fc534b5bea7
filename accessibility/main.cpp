// kavlin-accessibility: answers one request named on the command line with
// one JSON line on standard output, and always exits with 0.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "accessibility/command_line.h"
#include "accessibility/element_inspector.h"
#include "accessibility/result_output.h"
#include "accessibility/window_bounds.h"
#include "accessibility/window_list.h"
#include "platform/atspi/atspi_accessibility.h"
#include "platform/atspi/atspi_running_applications.h"
#include "platform/x11/x11_running_applications.h"
#include "platform/x11/x11_window_server.h"

namespace {

// The platform objects are never torn down: the process ends right after
// its answer.
[[noreturn]] void answer(const nlohmann::json& result) {
    kavlin::writeResult(result);
    std::_Exit(0);
}

nlohmann::json inspectElement(kavlin::Request request, const std::vector<std::string>& arguments) {
    auto* windows = new kavlin::X11WindowServer();
    auto* accessibility = new kavlin::AtspiAccessibility(*windows);
    auto* executables = new kavlin::X11RunningApplications();
    auto* applications = new kavlin::AtspiRunningApplications(*accessibility, *executables);
    kavlin::ElementInspector inspector(*accessibility, *applications, [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });
    if (request == kavlin::Request::focusedElement) {
        return inspector.inspectFocused();
    }
    return inspector.inspectPoint(arguments);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const kavlin::Request request = kavlin::requestFor(arguments);
    switch (request) {
    case kavlin::Request::windowList: {
        auto* windows = new kavlin::X11WindowServer();
        answer({{"status", "ok"}, {"windows", kavlin::windowList(*windows)}});
    }
    case kavlin::Request::windowBounds: {
        auto* windows = new kavlin::X11WindowServer();
        answer(kavlin::windowBounds(*windows, arguments));
    }
    case kavlin::Request::focusedElement:
    case kavlin::Request::elementAtPoint:
        answer(inspectElement(request, arguments));
    }
    answer({});
}
