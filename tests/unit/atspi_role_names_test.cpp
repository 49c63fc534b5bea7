// AT-SPI roles in kavlin-accessibility's vocabulary, where kavlin-accessibility's rules
// depend on them: secure fields, windows, controls, text.
#include <gtest/gtest.h>

#include "platform/atspi/atspi_role_names.h"

namespace kavlin {
namespace {

// Checks how roleName turns an AT-SPI role and its states into an AX role name, and which roles
// roleNameNeedsStates reports as depending on those states. The two belong together: a role whose
// name varies with its states has to be reported, so that a caller asking first can skip the
// states of the others.
TEST(RoleNamesTest, RolesTheElementRequestsActOn) {
    const struct {
        AtspiRole role;
        RoleStates states;
        const char* name;
    } cases[] = {
        {ATSPI_ROLE_PASSWORD_TEXT, {}, "AXSecureTextField"},
        {ATSPI_ROLE_PASSWORD_TEXT, {.multiLine = true, .editable = true}, "AXSecureTextField"},
        {ATSPI_ROLE_TEXT, {.multiLine = false, .editable = true}, "AXTextField"},
        {ATSPI_ROLE_TEXT, {.multiLine = true, .editable = true}, "AXTextArea"},
        {ATSPI_ROLE_ENTRY, {}, "AXTextField"},
        {ATSPI_ROLE_COMBO_BOX, {.multiLine = false, .editable = true}, "AXComboBox"},
        {ATSPI_ROLE_COMBO_BOX, {}, "AXPopUpButton"},
        {ATSPI_ROLE_FRAME, {}, "AXWindow"},
        {ATSPI_ROLE_DIALOG, {}, "AXWindow"},
        {ATSPI_ROLE_APPLICATION, {}, "AXApplication"},
        {ATSPI_ROLE_DOCUMENT_WEB, {}, "AXWebArea"},
        {ATSPI_ROLE_PUSH_BUTTON, {}, "AXButton"},
        {ATSPI_ROLE_CHECK_BOX, {}, "AXCheckBox"},
        {ATSPI_ROLE_RADIO_BUTTON, {}, "AXRadioButton"},
        {ATSPI_ROLE_CHECK_MENU_ITEM, {}, "AXMenuItem"},
        {ATSPI_ROLE_LINK, {}, "AXLink"},
        {ATSPI_ROLE_LABEL, {.multiLine = true, .editable = false}, "AXStaticText"},
        {ATSPI_ROLE_FILLER, {}, "AXGroup"},
        {ATSPI_ROLE_INVALID, {}, "AXUnknown"},
        {ATSPI_ROLE_LAST_DEFINED, {}, "AXUnknown"},
    };
    // A password field stays AXSecureTextField even with the states that turn plain text into
    // AXTextArea. Labelling relies on that name to leave the field's title and value unread.
    for (const auto& c : cases) {
        // Both sides are C strings, so EXPECT_EQ would compare addresses instead of characters.
        EXPECT_STREQ(roleName(c.role, c.states), c.name) << c.role;
    }
}

TEST(RoleNamesTest, StatesAreReadOnlyWhereTheyMatter) {
    EXPECT_TRUE(roleNameNeedsStates(ATSPI_ROLE_TEXT));
    EXPECT_TRUE(roleNameNeedsStates(ATSPI_ROLE_ENTRY));
    EXPECT_TRUE(roleNameNeedsStates(ATSPI_ROLE_COMBO_BOX));
    // Both password rows above give one name whatever the states, so there is nothing to read them
    // for.
    EXPECT_FALSE(roleNameNeedsStates(ATSPI_ROLE_PASSWORD_TEXT));
    EXPECT_FALSE(roleNameNeedsStates(ATSPI_ROLE_PUSH_BUTTON));
}

}  // namespace
}  // namespace kavlin
