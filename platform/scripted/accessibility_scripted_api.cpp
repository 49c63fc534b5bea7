/*
 * Answers accessibility queries from elements held in memory, each a map from attribute to
 * content. A test builds the tree with makeElement() and scripts the answers with set() and
 * fail(); the service narrows the Element it is given to a ScriptedElement and reads from that.
 * Along the way it logs reads, hit points, timeouts and requested process ids for later checks. No
 * lock guards this state, so two threads must not use it at once.
 */
#include "platform/scripted/accessibility_scripted_api.h"

#include <algorithm>

namespace kavlin::scripted {

namespace {

// Null both for an empty element and for one of another class; callers turn that into an answer of
// nothing or false.
ScriptedElement* scripted(const Element& element) { return dynamic_cast<ScriptedElement*>(element.get()); }

}  // namespace

ScriptedElement::ScriptedElement(std::string role, int32_t pid) : processID(pid) {
    set(Attribute::role, std::move(role));
}

ScriptedElement& ScriptedElement::set(Attribute name, AttributeValue content) {
    attributes_[name] = std::move(content);
    return *this;
}

ScriptedElement& ScriptedElement::fail(Attribute name) {
    // The key stays, holding nullopt, because read() takes a missing key for an attribute without
    // a value, which is a successful read.
    attributes_[name] = std::nullopt;
    return *this;
}

std::optional<AttributeValue> ScriptedElement::read(Attribute name) const {
    const auto found = attributes_.find(name);
    if (found == attributes_.end()) {
        return AttributeValue();
    }
    return found->second;
}

ScriptedElementRef makeElement(const std::string& role, const std::string& title, const ScriptedElementRef& parent) {
    auto element = std::make_shared<ScriptedElement>(role);
    if (!title.empty()) {
        element->set(Attribute::title, title);
    }
    if (parent) {
        std::vector<Element> children;
        // The list is copied, extended and written back, so siblings stay in order of creation.
        // Children that are unset, failing or not a list count as none and are replaced.
        if (const auto content = parent->read(Attribute::children)) {
            if (const auto* existing = std::get_if<std::vector<Element>>(&*content)) {
                children = *existing;
            }
        }
        children.push_back(element);
        parent->set(Attribute::children, children);
        element->set(Attribute::parent, Element(parent));
    }
    return element;
}

ScriptedAccessibility::ScriptedAccessibility() : systemWideElement(std::make_shared<ScriptedElement>("")) {}

bool ScriptedAccessibility::isProcessTrusted() { return trusted; }

Element ScriptedAccessibility::systemWide() { return systemWideElement; }

ScriptedElementRef ScriptedAccessibility::applicationElement(int32_t processID) {
    // A new id gets a null entry here, filled just below, so later calls for that process return
    // the same element.
    auto& application = applications_[processID];
    if (!application) {
        application = std::make_shared<ScriptedElement>("AXApplication", processID);
    }
    return application;
}

Element ScriptedAccessibility::application(int32_t processID) {
    // Logged here and not in applicationElement(), so a test that fetches the element for its
    // setup leaves no trace.
    applicationsAsked.push_back(processID);
    return applicationElement(processID);
}

void ScriptedAccessibility::setMessagingTimeout(const Element& element, float seconds) {
    timeouts[element.get()] = seconds;
}

Element ScriptedAccessibility::elementAtPosition(const Element&, float x, float y) {
    hitPoints.emplace_back(x, y);
    if (hits.empty()) {
        return nullptr;
    }
    ScriptedElementRef hit = hits.front();
    hits.pop_front();
    return hit;
}

std::optional<AttributeValue> ScriptedAccessibility::attribute(const Element& element, Attribute name) {
    // Logged before the lookup, so failed reads count too. The log keeps the bare address, which
    // wasRead() compares without following it.
    reads.push_back({element.get(), name});
    const ScriptedElement* target = scripted(element);
    return target ? target->read(name) : std::nullopt;
}

std::optional<bool> ScriptedAccessibility::isAttributeSettable(const Element& element, Attribute name) {
    const ScriptedElement* target = scripted(element);
    if (!target || name != Attribute::manualAccessibility) {
        return std::nullopt;
    }
    return target->manualAccessibilitySettable;
}

bool ScriptedAccessibility::setAttribute(const Element& element, Attribute name, bool value) {
    const ScriptedElement* target = scripted(element);
    if (!target || name != Attribute::manualAccessibility || !value) {
        return false;
    }
    // Counts attempts to switch it on, including those the element then turns down.
    ++manualAccessibilitySets;
    return target->acceptsManualAccessibility;
}

std::optional<int32_t> ScriptedAccessibility::processID(const Element& element) {
    const ScriptedElement* target = scripted(element);
    return target ? target->processID : std::nullopt;
}

bool ScriptedAccessibility::wasRead(const ScriptedElementRef& element, Attribute name) const {
    return std::any_of(reads.begin(), reads.end(),
                       [&](const Read& read) { return read.element == element.get() && read.name == name; });
}

}  // namespace kavlin::scripted
