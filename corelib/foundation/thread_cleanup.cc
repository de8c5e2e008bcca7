/*
 * Detaches a thread that is still joinable, because destroying a joinable std::thread calls
 * std::terminate.
 */
#include "corelib/foundation/thread_cleanup.h"

#include "corelib/foundation/logger.h"

namespace common_utils {
namespace Utils {

void reportThreadCleanup(std::thread& thread) {
  if (thread.joinable()) {
    logMessage("thread was cleaned up!", -1);
    thread.detach();
  }
}

}  // namespace Utils
}  // namespace common_utils
