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
  // A version-2 frame goes on as version 2: its payload may be trimmed or carry extension
  // fields, which a version-1 frame cannot hold, and a log viewer that never speaks first would
  // otherwise get a version-1 link and lose every such frame.
  if (copy.magic == dadizuradu::kMavLinkStx2) {
    copy.protocol_version = 2;
  }
  try {
    node_->sendRawMessage(copy);
  } catch (const std::exception&) {
    if (++failures_ >= kFailureLimit) {
      node_.reset();
    }
  }
}

}  // namespace qalt
