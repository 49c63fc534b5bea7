// The application behind a process id on an X11 desktop: its executable's
// name, and the id it is known by (GTK application id or desktop id).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/desktop/running_applications.h"
#include "contracts/desktop/window_server.h"
#include "platform/x11/x11_window_list.h"

namespace kavlin {

namespace x11 {
class Connection;

// The executable's name of a running process; nothing when there is no such
// process.
std::optional<std::string> executableName(int32_t processID);
// Names each window's application after its executable, as on X11; the
// windows of one process share it, so each process is read once.
void nameOwnersByExecutable(std::vector<WindowInfo>& windows);
// The application of a process; `windows` are the display's client windows,
// whose properties may name it.
std::optional<RunningApplication> runningApplication(const std::vector<ClientWindow>& windows, int32_t processID);
}  // namespace x11

class X11RunningApplications final : public RunningApplications {
public:
    X11RunningApplications();
    ~X11RunningApplications() override;

    std::optional<RunningApplication> application(int32_t processID) override;

private:
    std::unique_ptr<x11::Connection> connection_;
};

}  // namespace kavlin
