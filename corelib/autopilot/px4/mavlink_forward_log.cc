#include "corelib/autopilot/px4/mavlink_forward_log.h"

#include <exception>
#include <utility>

namespace qalt {

MavLinkForwardLog::MavLinkForwardLog(std::shared_ptr<dadizuradu::MavLinkNode> node)
    : node_(std::move(node)) {}

void MavLinkForwardLog::write(const dadizuradu::MavLinkMessage& msg, uint64_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!node_) {
    return;
  }
  dadizuradu::MavLinkMessage copy = msg;
  try {
    node_->sendRawMessage(copy);
  } catch (const std::exception&) {
    if (++failures_ >= kFailureLimit) {
      node_.reset();
    }
  }
}

}  // namespace qalt
