// A small dispatch library: the main queue and its loop, labelled serial
// queues, wait groups, counting semaphores, timer sources and signal sources.
#pragma once

#include "platform/dispatch/group.h"
#include "platform/dispatch/owning_queue.h"
#include "platform/dispatch/semaphore.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/signal_source.h"
#include "platform/dispatch/thread.h"
#include "platform/dispatch/timer_source.h"
