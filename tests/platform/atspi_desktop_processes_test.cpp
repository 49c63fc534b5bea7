/*
 * Checks which processes isDesktopProcess counts as the desktop's, using real ones. This test
 * process plays the shell and starts two sleeping children, one under the helper's name and one
 * under its own, so that the cases can vary name and parent separately.
 */
#include "platform/atspi/desktop_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kavlin {
namespace {

// A child of this process that sleeps under the program name it is started as.
class Child {
public:
    explicit Child(const std::string& program) {
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
        // A failed spawn leaves 0, which the test's pid checks catch and the destructor skips;
        // kill with pid 0 would signal this whole process group.
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Reaps the child, which would otherwise stay a zombie until this process ends.
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

TEST(DesktopProcesses, TheShellAndTheTitleBarHelperItStartedAreTheDesktops) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("kavlin-desktop-processes." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The same binary as the application's, so the two children differ only in the name they are
    // started by.
    std::filesystem::create_symlink("/bin/sleep", folder / "mutter-x11-frames");
    Child frames((folder / "mutter-x11-frames").string());
    Child application("/bin/sleep");
    std::filesystem::remove_all(folder);
    ASSERT_GT(frames.pid(), 0);
    ASSERT_GT(application.pid(), 0);
    const int32_t shell = getpid();

    // Name and parent must both match: the helper is refused when the shell given is its sibling,
    // and with 0 as the shell even this process is.
    struct Case {
        const char* what;
        int32_t process;
        int32_t shellProcess;
        bool desktop;
    } cases[] = {
        {"the shell itself", shell, shell, true},
        {"the title bar helper the shell started", frames.pid(), shell, true},
        {"an application the shell started", application.pid(), shell, false},
        {"the title bar helper of another shell", frames.pid(), application.pid(), false},
        {"anything on X11, where there is no shell", shell, 0, false},
        {"a process that does not exist", 0, shell, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDesktopProcess(c.process, c.shellProcess), c.desktop) << c.what;
    }
}

}  // namespace
}  // namespace kavlin
