// The two element requests: the element under a screen point, named the way
// a person would name it, and the element with the keyboard focus. Nothing
// of a secure text field ever leaves these.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/desktop/accessibility_api.h"

namespace kavlin {

class ElementRequests {
public:
    // The display name of the running application with a process id; empty
    // text when there is no such application or it has no name.
    using ApplicationNames = std::function<std::string(int32_t processID)>;
    using Pause = std::function<void(double seconds)>;

    ElementRequests(AccessibilityAPI& api, ApplicationNames applicationName, Pause pause);

    // The point request; `arguments` are the program's arguments without its
    // name, which should be the x and the y coordinate.
    nlohmann::json inspectPoint(const std::vector<std::string>& arguments);
    // The focus request.
    nlohmann::json inspectFocused();

    // The result for an element of the application with process id `pid`.
    nlohmann::json inspect(const Element& element, int32_t pid);
    // Asks the application to switch its accessibility on; true when it did.
    bool warmUpWebAccessibility(int32_t pid);

private:
    AccessibilityAPI& api_;
    ApplicationNames applicationName_;
    Pause pause_;
};

}  // namespace kavlin
