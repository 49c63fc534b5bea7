/*
 * Answers the point and focus requests by reading attributes through the accessibility API.
 * inspectPoint finds the element under the point and passes it to inspect, which climbs through
 * the parents and then names the best candidate. A result without a label can lead to one warm-up,
 * a pause and a second look. inspectFocused reads the focused element alone, without climbing.
 * Both paths test for a secure field before they read an element's title or value.
 */
#include "accessibility/element_requests.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "accessibility/element_label.h"
#include "accessibility/element_reading.h"
#include "accessibility/first_characters.h"
#include "accessibility/host_protocol.h"
#include "accessibility/point_coordinate.h"

namespace kavlin {

namespace {

// Counts the start element too, so the climb reaches at most five ancestors.
constexpr int walkLimit = 6;
constexpr std::size_t nameCharacters = 160;
constexpr std::size_t windowCharacters = 200;
constexpr std::size_t valueCharacters = 120;

constexpr float systemWideTimeout = 0.15f;
constexpr float focusedTimeout = 0.25f;
constexpr float walkTimeout = 0.1f;
constexpr float warmUpTimeout = 0.2f;
// In seconds, as Pause takes them; spent only when the warm-up succeeded.
constexpr double waitAfterWarmUp = 0.8;

// Roles whose text the user typed: the focus request reports their value.
constexpr std::array<std::string_view, 4> editableRoles = {
    roles::textField,
    roles::textArea,
    roles::searchField,
    roles::comboBox,
};
// The walk up stops at these: above them nothing names the element.
constexpr std::array<std::string_view, 3> boundaryRoles = {
    roles::window,
    roles::application,
    roles::webArea,
};
// Controls come before the text inside them.
constexpr std::array<std::string_view, 8> actionableRoles = {
    roles::button, roles::checkBox,  roles::radioButton, roles::menuItem,
    roles::link,   roles::textField, roles::textArea,    roles::popUpButton,
};

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& list, const std::string& role) {
    return std::find(list.begin(), list.end(), role) != list.end();
}

nlohmann::json status(const char* value) { return {{inspector_status::kKey, value}}; }

nlohmann::json protectedResult() { return {{inspector_status::kProtectedKey, true}}; }

}  // namespace

ElementRequests::ElementRequests(AccessibilityAPI& api, ApplicationNames applicationName, Pause pause)
    : api_(api), applicationName_(std::move(applicationName)), pause_(std::move(pause)) {}

// Works in two passes: the climb collects the elements that may give the name, and the second pass
// asks label for each until one answers.
nlohmann::json ElementRequests::inspect(const Element& start, int32_t pid) {
    std::vector<Element> chain;
    std::string windowTitle;
    Element current = start;
    for (int round = 0; round < walkLimit && current; ++round) {
        api_.setMessagingTimeout(current, walkTimeout);
        // A secure field met on the climb replaces the whole answer, also when the start element
        // is something inside it. The test must stay ahead of the other reads in this loop.
        if (secure(api_, current)) {
            return protectedResult();
        }
        const std::string role = stringAttribute(api_, current, Attribute::role);
        if (isOneOf(boundaryRoles, role)) {
            if (role == roles::window) {
                windowTitle = firstCharacters(stringAttribute(api_, current, Attribute::title), windowCharacters);
            }
            // The boundary element stays out of the chain, so a window's title is never reported
            // as the element's name. A start element that is itself a window leaves the chain
            // empty and ends as no-label.
            break;
        }
        chain.push_back(current);
        current = asElement(api_.attribute(current, Attribute::parent));
    }
    // The climb finds no window title when it stops at a web area or an application, runs into the
    // limit or cannot read a parent. The start element's own window attribute is the fallback.
    if (windowTitle.empty()) {
        if (const Element window = asElement(api_.attribute(start, Attribute::window))) {
            windowTitle = firstCharacters(stringAttribute(api_, window, Attribute::title), windowCharacters);
        }
    }
    const std::string application = applicationName_(pid);

    std::vector<Element> candidates;
    std::copy_if(chain.begin(), chain.end(), std::back_inserter(candidates), [&](const Element& element) {
        return isOneOf(actionableRoles, stringAttribute(api_, element, Attribute::role));
    });
    // The actionable elements go in front of the full chain and so appear twice. For a text in a
    // button in a group the order is button, text, button, group: the button's label wins, and the
    // text is asked only if the button has none.
    candidates.insert(candidates.end(), chain.begin(), chain.end());

    for (const Element& candidate : candidates) {
        const std::string name = label(api_, candidate, 0);
        if (!name.empty()) {
            return {
                {inspector_status::kKey, inspector_status::kIdentified},
                {"role", stringAttribute(api_, candidate, Attribute::role)},
                {"name", firstCharacters(name, nameCharacters)},
                {"application", application},
                {"window", windowTitle},
            };
        }
    }
    // inspectPoint looks for exactly this status to decide on a warm-up.
    return {
        {inspector_status::kKey, inspector_status::kNoLabel}, {"application", application}, {"window", windowTitle}};
}

bool ElementRequests::warmUpWebAccessibility(int32_t pid) {
    const Element application = api_.application(pid);
    api_.setMessagingTimeout(application, warmUpTimeout);
    // A failed query counts as not settable, so the attribute is written only where the
    // application is known to accept it.
    if (!api_.isAttributeSettable(application, Attribute::manualAccessibility).value_or(false)) {
        return false;
    }
    return api_.setAttribute(application, Attribute::manualAccessibility, true);
}

nlohmann::json ElementRequests::inspectPoint(const std::vector<std::string>& arguments) {
    // Tested before the arguments, so without permission even a malformed point answers
    // permission-denied.
    if (!api_.isProcessTrusted()) {
        return status(inspector_status::kPermissionDenied);
    }
    if (arguments.size() != 2) {
        return status(inspector_status::kInvalidPoint);
    }
    const std::optional<float> x = parseCoordinate(arguments[0]);
    const std::optional<float> y = parseCoordinate(arguments[1]);
    // Tests whether a number was read, not its value: "0" is a valid coordinate.
    if (!x || !y) {
        return status(inspector_status::kInvalidPoint);
    }
    const Element systemWide = api_.systemWide();
    api_.setMessagingTimeout(systemWide, systemWideTimeout);
    const Element element = api_.elementAtPosition(systemWide, *x, *y);
    if (!element) {
        return status(inspector_status::kNoElement);
    }
    const int32_t pid = api_.processID(element).value_or(0);
    nlohmann::json result = inspect(element, pid);
    // A protected result has no status; value() then gives empty text and the result is returned
    // as it is. The warm-up is on the right of the || so that it runs only for no-label.
    if (result.value(inspector_status::kKey, "") != inspector_status::kNoLabel || !warmUpWebAccessibility(pid)) {
        return result;
    }
    pause_(waitAfterWarmUp);
    // The point is looked up again instead of reusing the old element, so that elements which
    // appeared after the warm-up can be found. If nothing is there now, the first result stands.
    const Element again = api_.elementAtPosition(systemWide, *x, *y);
    if (!again) {
        return result;
    }
    return inspect(again, pid);
}

nlohmann::json ElementRequests::inspectFocused() {
    if (!api_.isProcessTrusted()) {
        return status(inspector_status::kPermissionDenied);
    }
    const Element systemWide = api_.systemWide();
    api_.setMessagingTimeout(systemWide, systemWideTimeout);
    const Element focused = asElement(api_.attribute(systemWide, Attribute::focusedElement));
    if (!focused) {
        return status(inspector_status::kUnavailable);
    }
    api_.setMessagingTimeout(focused, focusedTimeout);
    // Must come before title, description and value are read, since those go into the result.
    if (secure(api_, focused)) {
        return protectedResult();
    }
    const int32_t pid = api_.processID(focused).value_or(0);
    const std::string role = stringAttribute(api_, focused, Attribute::role);
    std::string name = stringAttribute(api_, focused, Attribute::title);
    if (name.empty()) {
        name = stringAttribute(api_, focused, Attribute::description);
    }
    // Other roles get empty text, so the "value" key is present either way.
    const std::string value = isOneOf(editableRoles, role)
                                  ? firstCharacters(stringAttribute(api_, focused, Attribute::value), valueCharacters)
                                  : std::string();
    return {
        {inspector_status::kProtectedKey, false},
        {"name", firstCharacters(name, nameCharacters)},
        {"role", role},
        {"application", applicationName_(pid)},
        {"value", value},
    };
}

}  // namespace kavlin
