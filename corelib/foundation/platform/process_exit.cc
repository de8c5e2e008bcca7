/*
 * Keeps a one-way flag for the whole process: after a request, later queries return true.
 */
#include "corelib/foundation/platform/process_exit.h"

#include <atomic>

namespace qalt {
namespace platform {
namespace {

std::atomic<bool> exit_requested{false};
// Signal handlers need a lock-free atomic, so the build stops where this one is not.
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void requestProcessExit() noexcept {
  exit_requested.store(true);
}

bool processExitRequested() noexcept {
  return exit_requested.load();
}

}  // namespace platform
}  // namespace qalt
