// Replacing a file so that a reader sees either the old state or the
// complete new bytes, never a part of them.
#pragma once

#include <string>
#include <string_view>

namespace kavlin {

// Writes `bytes` to a new file in the folder of `path`, then renames it over
// `path`. False when any step failed; the temporary file is then removed.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace kavlin
