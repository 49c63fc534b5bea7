// Messages quote paths and inputs that come from the host; a 10 MB input must
// not become a 10 MB message line.
#pragma once

#include <string>
#include <string_view>

namespace kavlin {

// `text` when it is short, else its start, cut between characters, with the
// whole length said.
std::string excerpt(std::string_view text);

}  // namespace kavlin
