/*
 * Turns an AT-SPI role into a fixed role string in two steps: a switch settles the roles whose
 * name hangs on a state, and a linear search of a constant table settles the others. Text, entry
 * and combo box are absent from the table, so the switch must catch them first or they would come
 * out as "AXUnknown". Nothing is allocated or changed: the returned pointers refer to static
 * strings, which the caller must not free.
 */
#include "platform/atspi/atspi_role_names.h"

#include <algorithm>
#include <array>

#include "contracts/desktop/accessibility_api.h"

namespace kavlin {

namespace {

struct RoleRow {
    AtspiRole role;
    const char* name;
};

// Several roles may share a name, so a name does not lead back to one role: a page tab and a radio
// button both give roles::radioButton. The search stops at the first match, so a second row for
// the same role would never be reached.
constexpr std::array roleTable = {
    RoleRow{ATSPI_ROLE_APPLICATION, roles::application},
    RoleRow{ATSPI_ROLE_FRAME, roles::window},
    RoleRow{ATSPI_ROLE_DIALOG, roles::window},
    RoleRow{ATSPI_ROLE_ALERT, roles::window},
    RoleRow{ATSPI_ROLE_WINDOW, roles::window},
    RoleRow{ATSPI_ROLE_DOCUMENT_WEB, roles::webArea},
    RoleRow{ATSPI_ROLE_DOCUMENT_FRAME, roles::webArea},
    RoleRow{ATSPI_ROLE_PUSH_BUTTON, roles::button},
    RoleRow{ATSPI_ROLE_PUSH_BUTTON_MENU, "AXMenuButton"},
    RoleRow{ATSPI_ROLE_TOGGLE_BUTTON, roles::checkBox},
    RoleRow{ATSPI_ROLE_CHECK_BOX, roles::checkBox},
    RoleRow{ATSPI_ROLE_RADIO_BUTTON, roles::radioButton},
    RoleRow{ATSPI_ROLE_PAGE_TAB, roles::radioButton},
    RoleRow{ATSPI_ROLE_MENU_ITEM, roles::menuItem},
    RoleRow{ATSPI_ROLE_CHECK_MENU_ITEM, roles::menuItem},
    RoleRow{ATSPI_ROLE_RADIO_MENU_ITEM, roles::menuItem},
    RoleRow{ATSPI_ROLE_TEAROFF_MENU_ITEM, roles::menuItem},
    RoleRow{ATSPI_ROLE_MENU, "AXMenu"},
    RoleRow{ATSPI_ROLE_POPUP_MENU, "AXMenu"},
    RoleRow{ATSPI_ROLE_MENU_BAR, "AXMenuBar"},
    RoleRow{ATSPI_ROLE_LINK, roles::link},
    RoleRow{ATSPI_ROLE_LABEL, roles::staticText},
    RoleRow{ATSPI_ROLE_STATIC, roles::staticText},
    RoleRow{ATSPI_ROLE_ACCELERATOR_LABEL, roles::staticText},
    RoleRow{ATSPI_ROLE_CAPTION, roles::staticText},
    RoleRow{ATSPI_ROLE_PASSWORD_TEXT, roles::secureTextField},
    RoleRow{ATSPI_ROLE_LIST, "AXList"},
    RoleRow{ATSPI_ROLE_LIST_BOX, "AXList"},
    RoleRow{ATSPI_ROLE_LIST_ITEM, "AXRow"},
    RoleRow{ATSPI_ROLE_TABLE, "AXTable"},
    RoleRow{ATSPI_ROLE_TABLE_ROW, "AXRow"},
    RoleRow{ATSPI_ROLE_TABLE_CELL, "AXCell"},
    RoleRow{ATSPI_ROLE_TREE, "AXOutline"},
    RoleRow{ATSPI_ROLE_TREE_TABLE, "AXOutline"},
    RoleRow{ATSPI_ROLE_TREE_ITEM, "AXRow"},
    RoleRow{ATSPI_ROLE_SCROLL_PANE, "AXScrollArea"},
    RoleRow{ATSPI_ROLE_SCROLL_BAR, "AXScrollBar"},
    RoleRow{ATSPI_ROLE_SLIDER, "AXSlider"},
    RoleRow{ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor"},
    RoleRow{ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator"},
    RoleRow{ATSPI_ROLE_LEVEL_BAR, "AXLevelIndicator"},
    RoleRow{ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup"},
    RoleRow{ATSPI_ROLE_TOOL_BAR, "AXToolbar"},
    RoleRow{ATSPI_ROLE_TOOL_TIP, "AXHelpTag"},
    RoleRow{ATSPI_ROLE_IMAGE, "AXImage"},
    RoleRow{ATSPI_ROLE_ICON, "AXImage"},
    RoleRow{ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup"},
    RoleRow{ATSPI_ROLE_HEADING, "AXHeading"},
    RoleRow{ATSPI_ROLE_FILLER, "AXGroup"},
    RoleRow{ATSPI_ROLE_PANEL, "AXGroup"},
    RoleRow{ATSPI_ROLE_SECTION, "AXGroup"},
    RoleRow{ATSPI_ROLE_GROUPING, "AXGroup"},
    RoleRow{ATSPI_ROLE_FORM, "AXGroup"},
    RoleRow{ATSPI_ROLE_PARAGRAPH, "AXGroup"},
    RoleRow{ATSPI_ROLE_STATUS_BAR, "AXGroup"},
    RoleRow{ATSPI_ROLE_INFO_BAR, "AXGroup"},
    RoleRow{ATSPI_ROLE_VIEWPORT, "AXGroup"},
    RoleRow{ATSPI_ROLE_ARTICLE, "AXGroup"},
    RoleRow{ATSPI_ROLE_LANDMARK, "AXGroup"},
};

}  // namespace

// Must list the same roles as the switch in roleName. For a role missing here, a caller that
// relies on this answer would pass default states and get a text area named as a text field.
bool roleNameNeedsStates(AtspiRole role) {
    return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_COMBO_BOX;
}

// Each case reads one state and ignores the other: an entry with multiLine set is roles::textArea
// whatever editable says, and a combo box with default states is roles::popUpButton.
const char* roleName(AtspiRole role, RoleStates states) {
    switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY: return states.multiLine ? roles::textArea : roles::textField;
    case ATSPI_ROLE_COMBO_BOX: return states.editable ? roles::comboBox : roles::popUpButton;
    default: break;
    }
    const auto row =
        std::find_if(roleTable.begin(), roleTable.end(), [role](const RoleRow& r) { return r.role == role; });
    return row != roleTable.end() ? row->name : "AXUnknown";
}

}  // namespace kavlin
