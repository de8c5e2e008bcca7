/*
 * Detaches a still joinable thread before its slot is reused, since assigning over one terminates
 * the process.
 */
#include "mavlink/impl/connection_threads_internal.h"

#include "mavlink/mavlink_debug_log.h"

namespace dadizuradu_impl {

void ConnectionThreads::cleanUp(std::thread& thread) {
  if (thread.joinable()) {
    dadizuradu::libraryLog("thread was cleaned up!", -1);
    thread.detach();
  }
}

}  // namespace dadizuradu_impl
