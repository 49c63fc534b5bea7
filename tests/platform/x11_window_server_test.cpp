// The window list, window bounds and running applications against a real X
// server, with windows of the test's own X client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/x11/x11_running_applications.h"
#include "platform/x11/x11_window_server.h"
#include "tests/support/x11_test_client.h"

namespace kavlin {
namespace {

using test::X11TestClient;

// Returns a pointer into the caller's vector, so it is good only while that vector lives and is
// not reassigned. Null means the window is not listed. Where a test passes a temporary list, it
// may only compare the result with null inside the same expression.
const WindowInfo* find(const std::vector<WindowInfo>& windows, ::Window id) {
    auto it = std::find_if(windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.number == id; });
    return it == windows.end() ? nullptr : &*it;
}

// Counts from the front, so 0 is the frontmost window. A window that is not listed gives -1, which
// sorts before every real position, so a less-than check alone does not show that the left-hand
// window is listed.
long indexOf(const std::vector<WindowInfo>& windows, ::Window id) {
    auto it = std::find_if(windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.number == id; });
    return it == windows.end() ? -1 : it - windows.begin();
}

// A child process without windows, ended when the test ends.
struct ChildProcess {
    pid_t pid;
    // Returns once the process runs `name`.
    ChildProcess(std::vector<const char*> argv, const std::string& name) {
        // execvp needs the argument array to end in a null pointer. It is appended before the
        // fork, which leaves the child nothing to do but exec.
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            execvp(argv[0], const_cast<char* const*>(argv.data()));
            // Reached only when execvp fails. _exit ends the child without running the exit
            // handlers or flushing the stdio buffers it copied from the test process.
            _exit(127);
        }
        // Between fork and exec the child still carries the test program's name, so the name is
        // polled until it changes. 200 tries with 10 ms sleeps make about two seconds, after which
        // the constructor returns regardless.
        for (int i = 0; i < 200; ++i) {
            char path[64];
            snprintf(path, sizeof path, "/proc/%d/comm", pid);
            FILE* file = fopen(path, "r");
            char comm[32] = {};
            if (file) {
                if (!fgets(comm, sizeof comm, file)) comm[0] = 0;
                fclose(file);
            }
            // The kernel ends the name with a newline, so "sleep" is compared as "sleep\n". A file
            // that could not be read leaves comm empty, which leads to another try. The kernel
            // keeps only 15 bytes, so `name` must not be longer.
            if (comm == name + "\n") break;
            usleep(10000);
        }
    }
    ~ChildProcess() {
        kill(pid, SIGKILL);
        // Reaps the killed child, which would otherwise stay behind as a zombie.
        waitpid(pid, nullptr, 0);
    }
};

class X11WindowServerTest : public ::testing::Test {
protected:
    X11TestClient client;
    X11WindowServer server;
};

TEST_F(X11WindowServerTest, ListsViewableTopLevelsFrontToBackWithTheirOwnerAndName) {
    ::Window back = client.createWindow(100, 120, 300, 200, 0xff0000, "Back");
    ::Window front = client.createWindow(150, 160, 320, 240, 0x00ff00, "Fr\xc3\xb6nt \xe2\x9c\x93");
    ::Window hidden = client.createWindow(10, 10, 100, 100, 0x0000ff, "Hidden");
    // An unmapped window still exists as a child of the root, so its absence from the list shows
    // that the map state is looked at.
    client.unmap(hidden);
    ::Window popup = client.createWindow(20, 20, 100, 100, 0x0000ff, "Popup", 0, true);
    ::Window latin1 = client.createWindow(600, 50, 80, 90, 0xffffff);
    // Without _NET_WM_NAME the name can only come from WM_NAME, which XStoreName writes as
    // Latin-1. The byte e9 must then come back as the UTF-8 pair c3 a9.
    XDeleteProperty(client.display(), latin1, client.atom("_NET_WM_NAME"));
    XStoreName(client.display(), latin1, "caf\xe9");
    // Older toolkits name a window in COMPOUND_TEXT when Latin-1 cannot hold
    // the name.
    ::Window compound = client.createWindow(700, 50, 80, 90, 0xffffff);
    XDeleteProperty(client.display(), compound, client.atom("_NET_WM_NAME"));
    char greek[] = "\xce\xa9mega";
    char* names[] = {greek};
    XTextProperty compoundName{};
    // The return value is a positive count when some characters could not be converted, so Success
    // shows that the whole name fitted the encoding.
    ASSERT_EQ(Xutf8TextListToTextProperty(client.display(), names, 1, XCompoundTextStyle, &compoundName), Success);
    ASSERT_EQ(compoundName.encoding, client.atom("COMPOUND_TEXT"));
    XSetWMName(client.display(), compound, &compoundName);
    XFree(compoundName.value);
    // Xlib buffers these requests. The sync makes sure the X server has handled them before the
    // window server under test asks for the names.
    XSync(client.display(), False);

    auto windows = server.onScreenWindows();

    ASSERT_NE(find(windows, front), nullptr);
    ASSERT_NE(find(windows, back), nullptr);
    // A new window is placed on top of its siblings, so the order from the front is the reverse of
    // the order of creation.
    EXPECT_LT(indexOf(windows, latin1), indexOf(windows, front));
    EXPECT_LT(indexOf(windows, front), indexOf(windows, back));
    EXPECT_EQ(find(windows, hidden), nullptr);
    EXPECT_EQ(find(windows, popup), nullptr);

    const WindowInfo& info = *find(windows, front);
    EXPECT_EQ(info.ownerPID, getpid());
    // The name has 22 bytes; cut to 15 it would read "x11_window_serv".
    EXPECT_EQ(info.ownerName, "x11_window_server_test");  // longer than the kernel's 15 bytes
    EXPECT_EQ(info.name, "Fr\xc3\xb6nt \xe2\x9c\x93");
    EXPECT_EQ(info.bounds, (Rect{150, 160, 320, 240}));
    EXPECT_EQ(info.layer, 0);
    EXPECT_TRUE(info.onScreen);
    EXPECT_EQ(find(windows, latin1)->name, "caf\xc3\xa9");
    ASSERT_NE(find(windows, compound), nullptr);
    EXPECT_EQ(find(windows, compound)->name, "\xce\xa9mega");

    client.raise(back);
    // The list is a snapshot, so the new stacking order shows only in a fresh one.
    windows = server.onScreenWindows();
    EXPECT_LT(indexOf(windows, back), indexOf(windows, front));
}

TEST_F(X11WindowServerTest, LayersFollowTheWindowType) {
    struct Case {
        const char* type;
        const char* state;
        int layer;
    } cases[] = {
        {"_NET_WM_WINDOW_TYPE_NORMAL", nullptr, 0},   {"_NET_WM_WINDOW_TYPE_DIALOG", nullptr, 0},
        {"_NET_WM_WINDOW_TYPE_DESKTOP", nullptr, -1}, {"_NET_WM_WINDOW_TYPE_DOCK", nullptr, 20},
        {"_NET_WM_WINDOW_TYPE_UTILITY", nullptr, 3},  {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE_ABOVE", 3},
    };
    for (const Case& c : cases) {
        ::Window window = client.createWindow(0, 0, 100, 100, 0x808080);
        client.setAtoms(window, "_NET_WM_WINDOW_TYPE", {c.type});
        // The last case has the normal type, which alone gives layer 0, and reaches 3 only through
        // its state.
        if (c.state) client.setAtoms(window, "_NET_WM_STATE", {c.state});
        auto windows = server.onScreenWindows();
        ASSERT_NE(find(windows, window), nullptr) << c.type;
        EXPECT_EQ(find(windows, window)->layer, c.layer) << c.type << " " << (c.state ? c.state : "");
        client.destroy(window);
    }
}

// What a reparenting window manager leaves: frames as the root's children,
// clients inside them carrying WM_STATE, and, from most managers, the
// clients' stacking list on the root.
TEST_F(X11WindowServerTest, ReportsTheClientsInsideWindowManagerFrames) {
    for (bool stackingList : {true, false}) {
        SCOPED_TRACE(stackingList ? "with _NET_CLIENT_LIST_STACKING" : "frames only");
        ::Window lowerFrame = client.createWindow(40, 50, 220, 180, 0x202020, "frame");
        ::Window lowerClient = client.createWindow(4, 24, 212, 152, 0xff0000, "Lower", lowerFrame);
        // One level deeper: frames are searched together, a level at a time.
        ::Window upperFrame = client.createWindow(300, 70, 220, 180, 0x202020, "frame");
        ::Window upperBorder = client.createWindow(0, 0, 220, 180, 0x202020, "border", upperFrame);
        ::Window upperClient = client.createWindow(4, 24, 212, 152, 0x00ff00, "Upper", upperBorder);
        client.markManaged(lowerClient);
        client.markManaged(upperClient);
        // _NET_CLIENT_LIST_STACKING runs from bottom to top, so the lower client comes first here
        // although the result is expected front to back.
        if (stackingList) client.setClientStacking({lowerClient, upperClient});

        auto windows = server.onScreenWindows();

        EXPECT_EQ(find(windows, lowerFrame), nullptr);
        EXPECT_EQ(find(windows, upperFrame), nullptr);
        ASSERT_NE(find(windows, upperClient), nullptr);
        ASSERT_NE(find(windows, lowerClient), nullptr);
        EXPECT_LT(indexOf(windows, upperClient), indexOf(windows, lowerClient));
        // Bounds are in root coordinates, summed over the nested parents: 300 + 0 + 4 = 304 and 70
        // + 0 + 24 = 94. The size is the client's own, not the frame's 220x180.
        EXPECT_EQ(find(windows, upperClient)->bounds, (Rect{304, 94, 212, 152}));
        EXPECT_EQ(find(windows, upperClient)->name, "Upper");
        EXPECT_EQ(find(windows, upperBorder), nullptr);
        EXPECT_TRUE(server.isOnScreen(static_cast<uint32_t>(upperClient)));
        EXPECT_FALSE(server.isOnScreen(static_cast<uint32_t>(upperFrame)));

        // The list has to go before the second round, which tests the search without it, and
        // before the windows it names are destroyed. Destroying a frame also destroys the windows
        // inside it.
        client.clearClientStacking();
        client.destroy(lowerFrame);
        client.destroy(upperFrame);
    }
}

// The hit test's view: pop-ups (override-redirect) among the windows in the
// X server's stacking order, frames replaced by their clients even when the
// window manager's list leaves the pop-ups out.
TEST_F(X11WindowServerTest, StackedWindowsHoldThePopUpsInStackingOrder) {
    ::Window frame = client.createWindow(40, 50, 220, 180, 0x202020, "frame");
    ::Window managed = client.createWindow(4, 24, 212, 152, 0xff0000, "Managed", frame);
    client.markManaged(managed);
    // The list names just the managed window, so the places of the plain window and the menu can
    // only come from the X server's own stacking.
    client.setClientStacking({managed});
    ::Window plain = client.createWindow(300, 60, 200, 150, 0x00ff00, "Plain");
    ::Window menu = client.createWindow(60, 80, 120, 100, 0x0000ff, "Menu", 0, true);
    ::Window hiddenMenu = client.createWindow(70, 90, 120, 100, 0x0000ff, "Hidden menu", 0, true);
    client.unmap(hiddenMenu);

    auto windows = server.stackedWindows();

    ASSERT_NE(find(windows, menu), nullptr);
    ASSERT_NE(find(windows, plain), nullptr);
    ASSERT_NE(find(windows, managed), nullptr);
    EXPECT_EQ(find(windows, frame), nullptr);
    EXPECT_EQ(find(windows, hiddenMenu), nullptr);
    EXPECT_LT(indexOf(windows, menu), indexOf(windows, plain));
    EXPECT_LT(indexOf(windows, plain), indexOf(windows, managed));
    EXPECT_EQ(find(windows, menu)->layer, WindowInfo::popUpLayer);
    EXPECT_EQ(find(windows, menu)->bounds, (Rect{60, 80, 120, 100}));
    EXPECT_EQ(find(windows, menu)->ownerPID, getpid());
    EXPECT_EQ(find(windows, plain)->layer, 0);
    // A managed window covers its frame.
    EXPECT_EQ(find(windows, managed)->bounds, (Rect{40, 50, 220, 180}));
    // The ordinary window list still leaves pop-ups out.
    EXPECT_EQ(find(server.onScreenWindows(), menu), nullptr);

    client.raise(frame);
    windows = server.stackedWindows();
    // Raising the frame carries its client along, so the client must take the frame's place in the
    // order, now above the menu.
    EXPECT_LT(indexOf(windows, managed), indexOf(windows, menu));

    client.clearClientStacking();
    for (::Window window : {frame, plain, menu, hiddenMenu}) client.destroy(window);
}

TEST_F(X11WindowServerTest, WindowBoundsFollowTheWindowAndVanishWithIt) {
    ::Window window = client.createWindow(10, 20, 200, 100, 0x123456);
    // X resource IDs use at most 29 bits, so narrowing the Window to 32 bits loses nothing.
    EXPECT_EQ(server.windowBounds(static_cast<uint32_t>(window)), (Rect{10, 20, 200, 100}));

    client.moveResize(window, 500, 400, 120, 80);
    EXPECT_EQ(server.windowBounds(static_cast<uint32_t>(window)), (Rect{500, 400, 120, 80}));

    client.unmap(window);
    // Unmapping leaves the geometry in place, so the bounds are still known for a window that is
    // not on screen.
    EXPECT_EQ(server.windowBounds(static_cast<uint32_t>(window)), (Rect{500, 400, 120, 80}));

    client.destroy(window);
    EXPECT_EQ(server.windowBounds(static_cast<uint32_t>(window)), std::nullopt);
    // 0 is X's None and never names a window.
    EXPECT_EQ(server.windowBounds(0), std::nullopt);
}

// One window's answer agrees with the whole list, which is what it spares.
TEST_F(X11WindowServerTest, TellsWhetherOneWindowIsOnScreen) {
    ::Window shown = client.createWindow(10, 10, 200, 200, 0x101010);
    ::Window hidden = client.createWindow(20, 20, 100, 100, 0x202020);
    client.unmap(hidden);
    ::Window popup = client.createWindow(30, 30, 100, 100, 0x303030, "Popup", 0, true);
    ::Window inside = client.createWindow(5, 5, 50, 50, 0x404040, "Inside", shown);
    ::Window gone = client.createWindow(40, 40, 100, 100, 0x505050);
    client.destroy(gone);

    struct Case {
        const char* what;
        ::Window window;
        bool onScreen;
    } cases[] = {
        {"shown top-level", shown, true}, {"unmapped", hidden, false}, {"override-redirect", popup, false},
        {"child window", inside, false},  {"destroyed", gone, false},  {"no window", 0, false},
    };
    // Taken once, after the last change to the windows, so that one list serves all the cases.
    auto windows = server.onScreenWindows();
    for (const Case& c : cases) {
        EXPECT_EQ(server.isOnScreen(static_cast<uint32_t>(c.window)), c.onScreen) << c.what;
        EXPECT_EQ(find(windows, c.window) != nullptr, c.onScreen) << c.what;
    }
}

TEST_F(X11WindowServerTest, AnswersFromSeveralThreadsAtOnce) {
    ::Window window = client.createWindow(30, 40, 100, 100, 0x00ffff);
    std::vector<std::thread> threads;
    // Failures are counted atomically and checked once after the joins. Four threads with 50
    // rounds of three queries could count up to 600.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (!find(server.onScreenWindows(), window)) ++wrong;
                if (!server.isOnScreen(static_cast<uint32_t>(window))) ++wrong;
                // An empty optional compares unequal to any Rect, so a missing answer counts as
                // wrong too.
                if (server.windowBounds(static_cast<uint32_t>(window)) != Rect{30, 40, 100, 100}) ++wrong;
            }
        });
    }
    // The threads use the locals by reference, so they must end before the count is read and
    // before the locals go out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(X11RunningApplicationsTest, NamesTheExecutableAndPrefersTheGtkApplicationID) {
    X11TestClient client;
    X11RunningApplications applications;

    auto self = applications.application(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->processID, getpid());
    EXPECT_EQ(self->name, "x11_window_server_test");
    EXPECT_EQ(self->applicationID, "x11_window_server_test");

    ::Window window = client.createWindow(0, 0, 100, 100, 0x404040);
    client.setText(window, "_GTK_APPLICATION_ID", "org.example.Painter");
    // The property was set after the first query, so a second query has to look at the windows
    // again. Only the ID changes; the name stays that of the executable.
    EXPECT_EQ(applications.application(getpid())->applicationID, "org.example.Painter");
    EXPECT_EQ(applications.application(getpid())->name, "x11_window_server_test");
}

TEST(X11RunningApplicationsTest, ProcessesWithoutWindows) {
    X11RunningApplications applications;
    {
        ChildProcess sleeper({"sleep", "30"}, "sleep");
        auto application = applications.application(sleeper.pid);
        ASSERT_TRUE(application);
        EXPECT_EQ(application->name, "sleep");
        EXPECT_EQ(application->applicationID, "sleep");
    }
    {
        // env sets the variable and then becomes sleep within the same process, so the pid stays
        // valid. Waiting for "sleep" rather than "env" ensures the environment read is the one
        // with the variable. The expected ID is the file's base name without ".desktop".
        ChildProcess launched(
            {"env", "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Tool.desktop", "sleep", "30"},
            "sleep");
        auto application = applications.application(launched.pid);
        ASSERT_TRUE(application);
        EXPECT_EQ(application->name, "sleep");
        EXPECT_EQ(application->applicationID, "org.example.Tool");
    }
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    // Until it is reaped, an ended child keeps its entry in /proc, so the wait must come before
    // the query.
    waitpid(gone, nullptr, 0);
    EXPECT_EQ(applications.application(gone), std::nullopt);
}

TEST(X11WindowServerWithoutDisplayTest, KnowsNoWindows) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", ":4095", 1);
    X11WindowServer server;
    X11RunningApplications applications;
    // Put back as soon as both objects are constructed, so that later tests in this process reach
    // the real display again.
    setenv("DISPLAY", saved.c_str(), 1);

    EXPECT_TRUE(server.onScreenWindows().empty());
    EXPECT_FALSE(server.isOnScreen(1));
    EXPECT_EQ(server.windowBounds(1), std::nullopt);
    // The executable's name comes from the process, so it is known even without a display.
    EXPECT_EQ(applications.application(getpid())->name, "x11_window_server_test");
}

}  // namespace
}  // namespace kavlin
