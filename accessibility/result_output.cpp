/*
 * Serialises a result and writes it; dump escapes line breaks inside strings, so the only raw line
 * feed is the last byte.
 */
#include "accessibility/result_output.h"

#include <unistd.h>

#include "common/process_output.h"

namespace kavlin {

std::string resultLine(const nlohmann::json& result) {
    return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void writeResult(const nlohmann::json& result) { writeAll(STDOUT_FILENO, resultLine(result)); }

}  // namespace kavlin
