// What the host relies on from kavlin-recorder, named here and nowhere else:
// the types of its event lines, the fixed texts it matches in them and on
// standard error, and the exit codes. docs/protocol.md shows the same tables;
// a unit test holds the two together.
#pragma once

#include <array>

namespace kavlin {

// The types of the event lines on standard output.
namespace event {

inline constexpr const char* kRecordingPrepared = "recordingPrepared";
inline constexpr const char* kRecordingResumed = "recordingResumed";
inline constexpr const char* kRecordingPaused = "recordingPaused";
inline constexpr const char* kEventsFileFailed = "eventsFileFailed";
inline constexpr const char* kRecordingFinished = "recordingFinished";
inline constexpr const char* kRecordingStoppedWithError = "recordingStoppedWithError";
inline constexpr const char* kSystemAudio = "systemAudio";
inline constexpr const char* kSystemAudioStarted = "systemAudioStarted";
inline constexpr const char* kSystemAudioFailed = "systemAudioFailed";
inline constexpr const char* kSystemAudioStats = "systemAudioStats";
inline constexpr const char* kCamera = "camera";
inline constexpr const char* kCameraFailed = "cameraFailed";

// Every type above; a new one goes into this list too.
inline constexpr std::array kAll{kRecordingPrepared, kRecordingResumed,          kRecordingPaused, kEventsFileFailed,
                                 kRecordingFinished, kRecordingStoppedWithError, kSystemAudio,     kSystemAudioStarted,
                                 kSystemAudioFailed, kSystemAudioStats,          kCamera,          kCameraFailed};

}  // namespace event

enum class RecorderExitCode : int {
    // Stopped with a complete movie, cancelled, or stopped before it started.
    Finished = 0,
    Usage = 2,
    InvalidConfiguration = 3,
    PreparationFailed = 4,
    TrackRefused = 5,
    CaptureDidNotStart = 6,
    MovieIncomplete = 7,
};

// Every code above; a new one goes into this list too.
inline constexpr std::array kRecorderExitCodes{
    RecorderExitCode::Finished,          RecorderExitCode::Usage,        RecorderExitCode::InvalidConfiguration,
    RecorderExitCode::PreparationFailed, RecorderExitCode::TrackRefused, RecorderExitCode::CaptureDidNotStart,
    RecorderExitCode::MovieIncomplete,
};

// The texts the host matches word for word. A prefix is followed by a
// description that varies.
namespace failure {

inline constexpr const char* kUsage = "usage: kavlin-recorder record";
inline constexpr const char* kInvalidConfigurationPrefix = "Invalid recorder configuration: ";
inline constexpr const char* kPreparationFailedPrefix = "Recorder preparation failed: ";
inline constexpr const char* kDisplayUnavailable = "Selected display is unavailable";
inline constexpr const char* kCannotCreateVideoTrack = "Cannot create video track";
inline constexpr const char* kCannotCreateMicrophoneTrack = "Cannot create microphone track";
inline constexpr const char* kCaptureStartFailedPrefix = "ScreenCaptureKit: ";
// The movie writer failed without saying why.
inline constexpr const char* kWriterFailed = "AVAssetWriter failed";
inline constexpr const char* kNoPicture = "The screen capture delivered no picture, so no movie was written";

// The messages of the events that report a file beside the movie lost, when
// its writer gives no reason.
inline constexpr const char* kCameraWriterFailed = "camera writer failed";
inline constexpr const char* kSystemAudioWriterFailed = "system audio writer failed";

// The preparation errors, which follow kPreparationFailedPrefix or are the
// message of a systemAudioFailed or cameraFailed event.
inline constexpr const char* kMicrophoneNotFound = "Microphone not found";
inline constexpr const char* kCannotCreateSystemAudioTrack = "Cannot create system audio track";
inline constexpr const char* kNoSystemAudioStream = "No system audio stream";
inline constexpr const char* kCameraNotFound = "Camera not found";
inline constexpr const char* kCannotWriteCamera = "Cannot write camera";

struct ExitText {
    RecorderExitCode code;
    const char* text;
};

// The texts that end the process with a code, as the exit-code table lists
// them.
inline constexpr std::array kExitTexts{
    ExitText{RecorderExitCode::Usage, kUsage},
    ExitText{RecorderExitCode::InvalidConfiguration, kInvalidConfigurationPrefix},
    ExitText{RecorderExitCode::PreparationFailed, kPreparationFailedPrefix},
    ExitText{RecorderExitCode::PreparationFailed, kDisplayUnavailable},
    ExitText{RecorderExitCode::TrackRefused, kCannotCreateVideoTrack},
    ExitText{RecorderExitCode::TrackRefused, kCannotCreateMicrophoneTrack},
    ExitText{RecorderExitCode::CaptureDidNotStart, kCaptureStartFailedPrefix},
    ExitText{RecorderExitCode::MovieIncomplete, kWriterFailed},
    ExitText{RecorderExitCode::MovieIncomplete, kNoPicture},
};

}  // namespace failure

}  // namespace kavlin
