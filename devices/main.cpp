// kavlin-devices: prints the microphones as one JSON array and exits.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/process_output.h"
#include "common/program_version.h"
#include "devices/device_list.h"
#include "platform/pulse/pulse_capture_devices.h"

int main(int argc, char** argv) {
    using namespace kavlin;
    if (answeredVersion(argc, argv, "kavlin-devices")) std::_Exit(0);
    pulse::PulseCaptureDevices capture("kavlin-devices");
    std::optional<std::string> json = devices::encodeDevices(devices::listDevices(capture));
    if (!json) std::_Exit(1);
    writeAll(STDOUT_FILENO, *json);
    // The sound server's main loop thread is still running: no destructors.
    std::_Exit(0);
}
