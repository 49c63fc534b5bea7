#include "platform/atspi/desktop_processes.h"

#include <fstream>
#include <sstream>
#include <string>

namespace kavlin {

namespace {

// The parent's process id from /proc, 0 when it cannot be read. The name in
// the second field may hold spaces and parentheses: the fields after it
// follow its last ")".
int32_t parentOf(int32_t processID) {
    std::ifstream file("/proc/" + std::to_string(processID) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return 0;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    int32_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// The file name of the program the process was started as.
std::string programOf(int32_t processID) {
    std::ifstream file("/proc/" + std::to_string(processID) + "/cmdline");
    std::string first;
    std::getline(file, first, '\0');
    return first.substr(first.rfind('/') + 1);
}

}  // namespace

bool isDesktopProcess(int32_t processID, int32_t shellProcess) {
    if (shellProcess == 0 || processID <= 0) return false;
    if (processID == shellProcess) return true;
    return parentOf(processID) == shellProcess && programOf(processID) == "mutter-x11-frames";
}

}  // namespace kavlin
