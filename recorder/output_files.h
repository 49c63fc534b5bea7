// The files a recording writes, checked before anything is removed or
// recorded: a file named twice would be overwritten by another, and an events
// file that cannot be written would be found out only at the end.
#pragma once

#include <optional>
#include <string>

#include "recorder/configuration.h"

namespace kavlin {

// Why two of the configured files are one and the same file (the folders
// resolved, so "a/../b/x" and "b/x" meet), or nothing.
std::optional<std::string> sameFileTwice(const RecorderConfiguration& configuration);

// Why no file can be put at `path` (an empty path, a folder, a folder that
// does not exist or refuses new files), or nothing. Makes and removes a
// hidden probe file beside it.
std::optional<std::string> whyNoFileCanBeWritten(const std::string& path);

}  // namespace kavlin
