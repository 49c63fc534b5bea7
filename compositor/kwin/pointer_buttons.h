// The buttons that went down or up between two of Qt's button sets, in X's
// numbering, which the clicks interface speaks: 1 left, 2 middle, 3 right,
// 8 and up the further buttons (Qt has no wheel in its set, so 4 to 7 never
// occur).
#pragma once

#include <QFlags>
#include <Qt>

#include <cstdint>
#include <vector>

namespace kavlin::clicks {

struct ButtonChange {
    uint32_t button = 0;
    bool pressed = false;
};

// In the order of X's numbers: a set rarely differs in more than one.
std::vector<ButtonChange> buttonChanges(Qt::MouseButtons now, Qt::MouseButtons before);

}  // namespace kavlin::clicks
