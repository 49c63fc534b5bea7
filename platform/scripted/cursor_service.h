// A scripted cursor service: the test sets the standard cursors and the one
// the system shows, and reads how often each was asked for.
#pragma once

#include <map>
#include <mutex>

#include "contracts/input/cursor_service.h"

namespace kavlin::scripted {

class ScriptedCursorService final : public CursorService {
public:
    std::optional<CursorImage> standardCursor(StandardCursor kind) override;
    std::optional<CursorImage> currentSystemCursor() override;

    void setStandardCursor(StandardCursor kind, CursorImage image);
    void setCurrentCursor(std::optional<CursorImage> image);
    int currentQueries();
    int standardQueries();

private:
    std::mutex mutex_;
    std::map<StandardCursor, CursorImage> standard_;
    std::optional<CursorImage> current_;
    int currentQueries_ = 0;
    int standardQueries_ = 0;
};

}  // namespace kavlin::scripted
