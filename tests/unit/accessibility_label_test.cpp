// How elements are labelled: own title and description, static text, title
// elements, child-labelled controls, depth limits and secure fields.
#include <gtest/gtest.h>

#include "accessibility/element_label.h"
#include "platform/scripted/accessibility_scripted_api.h"

namespace kavlin {
namespace {

using scripted::makeElement;
using scripted::ScriptedAccessibility;

class LabelTest : public ::testing::Test {
protected:
    std::string labelOf(const scripted::ScriptedElementRef& element) { return label(api, element, 0); }

    ScriptedAccessibility api;
};

TEST_F(LabelTest, OwnTextComesBeforeEverythingElse) {
    auto titled = makeElement("AXButton", "Save");
    titled->set(Attribute::description, "Saves the file");
    EXPECT_EQ(labelOf(titled), "Save");

    auto described = makeElement("AXImage");
    described->set(Attribute::description, "Company logo");
    EXPECT_EQ(labelOf(described), "Company logo");

    // Title and description come before a static text's value.
    auto text = makeElement("AXStaticText", "Heading");
    text->set(Attribute::value, "Body");
    EXPECT_EQ(labelOf(text), "Heading");

    // Text is answered unchanged: no trimming.
    EXPECT_EQ(labelOf(makeElement("AXButton", "  spaced  ")), "  spaced  ");
}

TEST_F(LabelTest, StaticTextAnswersItsValueEvenWhenEmpty) {
    auto text = makeElement("AXStaticText");
    text->set(Attribute::value, "Hello");
    EXPECT_EQ(labelOf(text), "Hello");

    // An empty static text does not go on to its title element.
    auto empty = makeElement("AXStaticText");
    empty->set(Attribute::value, "");
    empty->set(Attribute::titleElement, Element(makeElement("AXStaticText", "Other")));
    EXPECT_EQ(labelOf(empty), "");
    EXPECT_FALSE(api.wasRead(empty, Attribute::titleElement));
}

TEST_F(LabelTest, TitleElementLabelsAnEntry) {
    auto caption = makeElement("AXStaticText");
    caption->set(Attribute::value, "Name:");
    auto entry = makeElement("AXTextField");
    entry->set(Attribute::value, "typed text");
    entry->set(Attribute::titleElement, Element(caption));
    EXPECT_EQ(labelOf(entry), "Name:");
}

TEST_F(LabelTest, ChildLabelledControlsJoinTheFirstEightChildLabels) {
    auto button = makeElement("AXButton");
    for (int i = 0; i < 10; ++i) {
        // Every third child has no text and leaves no double space.
        auto child = makeElement("AXStaticText", "", button);
        child->set(Attribute::value, i % 3 == 1 ? std::string() : "t" + std::to_string(i));
    }
    EXPECT_EQ(labelOf(button), "t0 t2 t3 t5 t6");
}

TEST_F(LabelTest, OnlyChildLabelledRolesLookAtChildren) {
    for (const char* role : {"AXButton", "AXCheckBox", "AXRadioButton", "AXMenuItem", "AXLink"}) {
        auto control = makeElement(role);
        makeElement("AXStaticText", "inside", control);
        EXPECT_EQ(labelOf(control), "inside") << role;
    }
    for (const char* role : {"AXGroup", "AXPopUpButton", "AXTextField", "AXWindow"}) {
        auto container = makeElement(role);
        makeElement("AXStaticText", "inside", container);
        EXPECT_EQ(labelOf(container), "") << role;
    }
}

TEST_F(LabelTest, RecursionStopsAtDepthThree) {
    // button > link > button > static text: the text sits at depth 3.
    auto outer = makeElement("AXButton");
    auto link = makeElement("AXLink", "", outer);
    auto inner = makeElement("AXButton", "", link);
    auto text = makeElement("AXStaticText", "", inner);
    text->set(Attribute::value, "deep");
    EXPECT_EQ(labelOf(outer), "");
    EXPECT_EQ(labelOf(link), "deep");

    // A group between a button and its text gives nothing: a group is not
    // labelled by its children.
    auto button = makeElement("AXButton");
    auto group = makeElement("AXGroup", "", button);
    makeElement("AXStaticText", "grouped", group);
    EXPECT_EQ(labelOf(button), "");

    // Title elements count as depth too.
    auto third = makeElement("AXStaticText", "third");
    auto second = makeElement("AXTextField");
    second->set(Attribute::titleElement, Element(third));
    auto first = makeElement("AXTextField");
    first->set(Attribute::titleElement, Element(second));
    auto top = makeElement("AXTextField");
    top->set(Attribute::titleElement, Element(first));
    EXPECT_EQ(label(api, first, 0), "third");
    EXPECT_EQ(label(api, top, 0), "");
}

TEST_F(LabelTest, SecureFieldsGiveNothing) {
    auto secureField = makeElement("AXSecureTextField", "Password");
    secureField->set(Attribute::value, "hunter2");
    EXPECT_EQ(labelOf(secureField), "");
    EXPECT_FALSE(api.wasRead(secureField, Attribute::title));
    EXPECT_FALSE(api.wasRead(secureField, Attribute::value));

    // A secure child adds nothing to its control's label, which still stands.
    auto button = makeElement("AXButton");
    makeElement("AXStaticText", "Unlock", button);
    auto child = makeElement("AXSecureTextField", "secret", button);
    EXPECT_EQ(labelOf(button), "Unlock");
    EXPECT_FALSE(api.wasRead(child, Attribute::title));
}

TEST_F(LabelTest, FailedReadsGiveEmptyText) {
    auto button = makeElement("AXButton");
    button->fail(Attribute::title).fail(Attribute::description).fail(Attribute::children);
    EXPECT_EQ(labelOf(button), "");

    // Children that are not a list of elements give nothing either.
    auto odd = makeElement("AXButton");
    odd->set(Attribute::children, std::string("not elements"));
    EXPECT_EQ(labelOf(odd), "");

    // A title element that is not an element is skipped.
    auto entry = makeElement("AXTextField");
    entry->set(Attribute::titleElement, std::string("Name:"));
    EXPECT_EQ(labelOf(entry), "");
}

}  // namespace
}  // namespace kavlin
