// What the host relies on from kavlin-screenrec, named here and nowhere else:
// the one line on standard output, the fixed texts on standard error and the
// exit codes. docs/protocol.md shows the same exit-code table; a unit test
// holds the two together.
#pragma once

#include <array>

namespace kavlin::screenrec {

// Standard output's one line: the first frame has started the movie.
inline constexpr const char* kReadyLine = "READY";

// The argument that asks for the microphone; anything else means none.
inline constexpr const char* kWithMicrophone = "1";

enum class ExitCode : int {
    // Stopped, with a finished movie or, when no frame had come, none.
    Stopped = 0,
    Usage = 2,
    SetupFailed = 3,
    CaptureDidNotStart = 4,
};

// Every code above; a new one goes into this list too.
inline constexpr std::array kExitCodes{ExitCode::Stopped, ExitCode::Usage, ExitCode::SetupFailed,
                                       ExitCode::CaptureDidNotStart};

// The lines on standard error, word for word. A prefix is followed by the
// platform's description of the error.
namespace failure {

inline constexpr const char* kUsage = "usage: kavlin-screenrec <out.mov> [mic:1|0]";
inline constexpr const char* kErrorPrefix = "error: ";
inline constexpr const char* kNoDisplay = "дисплей не найден";
inline constexpr const char* kCannotCreateWriter = "не удалось создать AVAssetWriter";
inline constexpr const char* kStartErrorPrefix = "start error: ";
// The one that ends nothing: the movie is recorded without sound.
inline constexpr const char* kMicrophoneErrorPrefix = "mic error: ";
// After kErrorPrefix, when a writer that cannot start gives no reason.
inline constexpr const char* kMovieCannotBeWritten = "the movie cannot be written";
// After kErrorPrefix at the stop, when a movie that failed gives no reason.
inline constexpr const char* kMovieCouldNotBeWritten = "the movie could not be written";

struct ExitText {
    ExitCode code;
    const char* text;
};

// The texts that end the process with a code, as the exit-code table lists
// them.
inline constexpr std::array kExitTexts{
    // A movie that failed while writing or at its end, said at the stop.
    ExitText{ExitCode::Stopped, kErrorPrefix},
    ExitText{ExitCode::Usage, kUsage},
    ExitText{ExitCode::SetupFailed, kErrorPrefix},
    ExitText{ExitCode::SetupFailed, kNoDisplay},
    ExitText{ExitCode::SetupFailed, kCannotCreateWriter},
    ExitText{ExitCode::CaptureDidNotStart, kStartErrorPrefix},
};

}  // namespace failure

}  // namespace kavlin::screenrec
