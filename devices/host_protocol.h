// What the host relies on from kavlin-devices, named here and nowhere else:
// the fixed texts on standard error and the exit codes.
#pragma once

namespace kavlin::devices {

enum class ExitCode : int {
    // The list was written, an empty one too.
    Listed = 0,
    // A microphone's name or id cannot be written as JSON: nothing was.
    NotWritable = 1,
};

namespace failure {

// Followed by the sound server's reason; the list is then empty.
inline constexpr const char* kNotListedPrefix = "kavlin-devices: no microphones could be listed: ";
inline constexpr const char* kNotUtf8 =
    "kavlin-devices: a microphone's name or id is not UTF-8, so no JSON list can hold it";

}  // namespace failure

}  // namespace kavlin::devices
