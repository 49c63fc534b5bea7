// The point and focus requests on a scripted accessibility service: the walk
// up, the choice of candidates, secure fields, time-outs, the warm-up and
// the statuses.
#include <gtest/gtest.h>

#include <map>

#include "accessibility/element_requests.h"
#include "platform/scripted/accessibility_scripted_api.h"

namespace kavlin {
namespace {

using nlohmann::json;
using scripted::makeElement;
using scripted::ScriptedElementRef;

// Runs ElementRequests against a scripted service whose elements, hits and answers each test sets
// up, then checks the JSON result and what was asked on the way. The fixture links elements into a
// tree under one window, and the point tests queue the elements that hit tests will return. The
// recorded hit points, reads, time-outs and pauses show what the requests did, and above all what
// they left alone. Pauses are noted, not slept, so the warm-up tests take no time.
constexpr int32_t appPID = 4242;

class ElementRequestsTest : public ::testing::Test {
protected:
    // The two callbacks stand in for the process name lookup and the sleep. An unknown process id
    // gives an empty name instead of letting at() throw.
    ElementRequestsTest()
        : requests(
              api, [this](int32_t pid) { return applicationNames.count(pid) ? applicationNames.at(pid) : ""; },
              [this](double seconds) { pauses.push_back(seconds); }) {
        applicationNames[appPID] = "Mail";
        window = makeElement("AXWindow", "Inbox");
        window->processID = appPID;
    }

    // An element inside the window, with the application's process id.
    ScriptedElementRef inWindow(const std::string& role, const std::string& title = {},
                                const ScriptedElementRef& parent = nullptr) {
        auto element = makeElement(role, title, parent ? parent : window);
        element->processID = appPID;
        // The window is also set as an attribute, so it can be reported even when the walk up
        // through the parents doesn't get that far.
        element->set(Attribute::window, Element(window));
        return element;
    }

    // Queues one hit and asks once. Hits are used up in order, so a test may call this several
    // times; a retry after the warm-up would need a second hit in the queue.
    json point(const ScriptedElementRef& hit) {
        api.hits.push_back(hit);
        return requests.inspectPoint({"10", "20"});
    }

    // Declared before requests, as are the name map and the pauses: members are built in this
    // order, and requests is given api and callbacks that use the other two.
    scripted::ScriptedAccessibility api;
    std::map<int32_t, std::string> applicationNames;
    std::vector<double> pauses;
    ElementRequests requests;
    ScriptedElementRef window;
};

TEST_F(ElementRequestsTest, PointNamesTheElementItsWindowAndApplication) {
    auto save = inWindow("AXButton", "Save");
    EXPECT_EQ(point(save), json({{"status", "identified"},
                                 {"role", "AXButton"},
                                 {"name", "Save"},
                                 {"application", "Mail"},
                                 {"window", "Inbox"}}));
    ASSERT_EQ(api.hitPoints.size(), 1u);
    // The text arguments arrive at the service as numbers, x first.
    EXPECT_EQ(api.hitPoints[0], std::make_pair(10.0f, 20.0f));
}

TEST_F(ElementRequestsTest, ControlComesBeforeTheTextInsideIt) {
    auto button = inWindow("AXButton");
    auto text = inWindow("AXStaticText", "", button);
    text->set(Attribute::value, "Send");
    // The hit is the text, but the button around it is reported. The button has no title of its
    // own, so its name comes from the text inside.
    const json result = point(text);
    EXPECT_EQ(result["role"], "AXButton");
    EXPECT_EQ(result["name"], "Send");

    // Without an actionable ancestor the innermost labelled element wins.
    auto group = inWindow("AXGroup", "Toolbar");
    // A group isn't actionable, so its title "Toolbar" loses to the text's own value although both
    // have a label.
    auto plain = inWindow("AXStaticText", "", group);
    plain->set(Attribute::value, "Status: ok");
    EXPECT_EQ(point(plain)["name"], "Status: ok");
}

TEST_F(ElementRequestsTest, SecureFieldOnTheWayGivesOnlyProtected) {
    auto field = inWindow("AXSecureTextField", "Password");
    field->set(Attribute::value, "hunter2");
    // Compares the whole object, so a role, a name or a status beside "protected" would fail the
    // test too.
    EXPECT_EQ(point(field), json({{"protected", true}}));
    // It isn't enough to leave the text out of the answer: value and title must not even be
    // requested from a secure field.
    EXPECT_FALSE(api.wasRead(field, Attribute::value));
    EXPECT_FALSE(api.wasRead(field, Attribute::title));

    // A secure ancestor met before the window protects its descendants too.
    auto inner = inWindow("AXStaticText", "visible", field);
    EXPECT_EQ(point(inner), json({{"protected", true}}));
}

TEST_F(ElementRequestsTest, SecureFieldAboveTheBoundaryIsNotLookedAt) {
    auto secureHost = makeElement("AXSecureTextField", "hidden");
    // The web area ends the walk, so the secure field above it has no effect. If the walk went on,
    // the answer would be "protected".
    auto web = makeElement("AXWebArea", "", secureHost);
    auto link = makeElement("AXLink", "Home", web);
    link->set(Attribute::window, Element(window));
    const json result = point(link);
    EXPECT_EQ(result["status"], "identified");
    EXPECT_EQ(result["name"], "Home");
    EXPECT_EQ(result["window"], "Inbox");  // from the start element's window
}

TEST_F(ElementRequestsTest, WindowItselfHasNoLabelAndIsCutTo200Characters) {
    std::string title;
    for (int i = 0; i < 210; ++i) {
        // Each character is two code points and eight bytes, so a cut that counted bytes or code
        // points would give a different length.
        title += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up with a skin tone: one character
    }
    window->set(Attribute::title, title);
    const json result = point(window);
    // The 210 characters come to 1680 bytes, of which the first 1600 remain. The window's title is
    // reported as the window, not as a name, hence "no-label".
    EXPECT_EQ(result, json({{"status", "no-label"}, {"application", "Mail"}, {"window", title.substr(0, 200 * 8)}}));
}

TEST_F(ElementRequestsTest, WalkLooksAtSixElementsAtMost) {
    // Seven nested groups; only the outermost has a title, and the walk
    // never reaches it nor the window.
    ScriptedElementRef parent = window;
    std::vector<ScriptedElementRef> nested;
    for (int i = 0; i < 7; ++i) {
        // Index 0 is the outermost group and index 6 the innermost, each the parent of the next.
        parent = inWindow("AXGroup", i == 0 ? "Outermost" : "", parent);
        nested.push_back(parent);
    }
    // Starting at index 6, six elements reach down to index 1, so index 0 is the seventh. The
    // window's title still appears because it is read from the window attribute, not found by the
    // walk.
    const json result = point(nested.back());
    EXPECT_EQ(result, json({{"status", "no-label"}, {"application", "Mail"}, {"window", "Inbox"}}));
    // Shows that the walk really stopped, and didn't read the title and then drop it.
    EXPECT_FALSE(api.wasRead(nested.front(), Attribute::title));

    // With six, the sixth innermost is a candidate.
    nested[1]->set(Attribute::title, "Sixth");
    EXPECT_EQ(point(nested.back())["name"], "Sixth");
}

TEST_F(ElementRequestsTest, NameIsCutTo160Characters) {
    // Three bytes and two code points per character; the expected 160 characters are 480 bytes,
    // and a cut by code points would keep just 80 of them.
    const std::string accent = "e\xCC\x81";  // e and a combining acute: one character
    std::string title;
    for (int i = 0; i < 170; ++i) {
        title += accent;
    }
    std::string expected;
    for (int i = 0; i < 160; ++i) {
        expected += accent;
    }
    EXPECT_EQ(point(inWindow("AXButton", title))["name"], expected);
}

TEST_F(ElementRequestsTest, TimeOutsBoundEveryElementOfTheWalk) {
    auto group = inWindow("AXGroup");
    auto button = inWindow("AXButton", "Go", group);
    // The result doesn't matter here. The button already has a name, yet the group and the window
    // above it must have their time-outs set as well, so the walk has to go on past the first
    // candidate.
    point(button);
    EXPECT_FLOAT_EQ(api.timeouts.at(api.systemWideElement.get()), 0.15f);
    EXPECT_FLOAT_EQ(api.timeouts.at(button.get()), 0.1f);
    EXPECT_FLOAT_EQ(api.timeouts.at(group.get()), 0.1f);
    EXPECT_FLOAT_EQ(api.timeouts.at(window.get()), 0.1f);
}

TEST_F(ElementRequestsTest, NoLabelWarmsUpOnceAndTriesThePointAgain) {
    auto blank = inWindow("AXGroup");
    auto application = api.applicationElement(appPID);
    application->manualAccessibilitySettable = true;
    application->acceptsManualAccessibility = true;
    auto revealed = inWindow("AXButton", "Revealed");
    // Process 999 has no entry in the name map, so taking the id from the second hit would give an
    // empty application instead of "Mail".
    revealed->processID = 999;  // the first process id is kept
    // The first hit has no label and starts the warm-up; the second is what the same point returns
    // after it.
    api.hits = {blank, revealed};

    const json result = requests.inspectPoint({"10", "20"});
    EXPECT_EQ(result["name"], "Revealed");
    EXPECT_EQ(result["application"], "Mail");
    // Exactly one pause, of 0.8 seconds, between switching on manual accessibility and the second
    // hit test.
    EXPECT_EQ(pauses, std::vector<double>{0.8});
    EXPECT_EQ(api.hitPoints.size(), 2u);
    EXPECT_EQ(api.applicationsAsked, std::vector<int32_t>{appPID});
    EXPECT_FLOAT_EQ(api.timeouts.at(application.get()), 0.2f);
}

// The ways in which a warm-up doesn't help. In each the answer of the first hit has to stand,
// "no-label" with its application and window, whether or not a second hit test was made.
TEST_F(ElementRequestsTest, WarmUpOutcomes) {
    struct Case {
        const char* what;
        // Three states: yes, no, and no answer. The second row expects no answer to count as no.
        std::optional<bool> settable;
        bool accepts;
        bool secondHit;
        std::size_t pauses;
        std::size_t hits;
    };
    // The last two columns tell how far it gets: a refused set means no pause and one hit test,
    // while an accepted one means a pause and a second hit test, here with an empty queue.
    const Case cases[] = {
        {"not settable", false, true, true, 0, 1},
        {"settable unknown", std::nullopt, true, true, 0, 1},
        {"set refused", true, false, true, 0, 1},
        {"second hit finds nothing", true, true, false, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture is shared by the rows, so the records are emptied each time; assigning
        // api.hits below also drops a hit left over from the row before.
        api.hitPoints.clear();
        pauses.clear();
        auto application = api.applicationElement(appPID);
        application->manualAccessibilitySettable = c.settable;
        application->acceptsManualAccessibility = c.accepts;
        api.hits = {inWindow("AXGroup")};
        if (c.secondHit) {
            // Remains unused in the rows that allow no retry. A wrong retry would find this button
            // and turn the status into "identified".
            api.hits.push_back(inWindow("AXButton", "Later"));
        }
        const json result = requests.inspectPoint({"1", "2"});
        EXPECT_EQ(result, json({{"status", "no-label"}, {"application", "Mail"}, {"window", "Inbox"}}));
        EXPECT_EQ(pauses.size(), c.pauses);
        EXPECT_EQ(api.hitPoints.size(), c.hits);
    }
}

TEST_F(ElementRequestsTest, IdentifiedAndProtectedResultsAreNotRetried) {
    auto application = api.applicationElement(appPID);
    // The warm-up is made possible on purpose; otherwise the absence of pauses and sets below
    // would prove nothing.
    application->manualAccessibilitySettable = true;
    application->acceptsManualAccessibility = true;
    point(inWindow("AXSecureTextField"));
    point(inWindow("AXButton", "OK"));
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(api.manualAccessibilitySets, 0);
}

TEST_F(ElementRequestsTest, PointArguments) {
    struct Case {
        std::vector<std::string> arguments;
        // Accepted points find an empty hit queue, so for them the expected answer is
        // "no-element", not an identified element.
        const char* status;  // nullptr: accepted
    };
    // Exponents, signs, hexadecimal and a bare leading point are accepted. Blanks on either side,
    // units, a decimal comma, empty text and any count other than two are refused.
    const Case cases[] = {
        {{"12.5", "300"}, nullptr},       {{"1e2", "-4"}, nullptr},           {{"0x10", ".5"}, nullptr},
        {{" 12", "3"}, "invalid-point"},  {{"12 ", "3"}, "invalid-point"},    {{"12px", "3"}, "invalid-point"},
        {{"12", "\t3"}, "invalid-point"}, {{"", "3"}, "invalid-point"},       {{"12,5", "3"}, "invalid-point"},
        {{"12"}, "invalid-point"},        {{"1", "2", "3"}, "invalid-point"}, {{}, "invalid-point"},
        {{"--window"}, "invalid-point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        api.hitPoints.clear();
        const json result = requests.inspectPoint(c.arguments);
        if (c.status) {
            EXPECT_EQ(result, json({{"status", c.status}}));
            // A refused point must not reach the service at all.
            EXPECT_TRUE(api.hitPoints.empty());
        } else {
            EXPECT_EQ(result, json({{"status", "no-element"}}));
            EXPECT_EQ(api.hitPoints.size(), 1u);
        }
    }
}

TEST_F(ElementRequestsTest, UntrustedAnswersPermissionDeniedBeforeLookingAtArguments) {
    api.trusted = false;
    // "bad" would be an invalid point, so this answer shows that permission is checked first.
    EXPECT_EQ(requests.inspectPoint({"bad"}), json({{"status", "permission-denied"}}));
    EXPECT_EQ(requests.inspectPoint({"1", "2"}), json({{"status", "permission-denied"}}));
    EXPECT_EQ(requests.inspectFocused(), json({{"status", "permission-denied"}}));
    EXPECT_TRUE(api.hitPoints.empty());
    // Without permission nothing is asked of the service, neither a hit test nor an attribute.
    EXPECT_TRUE(api.reads.empty());
}

TEST_F(ElementRequestsTest, UnknownProcessGivesEmptyApplication) {
    auto element = inWindow("AXButton", "Orphan");
    // The window still has the application's process id, so an empty name also shows that the id
    // isn't borrowed from an ancestor.
    element->processID = std::nullopt;
    EXPECT_EQ(point(element)["application"], "");
}

// The focus request.

TEST_F(ElementRequestsTest, FocusReportsAnEditableValueCutTo120Characters) {
    // Eight bytes per flag: of the 1040 bytes typed, the first 960 are kept.
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // a flag: two code points, one character
    std::string typed;
    for (int i = 0; i < 130; ++i) {
        typed += flag;
    }
    auto search = inWindow("AXSearchField", "Search");
    search->set(Attribute::value, typed);
    api.systemWideElement->set(Attribute::focusedElement, Element(search));

    const json result = requests.inspectFocused();
    // The focus answer has its own shape: "protected" is present as false, there is no status, and
    // the window isn't reported.
    EXPECT_EQ(result, json({{"protected", false},
                            {"name", "Search"},
                            {"role", "AXSearchField"},
                            {"application", "Mail"},
                            {"value", typed.substr(0, 120 * flag.size())}}));
    EXPECT_FLOAT_EQ(api.timeouts.at(api.systemWideElement.get()), 0.15f);
    // The focused element gets a longer time-out than the 0.1 seconds given to elements on a point
    // walk.
    EXPECT_FLOAT_EQ(api.timeouts.at(search.get()), 0.25f);
}

TEST_F(ElementRequestsTest, FocusValueOnlyForEditableRoles) {
    for (const char* role : {"AXTextField", "AXTextArea", "AXSearchField", "AXComboBox"}) {
        auto element = inWindow(role, "field");
        element->set(Attribute::value, "content");
        api.systemWideElement->set(Attribute::focusedElement, Element(element));
        EXPECT_EQ(requests.inspectFocused()["value"], "content") << role;
    }
    for (const char* role : {"AXButton", "AXStaticText", "AXCheckBox"}) {
        auto element = inWindow(role, "field");
        element->set(Attribute::value, "content");
        api.systemWideElement->set(Attribute::focusedElement, Element(element));
        // The key has to be there with an empty text; a missing one would compare as null and
        // fail.
        EXPECT_EQ(requests.inspectFocused()["value"], "") << role;
    }
}

TEST_F(ElementRequestsTest, FocusNameIsTitleElseDescriptionWithoutLabelling) {
    auto described = inWindow("AXButton");
    described->set(Attribute::description, "Close");
    // A child's text doesn't become the name here, unlike in the point request, where a button
    // took its name from the text inside it.
    makeElement("AXStaticText", "child text", described);
    api.systemWideElement->set(Attribute::focusedElement, Element(described));
    EXPECT_EQ(requests.inspectFocused()["name"], "Close");

    auto unnamed = inWindow("AXButton");
    makeElement("AXStaticText", "child text", unnamed);
    api.systemWideElement->set(Attribute::focusedElement, Element(unnamed));
    EXPECT_EQ(requests.inspectFocused()["name"], "");
}

TEST_F(ElementRequestsTest, FocusOnASecureFieldGivesOnlyProtected) {
    auto field = inWindow("AXSecureTextField", "Password");
    field->set(Attribute::value, "hunter2");
    api.systemWideElement->set(Attribute::focusedElement, Element(field));
    EXPECT_EQ(requests.inspectFocused(), json({{"protected", true}}));
    // As with the point request, the secure role alone must decide, before the value or title is
    // read.
    EXPECT_FALSE(api.wasRead(field, Attribute::value));
    EXPECT_FALSE(api.wasRead(field, Attribute::title));
}

TEST_F(ElementRequestsTest, FocusUnavailable) {
    // Never set, failing, or not an element.
    EXPECT_EQ(requests.inspectFocused(), json({{"status", "unavailable"}}));
    // Each step changes the same attribute of the system-wide element, so the order matters: first
    // unset, then failing, then holding text where an element is expected.
    api.systemWideElement->fail(Attribute::focusedElement);
    EXPECT_EQ(requests.inspectFocused(), json({{"status", "unavailable"}}));
    api.systemWideElement->set(Attribute::focusedElement, std::string("text"));
    EXPECT_EQ(requests.inspectFocused(), json({{"status", "unavailable"}}));
}

}  // namespace
}  // namespace kavlin
