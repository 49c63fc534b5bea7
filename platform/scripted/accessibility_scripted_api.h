// An accessibility service whose elements, answers and failures the test
// sets, and which remembers what it was asked.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/desktop/accessibility_api.h"

namespace kavlin::scripted {

class ScriptedElement final : public AccessibleElement {
public:
    explicit ScriptedElement(std::string role, int32_t processID = 0);

    // The attribute reads as `content`.
    ScriptedElement& set(Attribute name, AttributeValue content);
    // Reading the attribute fails, as with an application that does not
    // answer.
    ScriptedElement& fail(Attribute name);

    // Answers of a read: nothing when it fails; no value for an attribute
    // never set.
    std::optional<AttributeValue> read(Attribute name) const;
    std::optional<int32_t> processID;
    std::optional<bool> manualAccessibilitySettable;
    bool acceptsManualAccessibility = false;

private:
    std::map<Attribute, std::optional<AttributeValue>> attributes_;
};

using ScriptedElementRef = std::shared_ptr<ScriptedElement>;

// An element of `role` with `title`, made child of `parent` when one is
// given (setting its children and the child's parent).
ScriptedElementRef makeElement(const std::string& role, const std::string& title = {},
                               const ScriptedElementRef& parent = nullptr);

class ScriptedAccessibility final : public AccessibilityAPI {
public:
    ScriptedAccessibility();

    bool isProcessTrusted() override;
    Element systemWide() override;
    Element application(int32_t processID) override;
    void setMessagingTimeout(const Element& element, float seconds) override;
    Element elementAtPosition(const Element& systemWide, float x, float y) override;
    std::optional<AttributeValue> attribute(const Element& element, Attribute name) override;
    std::optional<bool> isAttributeSettable(const Element& element, Attribute name) override;
    bool setAttribute(const Element& element, Attribute name, bool value) override;
    std::optional<int32_t> processID(const Element& element) override;

    bool trusted = true;
    // The system-wide element; its focused element is set on it.
    ScriptedElementRef systemWideElement;
    // Each hit test answers the next of these; null when none is left.
    std::deque<ScriptedElementRef> hits;

    // What kavlin-accessibility did.
    struct Read {
        const AccessibleElement* element;
        Attribute name;
    };
    std::vector<Read> reads;
    std::vector<std::pair<float, float>> hitPoints;
    std::map<const AccessibleElement*, float> timeouts;
    std::vector<int32_t> applicationsAsked;
    int manualAccessibilitySets = 0;

    // The application element handed out for a process id.
    ScriptedElementRef applicationElement(int32_t processID);
    bool wasRead(const ScriptedElementRef& element, Attribute name) const;

private:
    std::map<int32_t, ScriptedElementRef> applications_;
};

}  // namespace kavlin::scripted
