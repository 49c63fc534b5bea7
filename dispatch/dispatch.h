// A small dispatch library: the main queue and its loop, labelled serial
// queues, wait groups, counting semaphores, timer sources and signal sources.
#pragma once

#include "dispatch/group.h"
#include "dispatch/owning_queue.h"
#include "dispatch/semaphore.h"
#include "dispatch/serial_queue.h"
#include "dispatch/signal_source.h"
#include "dispatch/thread.h"
#include "dispatch/timer_source.h"
