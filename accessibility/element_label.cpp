/*
 * Finds a name by trying sources from the most direct to the least and returning the first that
 * gives text. label and labelOfChildren call each other with a growing depth, so the depth limit
 * ends the recursion even where title elements point at one another in a circle.
 */
#include "accessibility/element_label.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "accessibility/element_reading.h"

namespace kavlin {

namespace {

constexpr int deepestLabelled = 2;
// Empty children count too: of 20 children only the first 8 are asked, even if none of them has a
// label.
constexpr std::size_t childrenLooked = 8;

// Controls that show their text in child elements rather than in a title.
constexpr std::array<std::string_view, 5> childLabelledRoles = {
    roles::button, roles::checkBox, roles::radioButton, roles::menuItem, roles::link,
};

bool childLabelled(const std::string& role) {
    return std::find(childLabelledRoles.begin(), childLabelledRoles.end(), role) != childLabelledRoles.end();
}

std::string labelOfChildren(AccessibilityAPI& api, const Element& element, int depth) {
    const std::optional<AttributeValue> content = api.attribute(element, Attribute::children);
    if (!content) {
        return {};
    }
    const auto* children = std::get_if<std::vector<Element>>(&*content);
    if (!children) {
        return {};
    }
    std::string joined;
    const std::size_t looked = std::min(children->size(), childrenLooked);
    for (std::size_t i = 0; i < looked; ++i) {
        const std::string part = label(api, (*children)[i], depth + 1);
        if (part.empty()) {
            continue;
        }
        // Only non-empty parts get a separator: "Save", "" and "as" join to "Save as".
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += part;
    }
    return joined;
}

}  // namespace

std::string label(AccessibilityAPI& api, const Element& element, int depth) {
    const std::string role = stringAttribute(api, element, Attribute::role);
    // This comes before any text is read, so a secure field reached as a child or title element
    // adds nothing to the label.
    if (role == roles::secureTextField || depth > deepestLabelled) {
        return {};
    }
    for (Attribute name : {Attribute::title, Attribute::description}) {
        std::string text = stringAttribute(api, element, name);
        if (!text.empty()) {
            return text;
        }
    }
    // Only static text is named by its value; for other roles the value may be what the user
    // typed.
    if (role == roles::staticText) {
        return stringAttribute(api, element, Attribute::value);
    }
    if (const Element titleElement = asElement(api.attribute(element, Attribute::titleElement))) {
        std::string text = label(api, titleElement, depth + 1);
        if (!text.empty()) {
            return text;
        }
    }
    if (childLabelled(role)) {
        return labelOfChildren(api, element, depth);
    }
    return {};
}

}  // namespace kavlin
