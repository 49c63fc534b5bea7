// Which request a run of kavlin-accessibility answers.
#pragma once

#include <string>
#include <vector>

namespace kavlin {

enum class Request { windowList, displayList, windowBounds, focusedElement, elementAtPoint };

// `arguments` are the program's arguments without its name. The rows are
// tried in order: "--windows", "--displays", "--window" with at least one
// more argument, "--focus", and anything else is a point.
Request requestFor(const std::vector<std::string>& arguments);

}  // namespace kavlin
