// Reading an events file back, as the host does: the tests check what the
// recorder wrote through it.
#pragma once

#include <optional>
#include <string_view>

#include "recorder/input/events_document.h"

namespace kavlin {

// Nothing when the text is not one JSON value or breaks a rule of the form:
// a required key missing or null, a value of the wrong JSON type, a button
// that is not an integer. Unknown keys are ignored.
std::optional<EventsDocument> decodeEventsDocument(std::string_view text);

}  // namespace kavlin
