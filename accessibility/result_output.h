// Writing the one answer of a run.
#pragma once

#include <nlohmann/json.hpp>

namespace kavlin {

// Writes `result` as compact JSON and a line feed to standard output in one
// write; writes nothing when it cannot be written as UTF-8 JSON.
void writeResult(const nlohmann::json& result);

}  // namespace kavlin
