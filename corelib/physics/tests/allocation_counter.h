#pragma once

// Counts heap allocations with a replaced global operator new, for the tests and benchmarks
// that check how much a step allocates. A program has one operator new, so include this in
// exactly one source file of a test or benchmark program of its own.

#include <atomic>
#include <cstdlib>
#include <new>

namespace qalt {
namespace testing {

inline std::atomic<long> g_heap_allocations{0};

// Allocations made so far by every thread of the program.
inline long heapAllocations() {
  return g_heap_allocations.load(std::memory_order_relaxed);
}

// Allocations made while `work` runs.
template <typename Work>
long allocationsDuring(Work work) {
  const long before = heapAllocations();
  work();
  return heapAllocations() - before;
}

}  // namespace testing
}  // namespace qalt

// The replaced pair is consistent (malloc and free); the compiler cannot see that across the
// replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  qalt::testing::g_heap_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
