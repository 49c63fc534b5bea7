/*
 * Turns the recorded samples and events into one JSON text and hands it to the atomic file writer.
 * The to_json overloads are found by the JSON library through the types' namespace, so converting
 * the document converts both lists element by element. Numbers are checked before that conversion.
 */
#include "recorder/input/events_document.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "recorder/input/atomic_file.h"

namespace kavlin {

using nlohmann::json;

namespace {

// Needed because dump() would write NaN or infinity as null without reporting an error.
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

void to_json(json& out, const InputEvent& event) {
    out = json{{"kind", event.kind}, {"type", event.type}, {"t", event.t}, {"x", event.x}, {"y", event.y}};
    if (event.button) out["button"] = *event.button;
}

void to_json(json& out, const EventsDocument& document) {
    out = json{{"durationMs", document.durationMs}, {"cursor", document.cursor}, {"events", document.events}};
}

std::optional<std::string> encodeEventsDocument(const EventsDocument& document) {
    if (!allFinite(document)) return std::nullopt;
    try {
        // dump() writes doubles in their shortest form that reads back to the
        // same value.
        return json(document).dump();
    } catch (const json::exception&) {
        // dump() throws on text that is not valid UTF-8; the caller gets nothing instead of the
        // exception.
        return std::nullopt;
    }
}

std::optional<std::string> writeEventsFile(const std::string& path, const EventsDocument& document) {
    // Encoded in full first, so a refused document never touches the disk.
    std::optional<std::string> bytes = encodeEventsDocument(document);
    if (!bytes) return "a time or position is not a finite number";
    return writeFileAtomically(path, *bytes);
}

}  // namespace kavlin
