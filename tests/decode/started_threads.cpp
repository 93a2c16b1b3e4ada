#include "started_threads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace started_threads {

namespace {
std::atomic<int> started{0};
}  // namespace

int Count() { return started.load(); }

}  // namespace started_threads

// Counts, then starts the thread as the C library (or a sanitizer's runtime
// before it) would.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const int result = next(thread, attributes, run, argument);
  if (result == 0) ++started_threads::started;
  return result;
}
