/*
 * Passes the name straight to pthreads for the calling thread; a refused name is not reported.
 */
#include "loop/thread_name.h"

#include <pthread.h>

namespace quorvel {

void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace quorvel
