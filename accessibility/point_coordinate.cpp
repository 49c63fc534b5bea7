#include "accessibility/point_coordinate.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace kavlin {

std::optional<float> parseCoordinate(const std::string& text) {
    // strtof would skip leading white space; a coordinate may not have any.
    if (text.empty() || std::strchr(" \t\n\v\f\r", text.front()) != nullptr) {
        return std::nullopt;
    }
    // The C locale whatever the process's own is: the decimal point is '.'.
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const float value = strtof_l(text.c_str(), &end, c);
    freelocale(c);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace kavlin
