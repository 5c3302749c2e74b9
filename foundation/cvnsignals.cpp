/*
 * Adds two stop signals to the calling thread's mask, which threads created later inherit.
 */
#include "foundation/cvnsignals.h"

#include <pthread.h>

sigset_t BlockStopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}
