// Replacing a file so that a reader sees either the old state or the
// complete new bytes, never a part of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavlin {

// Writes `bytes` to a new file in the folder of `path`, then renames it over
// `path`. When a step failed: which one and the system's reason, with its
// errno; the temporary file is then removed.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes);

// Tries the first step of writeFileAtomically for `path` and undoes it: 0
// when the temporary file could be made, else the errno that stopped it.
int temporaryFileError(const std::string& path);

}  // namespace kavlin
