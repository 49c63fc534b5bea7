// A connection to sway's IPC socket (SWAYSOCK), which speaks i3's protocol:
// each message is the magic "i3-ipc", the payload's length and the message
// type as 32-bit numbers in the machine's byte order, then the payload. A
// reply has the same form, with the type of the request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kavlin::sway {

inline constexpr uint32_t getOutputs = 3;
inline constexpr uint32_t getTree = 4;

class IpcConnection {
public:
    // Null when nothing listens at the path.
    static std::unique_ptr<IpcConnection> open(const std::string& socketPath);
    ~IpcConnection();
    IpcConnection(const IpcConnection&) = delete;
    IpcConnection& operator=(const IpcConnection&) = delete;

    // The reply's payload; nothing when sway does not answer in time or
    // answers something else.
    std::optional<std::string> request(uint32_t type, const std::string& payload = {});

private:
    explicit IpcConnection(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kavlin::sway
