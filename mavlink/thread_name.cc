#include "mavlink/thread_name.h"

#include <pthread.h>

namespace dadizuradu {

bool setCurrentThreadName(const std::string& name) {
  constexpr size_t kMaxNameBytes = 15;
  std::string kept = name.substr(0, kMaxNameBytes);
  if (name.size() > kMaxNameBytes) {
    // Drop a multi-byte character that the cut split (continuation bytes are 10xxxxxx).
    size_t end = kMaxNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
      --end;
    }
    kept = name.substr(0, end);
  }
  return pthread_setname_np(pthread_self(), kept.c_str()) == 0;
}

}  // namespace dadizuradu
