#include "accessibility/result_output.h"

#include <unistd.h>

#include <string>

#include "common/process_output.h"

namespace kavlin {

void writeResult(const nlohmann::json& result) {
    std::string line;
    try {
        line = result.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // text that is not UTF-8
    }
    writeAll(STDOUT_FILENO, line + "\n");
}

}  // namespace kavlin
