#include "accessibility/result_output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kavlin {

void writeResult(const nlohmann::json& result) {
    std::string line;
    try {
        line = result.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // text that is not UTF-8
    }
    line += '\n';
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace kavlin
