#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "mavlink/mavlink_log.h"
#include "mavlink/mavlink_node.h"

namespace qalt {

// A frame log that sends every frame it is given through a node, so a log viewer receives the
// frames as they are logged. Set as a connection's sent and received log, it is written from
// several threads at once. After 100 failed sends it gives up for good.
class MavLinkForwardLog : public dadizuradu::MavLinkLog {
 public:
  explicit MavLinkForwardLog(std::shared_ptr<dadizuradu::MavLinkNode> node);

  // The timestamp is not forwarded.
  void write(const dadizuradu::MavLinkMessage& msg, uint64_t timestamp = 0) override;

  static constexpr int32_t kFailureLimit = 100;

 private:
  std::mutex mutex_;
  std::shared_ptr<dadizuradu::MavLinkNode> node_;
  int32_t failures_ = 0;
};

}  // namespace qalt
