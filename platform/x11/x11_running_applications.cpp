/*
 * Identifies a process from two sources: its entries under /proc and the properties of the
 * display's client windows. The executable name comes first, since without it there is no
 * application; the id is then taken from the best source that has one. The class at the end
 * supplies the window list from its own connection, and still answers from /proc when no display
 * could be opened.
 */
#include "platform/x11/x11_running_applications.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/x11/x11_connection.h"

namespace kavlin {

namespace x11 {

namespace {

constexpr size_t kCommLength = 15;  // the kernel keeps this much of the name

std::string procPath(int32_t processID, const char* entry) {
    return "/proc/" + std::to_string(processID) + "/" + entry;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The desktop id that GLib puts into the environment of a program it
// launches from a desktop file.
std::optional<std::string> launchedDesktopID(int32_t processID) {
    auto environment = readFile(procPath(processID, "environ"));
    if (!environment) return std::nullopt;
    const std::string key = "GIO_LAUNCHED_DESKTOP_FILE=";
    size_t start = 0;
    // Entries are separated by NUL bytes, and the key is compared only at the start of one, so the
    // same text inside another variable's value does not match. For "A=1\0B=2\0" start goes 0, 4,
    // 8.
    while (start < environment->size()) {
        size_t end = environment->find('\0', start);
        if (end == std::string::npos) end = environment->size();
        if (environment->compare(start, key.size(), key) == 0) {
            std::string id = baseName(environment->substr(start + key.size(), end - start - key.size()));
            const std::string suffix = ".desktop";
            // A path ending in org.example.Editor.desktop gives org.example.Editor. A name that is
            // nothing but the suffix is kept, so the id is not cut to nothing.
            if (id.size() > suffix.size() && id.ends_with(suffix)) id.resize(id.size() - suffix.size());
            if (!id.empty()) return id;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> gtkApplicationID(const std::vector<ClientWindow>& windows, int32_t processID) {
    for (const ClientWindow& window : windows)
        if (window.processID == processID && !window.gtkApplicationID.empty()) return window.gtkApplicationID;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> executableName(int32_t processID) {
    if (processID <= 0) return std::nullopt;
    auto comm = readFile(procPath(processID, "comm"));
    if (!comm) return std::nullopt;
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    // A name of full length may have been cut: the executable's file name
    // is whole, when we may read it.
    if (comm->size() == kCommLength) {
        char target[PATH_MAX];
        // readlink writes no terminating NUL, so the string is built from the returned length.
        ssize_t length = readlink(procPath(processID, "exe").c_str(), target, sizeof target);
        if (length > 0) {
            std::string exe = baseName(std::string(target, static_cast<size_t>(length)));
            // The file name counts only if it continues the short one: "gnome-terminal-" becomes
            // "gnome-terminal-server", while a script keeps its own name instead of its
            // interpreter's.
            if (exe.starts_with(*comm)) return exe;
        }
    }
    return comm;
}

void nameOwnersByExecutable(std::vector<WindowInfo>& windows) {
    std::map<int32_t, std::string> ownerNames;
    for (WindowInfo& window : windows) {
        auto owner = ownerNames.find(window.ownerPID);
        if (owner == ownerNames.end())
            owner = ownerNames.emplace(window.ownerPID, executableName(window.ownerPID).value_or("")).first;
        window.ownerName = owner->second;
    }
}

std::optional<RunningApplication> runningApplication(const std::vector<ClientWindow>& windows, int32_t processID) {
    auto name = executableName(processID);
    if (!name) return std::nullopt;
    RunningApplication application;
    application.processID = processID;
    application.name = *name;
    // The id set on a window wins over the one from the environment; the executable name is the
    // last resort, so the id is filled in even for a program started from a shell.
    if (auto id = gtkApplicationID(windows, processID))
        application.applicationID = *id;
    else
        application.applicationID = launchedDesktopID(processID).value_or(*name);
    return application;
}

}  // namespace x11

X11RunningApplications::X11RunningApplications() : connection_(x11::Connection::open()) {}

// Defined here, where Connection is a complete type, as the unique_ptr needs to delete it.
X11RunningApplications::~X11RunningApplications() = default;

std::optional<RunningApplication> X11RunningApplications::application(int32_t processID) {
    if (!connection_) return x11::runningApplication({}, processID);
    // Held until the return, because listing the client windows uses the shared connection.
    std::lock_guard lock(connection_->mutex());
    return x11::runningApplication(x11::clientWindows(*connection_), processID);
}

}  // namespace kavlin
