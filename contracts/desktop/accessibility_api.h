// What kavlin-accessibility asks of the platform's accessibility service: elements
// of other applications' user interfaces, read attribute by attribute, with
// bounded waits on applications that do not answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kavlin {

// One element of some application's user interface. Only the service that
// handed it out knows what is inside; kavlin-accessibility holds it for one request.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;
};
using Element = std::shared_ptr<AccessibleElement>;

enum class Attribute {
    focusedElement,       // of the system-wide element: the element with the keyboard focus
    role,                 // text, in the vocabulary of the role names below
    title,                // text
    description,          // text
    value,                // text
    titleElement,         // the element that labels this one
    children,             // elements
    parent,               // element
    window,               // the window element that holds this one
    manualAccessibility,  // of an application element: switch, settable only to turn it on
};

// An attribute's content when the platform could read it: no value, text, a
// switch, one element or several.
using AttributeValue = std::variant<std::monostate, std::string, bool, Element, std::vector<Element>>;

// Role names kavlin-accessibility compares; the platform reports every role in this
// vocabulary.
namespace roles {
inline constexpr const char* application = "AXApplication";
inline constexpr const char* window = "AXWindow";
inline constexpr const char* webArea = "AXWebArea";
inline constexpr const char* button = "AXButton";
inline constexpr const char* checkBox = "AXCheckBox";
inline constexpr const char* radioButton = "AXRadioButton";
inline constexpr const char* menuItem = "AXMenuItem";
inline constexpr const char* link = "AXLink";
inline constexpr const char* popUpButton = "AXPopUpButton";
inline constexpr const char* staticText = "AXStaticText";
inline constexpr const char* textField = "AXTextField";
inline constexpr const char* textArea = "AXTextArea";
inline constexpr const char* searchField = "AXSearchField";
inline constexpr const char* comboBox = "AXComboBox";
inline constexpr const char* secureTextField = "AXSecureTextField";
}  // namespace roles

class AccessibilityAPI {
public:
    virtual ~AccessibilityAPI() = default;

    // Whether this process may read other applications' elements at all.
    virtual bool isProcessTrusted() = 0;

    // The element that stands for the whole screen: hit tests and the focus.
    virtual Element systemWide() = 0;
    // The element of the application with that process id.
    virtual Element application(int32_t processID) = 0;

    // Bounds how long each later call on `element` waits for its
    // application. What is set on the system-wide element also bounds every
    // element that has no time-out of its own.
    virtual void setMessagingTimeout(const Element& element, float seconds) = 0;

    // The deepest element at a point in screen coordinates; null when there
    // is none or the call failed.
    virtual Element elementAtPosition(const Element& systemWide, float x, float y) = 0;

    // The attribute's content; nothing when the call failed.
    virtual std::optional<AttributeValue> attribute(const Element& element, Attribute name) = 0;
    // Nothing when the call failed.
    virtual std::optional<bool> isAttributeSettable(const Element& element, Attribute name) = 0;
    // Whether the platform accepted the new value.
    virtual bool setAttribute(const Element& element, Attribute name, bool value) = 0;

    // The process id of the element's application; nothing when unknown.
    virtual std::optional<int32_t> processID(const Element& element) = 0;
};

}  // namespace kavlin
