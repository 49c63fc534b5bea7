// An error as the platform services and the recorder's own paths raise it:
// a domain, a code and a readable description.
#pragma once

#include <string>

namespace kavlin {

struct Error {
    std::string domain;
    long code = 0;
    std::string message;
};

}  // namespace kavlin
