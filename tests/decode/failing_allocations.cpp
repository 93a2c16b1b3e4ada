/*
 * Replaces the global operator new and delete of the whole test program with malloc and free, and
 * has each allocation ask a shared counter whether it should fail. The counter runs only between
 * Start and Stop, and keeps its value after Stop so a test can read it.
 */
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace failing_allocations {

int counted = 0;

namespace {
bool counting = false;
int failing = -1;
}  // namespace

void Start(int fail) {
  counted = 0;
  failing = fail;
  counting = true;
}

void Stop() { counting = false; }

namespace {
// Counts only while counting is on. The old count is compared, so 0 fails the first allocation and
// -1 none.
bool Fails() { return counting && counted++ == failing; }
}  // namespace

}  // namespace failing_allocations

void* operator new(std::size_t size) {
  if (failing_allocations::Fails()) throw std::bad_alloc();
  // malloc(0) may return null, which would look like a failure.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failing_allocations::Fails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
