/*
 * Turns the JSON text of an events document into an EventsDocument. The text is parsed once, then
 * each element of the "cursor" and "events" arrays goes through its own converter and is appended
 * in file order. A JsonReadError raised at any depth ends in the single catch, so one bad element
 * discards the whole document rather than being left out.
 */
#include "tests/support/events_document_reading.h"

#include "recorder/json_reader.h"

namespace kavlin {

namespace {

using json = nlohmann::json;

double requiredNumber(const json& object, const char* key) { return numberValue(requiredValue(object, key), key); }

std::string requiredString(const json& object, const char* key) { return stringValue(requiredValue(object, key), key); }

CursorSample cursorSample(const json& value) {
    requireObject(value, "a cursor sample");
    CursorSample sample{requiredNumber(value, "t"), requiredNumber(value, "x"), requiredNumber(value, "y"),
                        std::nullopt};
    // A sample without "kind" keeps the nullopt set above, while one that is present must still be
    // a string.
    if (const json* kind = optionalValue(value, "kind")) sample.kind = stringValue(*kind, "kind");
    return sample;
}

InputEvent inputEvent(const json& value) {
    requireObject(value, "an event");
    InputEvent event{requiredString(value, "kind"), requiredString(value, "type"), requiredNumber(value, "t"),
                     requiredNumber(value, "x"),    requiredNumber(value, "y"),    std::nullopt};
    if (const json* button = optionalValue(value, "button")) event.button = integerValue<int64_t>(*button, "button");
    return event;
}

}  // namespace

std::optional<EventsDocument> decodeEventsDocument(std::string_view text) {
    try {
        const json root = parseJson(text);
        requireObject(root, "the events document");
        EventsDocument document;
        document.durationMs = requiredNumber(root, "durationMs");
        // Each name serves twice, as the key to look up and as the label passed to arrayValue.
        const std::string cursor = "cursor", events = "events";
        for (const json& sample : arrayValue(requiredValue(root, cursor), cursor))
            document.cursor.push_back(cursorSample(sample));
        for (const json& event : arrayValue(requiredValue(root, events), events))
            document.events.push_back(inputEvent(event));
        return document;
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

}  // namespace kavlin
