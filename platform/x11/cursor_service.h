// The system's cursors on X11: the one shown now from XFixes, the standard
// ones from the user's Xcursor theme and size.
#pragma once

#include <memory>

#include "contracts/input/cursor_service.h"

namespace kavlin {

namespace x11 {
class Connection;
}

class X11CursorService final : public CursorService {
public:
    // Without an X display there is no cursor of any kind.
    X11CursorService();
    ~X11CursorService() override;

    std::optional<CursorImage> standardCursor(StandardCursor kind) override;
    std::optional<CursorImage> currentSystemCursor() override;

private:
    std::unique_ptr<x11::Connection> connection_;
    bool hasFixes_ = false;
};

}  // namespace kavlin
