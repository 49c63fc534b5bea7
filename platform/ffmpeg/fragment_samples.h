// Where a movie fragment put its samples, read from the fragment's own header
// (its moof box) the way any reader of the file finds them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace kavlin::ffmpeg {

struct SamplePlace {
    int64_t position = 0;
    int64_t size = 0;
};

// Samples by track ID, in their order, for the moof box `moof` (the whole
// box) that starts at `moofPosition` in the file. Nothing when the box is
// not a well-formed moof.
std::optional<std::map<uint32_t, std::vector<SamplePlace>>> fragmentSamples(std::string_view moof,
                                                                            int64_t moofPosition);

}  // namespace kavlin::ffmpeg
