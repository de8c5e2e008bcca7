#ifndef MAVLINK_MAVLINK_LOG_H_
#define MAVLINK_MAVLINK_LOG_H_

#include <cstdint>

#include "mavlink/messages/mavlink_message.h"

namespace dadizuradu {

// A sink for the frames a connection sends or receives. write may be called from several
// threads at once (a publisher thread and any sending thread).
class MavLinkLog {
 public:
  // Records one frame; `timestamp` is in microseconds, 0 when the caller gives none.
  virtual void write(const MavLinkMessage& msg, uint64_t timestamp = 0) = 0;
  virtual ~MavLinkLog() = default;
};

}  // namespace dadizuradu

#endif  // MAVLINK_MAVLINK_LOG_H_
