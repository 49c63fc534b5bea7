// AT-SPI roles in kavlin-accessibility's role vocabulary ("AXButton", "AXWindow",
// ...), through one table.
#pragma once

#include <atspi/atspi.h>

namespace kavlin {

// The states that change what a role is called: text and entries are fields
// or areas by their line count, combo boxes are combo boxes only when
// editable.
struct RoleStates {
    bool multiLine = false;
    bool editable = false;
};

// Whether the name of `role` depends on RoleStates.
bool roleNameNeedsStates(AtspiRole role);

// "AXUnknown" for a role the table does not know.
const char* roleName(AtspiRole role, RoleStates states);

}  // namespace kavlin
