// Replies of XCB requests, owned: they are malloc'ed by XCB and freed with
// free().
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace kavlin::x11 {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Waits for the reply of one request; nothing when the server answered with
// an error, as it does for a window destroyed since its id was read.
template <typename T, typename Cookie>
Reply<T> receive(T* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* connection,
                 Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply<T> reply(wait(connection, cookie, &error));
    std::free(error);
    return reply;
}

}  // namespace kavlin::x11
