// kavlin-devices: prints the microphones as one JSON array and exits.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/process_output.h"
#include "common/program_version.h"
#include "devices/device_list.h"
#include "devices/host_protocol.h"
#include "platform/pulse/pulse_capture_devices.h"

int main(int argc, char** argv) {
    using namespace kavlin;
    if (answeredVersion(argc, argv, "kavlin-devices")) std::_Exit(static_cast<int>(devices::ExitCode::Listed));
    pulse::PulseCaptureDevices capture("kavlin-devices");
    std::vector<devices::Device> microphones = devices::listDevices(capture);
    // The list stays empty then, as without microphones; the reason tells
    // the two apart.
    if (std::optional<Error> error = capture.queryError())
        writeAll(STDERR_FILENO, devices::failure::kNotListedPrefix + error->message + " (" + error->domain + " error " +
                                    std::to_string(error->code) + ")\n");
    std::optional<std::string> json = devices::encodeDevices(microphones);
    if (!json) {
        writeAll(STDERR_FILENO, std::string(devices::failure::kNotUtf8) + "\n");
        std::_Exit(static_cast<int>(devices::ExitCode::NotWritable));
    }
    writeAll(STDOUT_FILENO, *json);
    // The sound server's main loop thread is still running: no destructors.
    std::_Exit(static_cast<int>(devices::ExitCode::Listed));
}
