// The records of the events file: cursor samples, button events and the
// document that holds both, with their compact JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavlin {

// The most records one recording keeps; later ones are dropped. They bound
// the memory of a long recording.
inline constexpr std::size_t kMaxCursorSamples = 500'000;
inline constexpr std::size_t kMaxInputEvents = 100'000;

// One observed pointer position. `t` is in milliseconds on the recording's
// timeline, `x` and `y` are fractions of the captured area.
struct CursorSample {
    double t = 0;
    double x = 0;
    double y = 0;
    std::optional<std::string> kind;  // cursor shape name, when recognised

    bool operator==(const CursorSample&) const = default;
};

// One button transition: a press is kind "click" / type "mouseDown", a
// release kind "mouseUp" / type "mouseUp".
struct InputEvent {
    std::string kind;
    std::string type;
    double t = 0;
    double x = 0;
    double y = 0;
    std::optional<int64_t> button;  // eventsFileButton of the platform number

    bool operator==(const InputEvent&) const = default;
};

// The events file counts buttons from 1: 1 left, 2 right, 3 middle, and so
// on, one more than the platform number.
constexpr int64_t eventsFileButton(int64_t platformButton) { return platformButton + 1; }

struct EventsDocument {
    double durationMs = 0;
    std::vector<CursorSample> cursor;
    std::vector<InputEvent> events;

    bool operator==(const EventsDocument&) const = default;
};

// Writing leaves absent optional fields out.
void to_json(nlohmann::json& json, const CursorSample& sample);
void to_json(nlohmann::json& json, const InputEvent& event);
void to_json(nlohmann::json& json, const EventsDocument& document);

// Compact JSON, no whitespace and no trailing newline. Nothing when a number
// is not finite, since JSON cannot carry it.
std::optional<std::string> encodeEventsDocument(const EventsDocument& document);

// Encodes the document and replaces `path` with it atomically. When encoding
// or writing failed, the reason, and `path` is left as it was.
std::optional<std::string> writeEventsFile(const std::string& path, const EventsDocument& document);

}  // namespace kavlin
