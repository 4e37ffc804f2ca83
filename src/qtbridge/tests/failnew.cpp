// failnew: preloaded into a test's child process (LD_PRELOAD), it makes one
// chosen C++ allocation fail: after vorn_fail_new_after(n), the allocation
// n further on throws std::bad_alloc. Tests only; not part of the product.
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations to let through before the one that fails; -1: none fails.
std::atomic<long> gLeft{-1};

bool FailsNow() {
  long left = gLeft.load();
  while (left >= 0 && !gLeft.compare_exchange_weak(left, left - 1)) {
  }
  return left == 0;
}

void* Allocate(std::size_t size) {
  if (FailsNow()) throw std::bad_alloc();
  if (void* const memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}

}  // namespace

// Arms the failure n allocations on (-1 disarms); answers the count that was
// left, -1 once the failure has happened or when none was armed.
extern "C" __attribute__((visibility("default"))) long vorn_fail_new_after(long n) {
  const long left = gLeft.exchange(n);
  return left < 0 ? -1 : left;
}

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
