// One ScreenCast session of xdg-desktop-portal, over D-Bus: the portal (or
// the person, through its dialog) chooses a monitor, and the session hands
// out PipeWire connections to that monitor's video stream until it closes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "contracts/media/error.h"

typedef struct _GDBusConnection GDBusConnection;

namespace kavlin::portal {

// The monitor or window the portal gave, in the compositor's logical
// coordinates (a window comes without a position: at 0,0).
struct ScreenCastOutput {
    uint32_t nodeId = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // A window, whose stream's pointer positions are its own, not global.
    bool window = false;
};

class ScreenCastSession {
public:
    enum class Source { monitor, window };

    // Asks for one monitor or one window (a monitor where the portal offers
    // no windows), to be remembered until revoked. With a `restoreToken` of
    // an earlier session the portal gives the same source again without
    // asking. Blocks until the portal answers.
    static std::unique_ptr<ScreenCastSession> open(Source source, const std::optional<std::string>& restoreToken,
                                                   Error& error);
    ~ScreenCastSession();

    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    const ScreenCastOutput& output() const { return output_; }
    // The size of a window whose stream came without one, once seen.
    void setUntoldSize(int width, int height) {
        output_.width = width;
        output_.height = height;
    }
    // A monitor's place and size in points as the compositor lays it out,
    // where the portal told them otherwise or not at all.
    void placeOn(int x, int y, int width, int height) {
        output_.x = x;
        output_.y = y;
        output_.width = width;
        output_.height = height;
    }
    // What the portal was asked for, and so gave.
    Source source() const { return source_; }
    // The token that brings this choice back next time; empty when the
    // portal keeps no choices.
    const std::string& restoreToken() const { return restoreToken_; }
    // Whether the stream carries the pointer as cursor metadata.
    bool cursorMetadata() const { return cursorMetadata_; }
    // A new connection to the PipeWire server that carries the stream, as a
    // descriptor the caller owns; -1 with `error` set.
    int openPipeWireRemote(Error& error) const;

private:
    ScreenCastSession() = default;

    GDBusConnection* connection_ = nullptr;
    std::string sessionPath_;
    ScreenCastOutput output_;
    Source source_ = Source::monitor;
    std::string restoreToken_;
    bool cursorMetadata_ = false;
};

}  // namespace kavlin::portal
