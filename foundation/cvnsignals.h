#pragma once

#include <signal.h>

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts from then on, and gives back the
// set, so that one place takes them (sigwait or signalfd) and a stop is never delivered to a worker thread.
sigset_t BlockStopSignals();
