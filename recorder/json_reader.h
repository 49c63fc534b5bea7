// Reading JSON strictly, for the configuration and the events document: the
// whole input is one JSON value, and every value read has the JSON type asked
// for; the library's own conversions (a string to a number, say) never
// apply. Each failure throws JsonReadError with a message that names the
// value.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavlin {

struct JsonReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The one JSON value that is the whole input. A NUL byte is refused: the
// parser would take it for the end and pass over whatever follows.
nlohmann::json parseJson(std::string_view input);

// A key's value; a missing key and an explicit null are both errors.
const nlohmann::json& requiredValue(const nlohmann::json& object, const std::string& key);
// A key's value, or null when the key is missing or its value is null.
const nlohmann::json* optionalValue(const nlohmann::json& object, const std::string& key);

// `what` names the value in the message, as the host wrote it ("\"frameRate\"").
void requireObject(const nlohmann::json& value, const std::string& what);
const nlohmann::json& arrayValue(const nlohmann::json& value, const std::string& what);
double numberValue(const nlohmann::json& value, const std::string& what);
std::string stringValue(const nlohmann::json& value, const std::string& what);
bool booleanValue(const nlohmann::json& value, const std::string& what);
// An integral JSON number within the range of Int. Whole-valued numbers such
// as 30.0 count: the value is what matters, not how it was spelled.
template <typename Int>
Int integerValue(const nlohmann::json& value, const std::string& what);

extern template uint32_t integerValue<uint32_t>(const nlohmann::json&, const std::string&);
extern template int64_t integerValue<int64_t>(const nlohmann::json&, const std::string&);

}  // namespace kavlin
