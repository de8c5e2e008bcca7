#pragma once

#include <cstddef>

namespace engine {

// Asks for each 64-byte line of the `size` bytes at `at`, ahead of reads that would each wait for
// memory: for loops over many objects in turn, a step of each one's chain of pointers a call.
inline void PrefetchLines(const void* at, std::size_t size) {
  const char* bytes = static_cast<const char*>(at);
  for (std::size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(bytes + offset);
}

}  // namespace engine
