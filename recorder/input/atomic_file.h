// Replacing a file so that a reader sees either the old state or the
// complete new bytes, never a part of them.
#pragma once

#include <string>
#include <string_view>

namespace kavlin {

// Writes `bytes` to a new file in the folder of `path`, then renames it over
// `path`. False when any step failed; the temporary file is then removed.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

// Tries the first step of writeFileAtomically for `path` and undoes it: 0
// when the temporary file could be made, else the errno that stopped it.
int temporaryFileError(const std::string& path);

}  // namespace kavlin
