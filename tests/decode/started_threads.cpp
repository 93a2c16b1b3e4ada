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

// Starts the thread as the C library, or a sanitizer's runtime before it,
// would; counts it once started. A runtime linked into the program itself
// (Clang's) has its own under another name, which this definition hides.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = [] {
    if (void* own = dlsym(RTLD_DEFAULT, "__interceptor_pthread_create")) return reinterpret_cast<Create>(own);
    return reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  }();
  const int result = next(thread, attributes, run, argument);
  if (result == 0) ++started_threads::started;
  return result;
}
