// Connections opened, used and closed on several threads at once against a
// real X server, as the recorder's capture, input and window threads do when
// a recording starts and stops. libXext keeps one table per process of the
// connections that know the generic event extension and frees it when the
// last one closes: two closes at the same moment freed it twice.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None that gtest uses as names.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/x11/x11_connection.h"

namespace kavlin {
namespace {

TEST(X11Connection, ConnectionsComeAndGoOnManyThreadsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                auto connection = x11::Connection::open();
                if (!connection) continue;
                // An extension of libXext: its first use on a connection
                // registers the connection in libXext's shared tables.
                XShmQueryExtension(connection->display());
                ++opened;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(opened.load(), kThreads * kRounds) << "every connection opens";
}

}  // namespace
}  // namespace kavlin
