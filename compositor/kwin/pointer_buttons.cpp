#include "compositor/kwin/pointer_buttons.h"

#include <algorithm>

namespace kavlin::clicks {

namespace {

// Qt numbers its flags left, right, middle, then the extra buttons
// (Qt::ExtraButton1, the back button, is bit 3); X numbers left, middle,
// right, then the wheel's four, so that the first extra button is 8.
uint32_t xButton(int bit) {
    switch (bit) {
        case 0: return 1;
        case 1: return 3;
        case 2: return 2;
        default: return static_cast<uint32_t>(bit) + 5;
    }
}

}  // namespace

std::vector<ButtonChange> buttonChanges(Qt::MouseButtons now, Qt::MouseButtons before) {
    std::vector<ButtonChange> changes;
    const auto nowBits = static_cast<uint32_t>(Qt::MouseButtons::Int(now));
    const auto changed = nowBits ^ static_cast<uint32_t>(Qt::MouseButtons::Int(before));
    for (int bit = 0; bit < 32; ++bit) {
        if ((changed >> bit) & 1U) changes.push_back({xButton(bit), ((nowBits >> bit) & 1U) != 0});
    }
    std::sort(changes.begin(), changes.end(), [](const ButtonChange& a, const ButtonChange& b) {
        return a.button < b.button;
    });
    return changes;
}

}  // namespace kavlin::clicks
