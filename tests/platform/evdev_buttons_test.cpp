// Mouse buttons from the kernel's input devices, read here from pipes and
// files of struct input_event records as the devices hand them over (the
// test machines have no /dev/input).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/evdev/evdev_buttons.h"

namespace {

using kavlin::evdev::ButtonChange;
using kavlin::evdev::ButtonReader;
using kavlin::evdev::buttonChanges;

// The time defaults to 5 s and 250 µs, so a test names it just for the records whose time it
// checks. The input_event_sec and input_event_usec macros reach the time fields whichever layout
// the kernel header gives the struct on this platform.
input_event record(uint16_t type, uint16_t code, int32_t value, long seconds = 5, long microseconds = 250) {
    input_event event{};
    event.input_event_sec = seconds;
    event.input_event_usec = microseconds;
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

TEST(EvdevButtonsTest, OnlyPressesAndReleasesOfTheThreeButtonsCount) {
    // Ten records go in and five changes come out. Dropped are the SYN and REL records, the left
    // button's value 2 (the kernel's autorepeat), the side button and the keyboard key.
    const std::vector<input_event> records = {
        record(EV_KEY, BTN_LEFT, 1, 7, 500),  record(EV_SYN, SYN_REPORT, 0), record(EV_REL, REL_X, 3),
        record(EV_KEY, BTN_LEFT, 2),          record(EV_KEY, BTN_SIDE, 1),   record(EV_KEY, KEY_A, 1),
        record(EV_KEY, BTN_RIGHT, 1),         record(EV_KEY, BTN_RIGHT, 0),  record(EV_KEY, BTN_MIDDLE, 1),
        record(EV_KEY, BTN_LEFT, 0, 8, 1000),
    };
    std::vector<ButtonChange> changes = buttonChanges(records.data(), records.size());
    struct Expected {
        int64_t button;
        bool pressed;
    };
    // Buttons are numbered 0 for left, 1 for right and 2 for middle, and the changes keep the
    // order of the records.
    const Expected expected[] = {{0, true}, {1, true}, {1, false}, {2, true}, {0, false}};
    ASSERT_EQ(changes.size(), std::size(expected)) << "a repeat, another button or a key was taken";
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].button, expected[i].button) << i;
        EXPECT_EQ(changes[i].pressed, expected[i].pressed) << i;
    }
    // Seconds and microseconds join into nanoseconds: 7 s and 500 µs give 7,000,500,000, and 8 s
    // and 1000 µs give 8,001,000,000.
    EXPECT_EQ(changes.front().nanoseconds, 7000500000);
    EXPECT_EQ(changes.back().nanoseconds, 8001000000);
}

// What a reader handed over, waited for with a deadline.
struct Collected {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ButtonChange> changes;

    void add(const ButtonChange& change) {
        std::lock_guard lock(mutex);
        changes.push_back(change);
        changed.notify_all();
    }
    // The predicate is tested under the mutex before sleeping, so a change added before the call
    // is counted and no wakeup is missed. False means the deadline passed.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return changes.size() >= count; });
    }
};

TEST(EvdevButtonsTest, AReaderTakesWholeRecordsFromEachDeviceUntilItGoes) {
    int first[2], second[2];
    ASSERT_EQ(pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(second, O_CLOEXEC), 0);
    Collected collected;
    {
        // The reader's scope ends before changes is read without the mutex below. Collected is
        // declared outside it because the callback holds a reference to it. The test closes just
        // the write ends of the pipes; the read ends are handed to the reader.
        ButtonReader reader({first[0], second[0]}, [&](const ButtonChange& change) { collected.add(change); });
        // A record split across two writes waits for its rest.
        input_event press = record(EV_KEY, BTN_LEFT, 1);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&press);
        ASSERT_EQ(write(first[1], bytes, 5), 5);
        ASSERT_EQ(write(first[1], bytes + 5, sizeof press - 5), static_cast<ssize_t>(sizeof press - 5));
        ASSERT_TRUE(collected.waitFor(1)) << "the split record was not read within 10 s";
        // The first device goes away; the second still counts.
        close(first[1]);
        input_event release = record(EV_KEY, BTN_RIGHT, 0);
        ASSERT_EQ(write(second[1], &release, sizeof release), static_cast<ssize_t>(sizeof release));
        ASSERT_TRUE(collected.waitFor(2)) << "the second device was not read within 10 s";
    }
    close(second[1]);
    // An exact count, where waitFor accepts more: a record reported twice would show here.
    ASSERT_EQ(collected.changes.size(), 2u);
    EXPECT_TRUE(collected.changes[0].pressed);
    EXPECT_EQ(collected.changes[0].button, 0);
    EXPECT_FALSE(collected.changes[1].pressed);
    EXPECT_EQ(collected.changes[1].button, 1);
}

TEST(EvdevButtonsTest, NothingThatIsNoInputDeviceIsOpened) {
    char folder[] = "/tmp/kavlin-evdev.XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string event0 = std::string(folder) + "/event0";
    int fd = open(event0.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The file holds a valid button press, so its content gives no reason to refuse it; that it is
    // a plain file must be enough.
    input_event press = record(EV_KEY, BTN_LEFT, 1);
    ASSERT_EQ(write(fd, &press, sizeof press), static_cast<ssize_t>(sizeof press));
    close(fd);
    EXPECT_TRUE(kavlin::evdev::openPointerButtonDevices(folder).empty()) << "a plain file was taken for a device";
    EXPECT_TRUE(kavlin::evdev::openPointerButtonDevices(std::string(folder) + "/missing").empty());
    // rmdir removes empty folders alone, so the file has to go first.
    unlink(event0.c_str());
    rmdir(folder);
}

}  // namespace
