// Names the cursor the system shows by comparing it with the system's
// standard cursors, whose names are known.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "contracts/input/cursor_service.h"

namespace kavlin {

class CursorShapes {
public:
    // One standard cursor as the comparison sees it.
    struct Known {
        std::string name;
        int64_t width = 0;
        int64_t height = 0;
        int64_t spotX = 0;
        int64_t spotY = 0;
        std::optional<std::vector<uint32_t>> pixels;
    };

    // The recorder keeps one for the whole process, which records once.
    explicit CursorShapes(std::shared_ptr<CursorService> service);

    // The shape name at recording time `at` (milliseconds). The system is
    // asked at most once per 100 ms of recording time; in between the last
    // answer is given again. Safe from any thread.
    std::optional<std::string> current(double at);
    // Forgets the last answer, keeping the table.
    void reset();

    // Nothing when a size or hot-spot value is not a finite number that
    // fits 64 bits.
    static std::optional<Known> describe(std::string name, const CursorImage& cursor);

private:
    const std::vector<Known>& table();
    std::optional<std::string> recognise(const CursorImage& cursor);

    std::shared_ptr<CursorService> service_;
    std::once_flag tableBuilt_;
    std::vector<Known> table_;
    // Held for a whole answer, so that the time and the name always belong
    // together and two threads never ask the system at once.
    std::mutex cacheLock_;
    double lastAskedAt_ = -1;
    std::optional<std::string> lastName_;
};

}  // namespace kavlin
