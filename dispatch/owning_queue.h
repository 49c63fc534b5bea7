// Where a call belongs: the queue (or thread) that owns the state it
// touches. Built with KAVLIN_QUEUE_ASSERTIONS, a call made elsewhere ends the
// process at once with one line on standard error naming the entry point,
// its owner and the thread it ran on, instead of racing on that state; built
// without, these cost nothing.
#pragma once

#include <thread>

#include "dispatch/serial_queue.h"

namespace dispatch {

#ifdef KAVLIN_QUEUE_ASSERTIONS
void assertOnQueue(const SerialQueue& queue, const char* entry);
// For a call that waits for `queue`: from the queue itself it would wait
// forever.
void assertOffQueue(const SerialQueue& queue, const char* entry);
// For a thread that is not a queue's: `owner` names it in the message.
void assertOnThread(std::thread::id thread, const char* owner, const char* entry);
#else
inline void assertOnQueue(const SerialQueue&, const char*) {}
inline void assertOffQueue(const SerialQueue&, const char*) {}
inline void assertOnThread(std::thread::id, const char*, const char*) {}
#endif

}  // namespace dispatch
