/*
 * Folds failed and mistyped attribute reads into empty values, so that callers can chain reads
 * without checking each one; secure builds on stringAttribute.
 */
#include "accessibility/element_reading.h"

namespace kavlin {

std::string stringAttribute(AccessibilityAPI& api, const Element& element, Attribute name) {
    const std::optional<AttributeValue> content = api.attribute(element, name);
    if (!content) {
        return {};
    }
    if (const auto* text = std::get_if<std::string>(&*content)) {
        return *text;
    }
    return {};
}

Element asElement(const std::optional<AttributeValue>& content) {
    if (!content) {
        return nullptr;
    }
    // get_if gives null for another alternative, where std::get would throw.
    if (const auto* element = std::get_if<Element>(&*content)) {
        return *element;
    }
    return nullptr;
}

bool secure(AccessibilityAPI& api, const Element& element) {
    return stringAttribute(api, element, Attribute::role) == roles::secureTextField;
}

}  // namespace kavlin
