// What a person would call an element: its own title or description, the
// text it shows, the element that labels it, or the labels of its children.
#pragma once

#include <string>

#include "contracts/desktop/accessibility_api.h"

namespace kavlin {

// Empty text when nothing names the element. `depth` is 0 at the top; each
// step to a title element or a child adds one, and depth 3 is never read.
std::string label(AccessibilityAPI& api, const Element& element, int depth);

}  // namespace kavlin
