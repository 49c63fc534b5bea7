#include "recorder/configuration.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "recorder/message_excerpt.h"

namespace kavlin {

namespace {

using json = nlohmann::json;

struct DecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

const json& required(const json& object, const std::string& key) {
    auto found = object.find(key);
    if (found == object.end()) throw DecodingError("key " + quoted(key) + " is missing");
    if (found->is_null()) throw DecodingError("key " + quoted(key) + " is null");
    return *found;
}

const json* optional(const json& object, const std::string& key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// An integral JSON number within [low, high]. Whole-valued floats such as
// 30.0 are accepted: the value is what counts, not how it was spelled.
template <typename Int>
Int integer(const json& value, const std::string& what) {
    constexpr auto low = std::numeric_limits<Int>::min();
    constexpr auto high = std::numeric_limits<Int>::max();
    std::string range = " must be an integer from " + std::to_string(low) + " to " + std::to_string(high);
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(high)) throw DecodingError(what + range);
        return static_cast<Int>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<int64_t>();
        if (v < static_cast<int64_t>(low) || (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(high)))
            throw DecodingError(what + range);
        return static_cast<Int>(v);
    }
    if (value.is_number_float()) {
        double v = value.get<double>();
        // 2^63 and 2^64 are exact doubles; compare against them, not against
        // max(), which rounds up when converted.
        double limit = std::ldexp(1.0, std::numeric_limits<Int>::digits);
        if (!std::isfinite(v) || std::trunc(v) != v || v < static_cast<double>(low) || v >= limit)
            throw DecodingError(what + range);
        return static_cast<Int>(v);
    }
    throw DecodingError(what + range);
}

double number(const json& value, const std::string& what) {
    if (!value.is_number()) throw DecodingError(what + " must be a number");
    return value.get<double>();
}

std::string text(const json& value, const std::string& what) {
    if (!value.is_string()) throw DecodingError(what + " must be a string");
    return value.get<std::string>();
}

bool boolean(const json& value, const std::string& what) {
    if (!value.is_boolean()) throw DecodingError(what + " must be true or false");
    return value.get<bool>();
}

RectConfiguration rect(const json& value, const std::string& what) {
    if (!value.is_object()) throw DecodingError(what + " must be an object");
    auto field = [&](const char* key) { return number(required(value, key), what + "." + key); };
    return RectConfiguration{field("x"), field("y"), field("width"), field("height")};
}

// A rectangle that covers something: the crop and the display bounds are
// divided by their size, and a crop of no size would leave nothing to record.
RectConfiguration area(const json& value, const std::string& what) {
    RectConfiguration r = rect(value, what);
    for (auto [length, key] : {std::pair{r.width, ".width"}, std::pair{r.height, ".height"}})
        if (!(std::isfinite(length) && length > 0)) throw DecodingError(what + key + " must be above 0");
    return r;
}

template <typename T, typename Decode>
std::optional<T> optionalField(const json& object, const std::string& key, Decode decode) {
    const json* value = optional(object, key);
    if (!value) return std::nullopt;
    return decode(*value, quoted(key));
}

RecorderConfiguration decode(const json& root) {
    if (!root.is_object()) throw DecodingError("the configuration must be a JSON object");
    RecorderConfiguration c;
    auto req = [&](const char* key) -> const json& { return required(root, key); };
    auto name = [](const char* key) { return quoted(key); };

    c.outputFile = text(req("outputFile"), name("outputFile"));
    c.eventsFile = text(req("eventsFile"), name("eventsFile"));
    c.displayId = optionalField<uint32_t>(root, "displayId", integer<uint32_t>);
    c.displayBounds = optionalField<RectConfiguration>(root, "displayBounds", area);
    c.cropRect = optionalField<RectConfiguration>(root, "cropRect", area);
    c.windowId = optionalField<uint32_t>(root, "windowId", integer<uint32_t>);
    c.scaleFactor = number(req("scaleFactor"), name("scaleFactor"));

    const json& excluded = req("excludedWindowIds");
    if (!excluded.is_array()) throw DecodingError(name("excludedWindowIds") + " must be an array");
    for (size_t i = 0; i < excluded.size(); ++i)
        c.excludedWindowIds.push_back(
            integer<uint32_t>(excluded[i], name("excludedWindowIds") + "[" + std::to_string(i) + "]"));

    c.captureInput = boolean(req("captureInput"), name("captureInput"));
    c.microphoneDeviceId = optionalField<std::string>(root, "microphoneDeviceId", text);
    c.microphone = boolean(req("microphone"), name("microphone"));
    c.frameRate = integer<int64_t>(req("frameRate"), name("frameRate"));
    c.cameraFile = optionalField<std::string>(root, "cameraFile", text);
    c.cameraDeviceId = optionalField<std::string>(root, "cameraDeviceId", text);
    c.systemAudioFile = optionalField<std::string>(root, "systemAudioFile", text);
    return c;
}

}  // namespace

ConfigurationResult decodeConfiguration(std::string_view input) {
    // The reader takes a NUL byte for the end of its input, so whatever
    // followed one would pass unseen.
    if (size_t nul = input.find('\0'); nul != std::string_view::npos)
        return {std::nullopt, "the input is not valid JSON: a NUL byte at offset " + std::to_string(nul)};
    json root;
    try {
        root = json::parse(input.begin(), input.end());
    } catch (const json::exception& e) {
        std::string reason = e.what();
        // nlohmann prefixes "[json.exception.parse_error.101] "; the rest reads
        // well, though it ends by quoting the input it choked on, at any length.
        auto bracket = reason.find("] ");
        return {std::nullopt, "the input is not valid JSON: " +
                                  excerpt(bracket == std::string::npos ? reason : reason.substr(bracket + 2))};
    }
    try {
        return {decode(root), {}};
    } catch (const DecodingError& e) {
        return {std::nullopt, e.what()};
    } catch (const json::exception& e) {
        return {std::nullopt, e.what()};
    }
}

}  // namespace kavlin
