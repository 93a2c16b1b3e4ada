// Threads the test program has started (every pthread_create: std::thread's
// too), so that a test can tell whether a decode ran on threads of its own.
#pragma once

namespace started_threads {

// Since the program started.
int Count();

}  // namespace started_threads
