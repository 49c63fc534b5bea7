/*
 * Carries one request and its reply at a time over a Unix stream socket. A connection is opened
 * with timeouts, then each request writes a header and payload and reads a header and payload
 * back. Replies are matched to requests by order and type alone, so callers must not let two
 * requests overlap on one connection. The connection owns its descriptor and closes it when
 * destroyed.
 */
#include "platform/sway/sway_ipc.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavlin::sway {

namespace {

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
// 6 bytes of magic and two 4-byte numbers make 14.
constexpr size_t headerSize = sizeof magic + 2 * sizeof(uint32_t);
// A compositor that does not answer within this must not hold up the
// program's one answer.
constexpr int replyTimeoutMs = 1000;
// A tree of thousands of windows stays far below this.
constexpr uint32_t largestReply = 64u << 20;

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // A stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
        // closed peer into an error instead of a SIGPIPE that would end the program.
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool receiveAll(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t received = recv(fd, data, size, 0);
        if (received < 0 && errno == EINTR) continue;
        // 0 means the peer closed the connection, and a timeout comes as a negative result; either
        // way the message is incomplete.
        if (received <= 0) return false;
        data += received;
        size -= static_cast<size_t>(received);
    }
    return true;
}

}  // namespace

std::unique_ptr<IpcConnection> IpcConnection::open(const std::string& socketPath) {
    sockaddr_un address{};
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return nullptr;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    // Split into seconds and microseconds: 1000 ms gives 1 and 0. The limit holds for each send or
    // receive call, not for a whole request.
    const timeval timeout{replyTimeoutMs / 1000, (replyTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Set before connect, because on Linux the send timeout also bounds a connect that waits for a
    // place in the listener's queue.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<IpcConnection>(new IpcConnection(fd));
}

IpcConnection::~IpcConnection() { close(fd_); }

std::optional<std::string> IpcConnection::request(uint32_t type, const std::string& payload) {
    char header[headerSize];
    std::memcpy(header, magic, sizeof magic);
    const auto length = static_cast<uint32_t>(payload.size());
    // Copied bytewise, since the length starts at offset 6, where a 32-bit number is not aligned.
    std::memcpy(header + sizeof magic, &length, sizeof length);
    std::memcpy(header + sizeof magic + sizeof length, &type, sizeof type);
    if (!sendAll(fd_, header, sizeof header) || !sendAll(fd_, payload.data(), payload.size())) return std::nullopt;

    if (!receiveAll(fd_, header, sizeof header) || std::memcmp(header, magic, sizeof magic) != 0) return std::nullopt;
    uint32_t replyLength = 0;
    uint32_t replyType = 0;
    std::memcpy(&replyLength, header + sizeof magic, sizeof replyLength);
    std::memcpy(&replyType, header + sizeof magic + sizeof replyLength, sizeof replyType);
    // Checked before the reply is allocated, so a length above 64 MiB never becomes a buffer of
    // that size.
    if (replyType != type || replyLength > largestReply) return std::nullopt;
    std::string reply(replyLength, '\0');
    if (!receiveAll(fd_, reply.data(), reply.size())) return std::nullopt;
    return reply;
}

}  // namespace kavlin::sway
