// Where the ScreenCast portal's restore token is kept between recordings:
// one file per display in the user's state folder ($XDG_STATE_HOME, else
// ~/.local/state), so that the portal asks which screen once, not at every
// recording.
#pragma once

#include <optional>
#include <string>

namespace kavlin::portal {

class RestoreTokenStore {
public:
    // `display` names the session's display (its Wayland socket).
    explicit RestoreTokenStore(const std::string& display);

    std::optional<std::string> load() const;
    // Replaces the kept token, on disk before it takes the old one's place.
    // When it cannot be kept, why: the portal then only asks again next
    // time.
    std::optional<std::string> save(const std::string& token) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace kavlin::portal
