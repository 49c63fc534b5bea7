#include "dispatch/owning_queue.h"

#ifdef KAVLIN_QUEUE_ASSERTIONS

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace dispatch {

namespace {

[[noreturn]] void misplaced(const char* entry, const std::string& why) {
    char name[16] = "?";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::string line = std::string(entry) + " ran on the thread \"" + name + "\", but " + why + "\n";
    // One write, as every line of these programs; nothing more can be trusted
    // once two threads share what one owns.
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
    std::abort();
}

}  // namespace

void assertOnQueue(const SerialQueue& queue, const char* entry) {
    if (!queue.isCurrent()) misplaced(entry, "it belongs to the queue \"" + queue.label() + "\"");
}

void assertOffQueue(const SerialQueue& queue, const char* entry) {
    if (queue.isCurrent()) misplaced(entry, "it waits for the queue \"" + queue.label() + "\", its own: forever");
}

void assertOnThread(std::thread::id thread, const char* owner, const char* entry) {
    if (thread != std::this_thread::get_id())
        misplaced(entry, "it belongs to the thread \"" + std::string(owner) + "\"");
}

}  // namespace dispatch

#endif
