/*
 * Turns the configuration text into a RecorderConfiguration, or into an error text. The parsed
 * root goes to decode, which reads the keys one after another through the typed readers of
 * json_reader.h and passes each reader the quoted key, so that an error can say which value was
 * wrong. A JsonReadError thrown anywhere on this path ends decoding at once, and
 * decodeConfiguration turns it into the result's error.
 */
#include "recorder/configuration.h"

#include <cmath>
#include <utility>

#include "recorder/json_reader.h"

namespace kavlin {

namespace {

using json = nlohmann::json;

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

Rect rect(const json& value, const std::string& what) {
    requireObject(value, what);
    // The braces below evaluate x, y, width and height in that order, so with several bad fields
    // the first in this order is the one reported.
    auto field = [&](const char* key) { return numberValue(requiredValue(value, key), what + "." + key); };
    return Rect{field("x"), field("y"), field("width"), field("height")};
}

// A rectangle that covers something: the crop and the display bounds are
// divided by their size, and a crop of no size would leave nothing to record.
Rect area(const json& value, const std::string& what) {
    Rect r = rect(value, what);
    // Width is tested before height. A cropRect of width 0 gives: "cropRect".width must be above
    // 0. The finite test is there for infinity, which would pass the comparison alone.
    for (auto [length, key] : {std::pair{r.width, ".width"}, std::pair{r.height, ".height"}})
        if (!(std::isfinite(length) && length > 0)) throw JsonReadError(what + key + " must be above 0");
    return r;
}

template <typename T, typename Decode>
std::optional<T> optionalField(const json& object, const std::string& key, Decode decode) {
    const json* value = optionalValue(object, key);
    // An absent value stays distinct from a present but wrong one, which still reaches the
    // decoder.
    if (!value) return std::nullopt;
    return decode(*value, quoted(key));
}

RecorderConfiguration decode(const json& root) {
    if (!root.is_object()) throw JsonReadError("the configuration must be a JSON object");
    RecorderConfiguration c;
    auto req = [&](const char* key) -> const json& { return requiredValue(root, key); };
    auto name = [](const char* key) { return quoted(key); };

    c.outputFile = stringValue(req("outputFile"), name("outputFile"));
    c.eventsFile = stringValue(req("eventsFile"), name("eventsFile"));
    c.displayId = optionalField<uint32_t>(root, "displayId", integerValue<uint32_t>);
    c.displayBounds = optionalField<Rect>(root, "displayBounds", area);
    c.cropRect = optionalField<Rect>(root, "cropRect", area);
    c.windowId = optionalField<uint32_t>(root, "windowId", integerValue<uint32_t>);
    c.scaleFactor = numberValue(req("scaleFactor"), name("scaleFactor"));

    const std::string excludedName = name("excludedWindowIds");
    const json& excluded = arrayValue(req("excludedWindowIds"), excludedName);
    // The index goes into the name, so a bad third entry is reported as "excludedWindowIds"[2].
    for (size_t i = 0; i < excluded.size(); ++i)
        c.excludedWindowIds.push_back(
            integerValue<uint32_t>(excluded[i], excludedName + "[" + std::to_string(i) + "]"));

    c.captureInput = booleanValue(req("captureInput"), name("captureInput"));
    c.microphoneDeviceId = optionalField<std::string>(root, "microphoneDeviceId", stringValue);
    c.microphone = booleanValue(req("microphone"), name("microphone"));
    c.frameRate = integerValue<int64_t>(req("frameRate"), name("frameRate"));
    c.cameraFile = optionalField<std::string>(root, "cameraFile", stringValue);
    c.cameraDeviceId = optionalField<std::string>(root, "cameraDeviceId", stringValue);
    c.systemAudioFile = optionalField<std::string>(root, "systemAudioFile", stringValue);
    return c;
}

}  // namespace

ConfigurationResult decodeConfiguration(std::string_view input) {
    try {
        return {decode(parseJson(input)), {}};
    } catch (const JsonReadError& e) {
        // The half-filled configuration was local to decode and is gone, so a caller gets either
        // all fields or none.
        return {std::nullopt, e.what()};
    }
}

}  // namespace kavlin
