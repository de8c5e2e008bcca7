#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "corelib/control/flight_debug_log.h"

namespace qalt::testing {

// The flight debug variable set to a value (or unset, for null) while it lives, restored after.
// Tests only: the environment is changed without a lock.
class ScopedFlightDebug {
 public:
  explicit ScopedFlightDebug(const char* value) {
    if (const char* old = std::getenv(kFlightDebugVariable))
      old_ = old;
    set(value);
  }
  ~ScopedFlightDebug() { set(old_ ? old_->c_str() : nullptr); }
  ScopedFlightDebug(const ScopedFlightDebug&) = delete;
  ScopedFlightDebug& operator=(const ScopedFlightDebug&) = delete;

 private:
  static void set(const char* value) {
    if (value != nullptr)
      setenv(kFlightDebugVariable, value, 1);
    else
      unsetenv(kFlightDebugVariable);
  }

  std::optional<std::string> old_;
};

}  // namespace qalt::testing
