// Mouse button presses and releases read straight from the kernel's input
// devices (/dev/input/event*, plain reads of struct input_event). No Wayland
// compositor tells a program of its session of the presses over its windows;
// these devices do, to a user allowed to read them (a member of the group
// `input`). Where they cannot be read this source is simply not there.
#pragma once

#include <linux/input.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kavlin::evdev {

struct ButtonChange {
    int64_t button = 0;  // the platform number: 0 left, 1 right, 2 middle
    bool pressed = false;
    // When the kernel saw it, on the clock of the device's records.
    int64_t nanoseconds = 0;
};

// The presses (value 1) and releases (0) of the left, right and middle
// buttons among `count` records; repeats and every other event are left out.
std::vector<ButtonChange> buttonChanges(const input_event* events, size_t count);

// The input devices under `folder` that this user can read and that have a
// left mouse button, opened without blocking and with their records stamped
// on CLOCK_MONOTONIC; empty when there are none.
std::vector<int> openPointerButtonDevices(const std::string& folder = "/dev/input");

// Reads button changes from the descriptors it is given (and closes) on a
// thread of its own, until it is destroyed; a device that goes away is left
// out from then on.
class ButtonReader {
public:
    using Handler = std::function<void(const ButtonChange&)>;

    ButtonReader(std::vector<int> descriptors, Handler handler);
    // Once this returns the handler is not running and is never called again.
    ~ButtonReader();

    ButtonReader(const ButtonReader&) = delete;
    ButtonReader& operator=(const ButtonReader&) = delete;

private:
    void run();

    std::vector<int> descriptors_;
    const Handler handler_;
    int wake_ = -1;  // an eventfd that ends the thread
    std::thread thread_;
};

}  // namespace kavlin::evdev
