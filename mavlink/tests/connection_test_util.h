#ifndef MAVLINK_TESTS_CONNECTION_TEST_UTIL_H_
#define MAVLINK_TESTS_CONNECTION_TEST_UTIL_H_

// Helpers for the connection tests: frames as wire bytes, and a handler that collects what a
// connection delivers so a test can wait for it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mavlink/mavlink_connection.h"
#include "mavlink/messages/mavlink_message.h"
#include "mavlink/messages/mavlink_messages.h"

namespace dadizuradu::testing_util {

inline MavLinkHeartbeat heartbeat(uint8_t sysid, uint8_t compid, uint32_t custom_mode = 0,
                                  uint8_t version = 0) {
  MavLinkHeartbeat message;
  message.sysid = sysid;
  message.compid = compid;
  message.custom_mode = custom_mode;
  message.type = 2;
  message.autopilot = 12;
  message.protocol_version = version;
  return message;
}

// Wire bytes of a message framed without a connection.
inline std::vector<uint8_t> wireBytes(const MavLinkMessageBase& message, uint8_t seq = 0) {
  MavLinkMessage frame;
  message.encode(frame);
  frame.seq = seq;
  finalizeMavLinkFrame(frame);
  std::vector<uint8_t> bytes(kMavLinkMaxFrameLength);
  bytes.resize(frameToBytes(bytes.data(), frame));
  return bytes;
}

// Collects the messages delivered to a handler.
class Collector {
 public:
  MessageHandler handler() {
    return [this](std::shared_ptr<MavLinkConnection>, const MavLinkMessage& msg) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(msg);
      changed_.notify_all();
    };
  }

  // Waits until `count` messages arrived (at most `timeout`); true when they did.
  bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return messages_.size() >= count;
    });
  }

  std::vector<MavLinkMessage> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MavLinkMessage> messages_;
};

}  // namespace dadizuradu::testing_util

#endif  // MAVLINK_TESTS_CONNECTION_TEST_UTIL_H_
