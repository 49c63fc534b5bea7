// What the host relies on from kavlin-accessibility, named here and nowhere
// else: the keys that say what kind of answer a result is, the complete
// vocabulary of its status, and the one exit code. docs/protocol.md shows the
// same status table; a unit test holds the two together.
#pragma once

#include <array>

namespace kavlin {

namespace inspector_status {

// The key of the status, and the key of the answer that tells nothing of a
// secure text field (and of the focused element, which has no status).
inline constexpr const char* kKey = "status";
inline constexpr const char* kProtectedKey = "protected";

inline constexpr const char* kOk = "ok";
inline constexpr const char* kInvalidWindow = "invalid-window";
inline constexpr const char* kMissing = "missing";
inline constexpr const char* kPermissionDenied = "permission-denied";
inline constexpr const char* kUnavailable = "unavailable";
inline constexpr const char* kInvalidPoint = "invalid-point";
inline constexpr const char* kNoElement = "no-element";
inline constexpr const char* kIdentified = "identified";
inline constexpr const char* kNoLabel = "no-label";

// Every status above; a new one goes into this list too.
inline constexpr std::array kAll{kOk,           kInvalidWindow, kMissing,    kPermissionDenied, kUnavailable,
                                 kInvalidPoint, kNoElement,     kIdentified, kNoLabel};

}  // namespace inspector_status

// Every answer, a failed request's too, is in the status: the process always
// ends with this code.
enum class InspectorExitCode : int {
    Answered = 0,
};

}  // namespace kavlin
