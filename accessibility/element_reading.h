// Reading an element's attributes the way every request does: a failed or
// unexpected read is empty text or no element, never an error.
#pragma once

#include <optional>
#include <string>

#include "contracts/desktop/accessibility_api.h"

namespace kavlin {

// The attribute as text; empty text when the call fails or the content is
// not text.
std::string stringAttribute(AccessibilityAPI& api, const Element& element, Attribute name);

// The content as an element; null for anything else, also for no content.
Element asElement(const std::optional<AttributeValue>& content);

// Whether the element is a secure text field: nothing of it may be reported.
// The accessibility service has no subroles, so its role alone tells.
bool secure(AccessibilityAPI& api, const Element& element);

}  // namespace kavlin
