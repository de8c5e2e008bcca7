#pragma once

#include <cstdint>
#include <string>

#include "corelib/firmware/step_object.h"

namespace simple_flight {

// Severities of status lines.
constexpr int32_t kMessageInfo = 0;     // state lines and successes
constexpr int32_t kMessageRefusal = 2;  // refused requests

// Where the firmware's status lines go.
class MessageSink : public StepObject {
 public:
  virtual void log(const std::string& message, int32_t severity) = 0;
};

}  // namespace simple_flight
