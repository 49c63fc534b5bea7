#include "recorder/input/events_document.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "recorder/input/atomic_file.h"

namespace kavlin {

using nlohmann::json;

namespace {

[[noreturn]] void wrongType(const char* key, const char* expected, const json& value) {
    throw json::type_error::create(302, std::string("\"") + key + "\" must be " + expected, &value);
}

// A JSON number of any kind; booleans and strings are refused even where the
// library would convert them.
double requiredNumber(const json& object, const char* key) {
    const json& value = object.at(key);
    if (!value.is_number()) wrongType(key, "a number", value);
    return value.get<double>();
}

std::string requiredString(const json& object, const char* key) {
    const json& value = object.at(key);
    if (!value.is_string()) wrongType(key, "a string", value);
    return value.get<std::string>();
}

// A missing key and an explicit null both leave the field absent.
const json* optionalValue(const json& object, const char* key) {
    if (!object.is_object()) throw json::type_error::create(302, "a record must be an object", &object);
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// An integer, also when written with a zero fraction (1.0), as long as it
// fits 64 bits.
int64_t integerValue(const char* key, const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(number);
    } else if (value.is_number_float()) {
        double number = value.get<double>();
        if (std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63) return static_cast<int64_t>(number);
    }
    wrongType(key, "an integer", value);
}

const json& requiredArray(const json& object, const char* key) {
    const json& value = object.at(key);
    if (!value.is_array()) wrongType(key, "an array", value);
    return value;
}

bool allFinite(const EventsDocument& document) {
    if (!std::isfinite(document.durationMs)) return false;
    for (const CursorSample& s : document.cursor)
        if (!std::isfinite(s.t) || !std::isfinite(s.x) || !std::isfinite(s.y)) return false;
    for (const InputEvent& e : document.events)
        if (!std::isfinite(e.t) || !std::isfinite(e.x) || !std::isfinite(e.y)) return false;
    return true;
}

}  // namespace

void to_json(json& out, const CursorSample& sample) {
    out = json{{"t", sample.t}, {"x", sample.x}, {"y", sample.y}};
    if (sample.kind) out["kind"] = *sample.kind;
}

void from_json(const json& in, CursorSample& sample) {
    sample.t = requiredNumber(in, "t");
    sample.x = requiredNumber(in, "x");
    sample.y = requiredNumber(in, "y");
    sample.kind.reset();
    if (const json* kind = optionalValue(in, "kind")) {
        if (!kind->is_string()) wrongType("kind", "a string", *kind);
        sample.kind = kind->get<std::string>();
    }
}

void to_json(json& out, const InputEvent& event) {
    out = json{{"kind", event.kind}, {"type", event.type}, {"t", event.t}, {"x", event.x}, {"y", event.y}};
    if (event.button) out["button"] = *event.button;
}

void from_json(const json& in, InputEvent& event) {
    event.kind = requiredString(in, "kind");
    event.type = requiredString(in, "type");
    event.t = requiredNumber(in, "t");
    event.x = requiredNumber(in, "x");
    event.y = requiredNumber(in, "y");
    event.button.reset();
    if (const json* button = optionalValue(in, "button")) event.button = integerValue("button", *button);
}

void to_json(json& out, const EventsDocument& document) {
    out = json{{"durationMs", document.durationMs}, {"cursor", document.cursor}, {"events", document.events}};
}

void from_json(const json& in, EventsDocument& document) {
    document.durationMs = requiredNumber(in, "durationMs");
    document.cursor = requiredArray(in, "cursor").get<std::vector<CursorSample>>();
    document.events = requiredArray(in, "events").get<std::vector<InputEvent>>();
}

std::optional<std::string> encodeEventsDocument(const EventsDocument& document) {
    if (!allFinite(document)) return std::nullopt;
    try {
        // dump() writes doubles in their shortest form that reads back to the
        // same value.
        return json(document).dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<EventsDocument> decodeEventsDocument(std::string_view text) {
    try {
        return json::parse(text).get<EventsDocument>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

bool writeEventsFile(const std::string& path, const EventsDocument& document) {
    std::optional<std::string> bytes = encodeEventsDocument(document);
    return bytes && writeFileAtomically(path, *bytes);
}

}  // namespace kavlin
