/*
 * Turns text into a JSON tree and checks it one value at a time. A caller parses first, confirms
 * with requireObject that it holds an object, looks keys up with requiredValue or optionalValue,
 * and passes the result to the reader for the wanted type. The lookups and arrayValue return
 * references or pointers into the caller's tree, so that tree must outlive them. No state is kept
 * between calls.
 */
#include "recorder/json_reader.h"

#include <cmath>
#include <limits>

#include "recorder/message_excerpt.h"

namespace kavlin {

using json = nlohmann::json;

namespace {

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

}  // namespace

json parseJson(std::string_view input) {
    if (size_t nul = input.find('\0'); nul != std::string_view::npos)
        throw JsonReadError("the input is not valid JSON: a NUL byte at offset " + std::to_string(nul));
    // The base exception type is caught because a number too large for a double, such as 1e400,
    // raises out_of_range rather than parse_error.
    try {
        return json::parse(input.begin(), input.end());
    } catch (const json::exception& e) {
        std::string reason = e.what();
        // nlohmann prefixes "[json.exception.parse_error.101] "; the rest reads
        // well, though it ends by quoting the input it choked on, at any length.
        auto bracket = reason.find("] ");
        throw JsonReadError("the input is not valid JSON: " +
                            excerpt(bracket == std::string::npos ? reason : reason.substr(bracket + 2)));
    }
}

// find gives end() on a value that is not an object, so without an earlier requireObject such a
// value is reported as a missing key.
const json& requiredValue(const json& object, const std::string& key) {
    auto found = object.find(key);
    if (found == object.end()) throw JsonReadError("key " + quoted(key) + " is missing");
    if (found->is_null()) throw JsonReadError("key " + quoted(key) + " is null");
    return *found;
}

const json* optionalValue(const json& object, const std::string& key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

void requireObject(const json& value, const std::string& what) {
    if (!value.is_object()) throw JsonReadError(what + " must be an object");
}

const json& arrayValue(const json& value, const std::string& what) {
    if (!value.is_array()) throw JsonReadError(what + " must be an array");
    return value;
}

// Integers are accepted too; beyond 2^53 the conversion to double may round them.
double numberValue(const json& value, const std::string& what) {
    if (!value.is_number()) throw JsonReadError(what + " must be a number");
    return value.get<double>();
}

std::string stringValue(const json& value, const std::string& what) {
    if (!value.is_string()) throw JsonReadError(what + " must be a string");
    return value.get<std::string>();
}

bool booleanValue(const json& value, const std::string& what) {
    if (!value.is_boolean()) throw JsonReadError(what + " must be true or false");
    return value.get<bool>();
}

template <typename Int>
Int integerValue(const json& value, const std::string& what) {
    constexpr auto low = std::numeric_limits<Int>::min();
    constexpr auto high = std::numeric_limits<Int>::max();
    // A 64-bit range is no help to a person: only the narrower ones are named.
    std::string range = " must be a whole number";
    if constexpr (std::numeric_limits<Int>::digits < 63)
        range += " from " + std::to_string(low) + " to " + std::to_string(high);
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // as well. This test must come first, or a value above 2^63 - 1 would be read as a negative
    // int64_t.
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(high)) throw JsonReadError(what + range);
        return static_cast<Int>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<int64_t>();
        // The v > 0 guard keeps a negative number from becoming a huge unsigned one and failing
        // the upper check.
        if (v < static_cast<int64_t>(low) || (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(high)))
            throw JsonReadError(what + range);
        return static_cast<Int>(v);
    }
    if (value.is_number_float()) {
        double v = value.get<double>();
        // 2^63 and 2^64 are exact doubles; compare against them, not against
        // max(), which rounds up when converted.
        double limit = std::ldexp(1.0, std::numeric_limits<Int>::digits);
        // The range is checked before the cast, since converting an out-of-range double is
        // undefined. For uint32_t the limit is 2^32: 4294967295.0 passes, 4294967296.0 fails, and
        // 30.5 fails the trunc test.
        if (!std::isfinite(v) || std::trunc(v) != v || v < static_cast<double>(low) || v >= limit)
            throw JsonReadError(what + range);
        return static_cast<Int>(v);
    }
    // Strings, booleans, arrays and objects end here, with the same message as a number out of
    // range.
    throw JsonReadError(what + range);
}

// The template body is visible only here, so another Int needs its own line here and an extern one
// in the header.
template uint32_t integerValue<uint32_t>(const json&, const std::string&);
template int64_t integerValue<int64_t>(const json&, const std::string&);

}  // namespace kavlin
