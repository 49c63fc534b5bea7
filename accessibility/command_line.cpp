/*
 * Chooses the request by exact comparison of the first argument and leaves checking the rest to
 * the code that answers it.
 */
#include "accessibility/command_line.h"

namespace kavlin {

Request requestFor(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments[0] == "--windows") {
        return Request::windowList;
    }
    if (!arguments.empty() && arguments[0] == "--displays") {
        return Request::displayList;
    }
    // A lone "--window" falls through to the point request.
    if (arguments.size() >= 2 && arguments[0] == "--window") {
        return Request::windowBounds;
    }
    if (!arguments.empty() && arguments[0] == "--focus") {
        return Request::focusedElement;
    }
    return Request::elementAtPoint;
}

}  // namespace kavlin
