// Which application runs behind a process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavlin {

// The application behind a process, one definition for every program: its
// display name (the accessibility application name when it has one, else the
// executable's name) and its application id (the desktop or GTK application
// id, else the executable's name).
struct RunningApplication {
    int32_t processID = 0;
    std::string name;
    std::string applicationID;
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // Nothing when no process has that id.
    virtual std::optional<RunningApplication> application(int32_t processID) = 0;
};

}  // namespace kavlin
