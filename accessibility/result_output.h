// Writing the one answer of a run.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kavlin {

// `result` as compact JSON and a line feed. A text that is not UTF-8 (an
// application name read from /proc, say) has each bad byte replaced by
// U+FFFD, so that there is always an answer.
std::string resultLine(const nlohmann::json& result);

// Writes resultLine(result) to standard output in one write.
void writeResult(const nlohmann::json& result);

}  // namespace kavlin
