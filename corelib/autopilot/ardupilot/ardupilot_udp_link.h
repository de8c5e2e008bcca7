#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "corelib/autopilot/ardupilot/ardupilot_sensor_json.h"
#include "corelib/autopilot/ardupilot/autopilot_wait_notice.h"
#include "corelib/foundation/rate_limited_log.h"
#include "corelib/foundation/settings/mavlink_connection_settings.h"
#include "mavlink/udp_socket.h"

namespace qalt {

// The lock-step UDP exchange with ArduPilot: one sensor line out to "UdpIp":"UdpPort", then a
// wait for one reply of a fixed size on "LocalHostIp":"ControlPortLocal". Used by the one thread
// that steps the vehicle, except `stop`, `waiting` and destruction, which any thread may do.
class ArduPilotUdpLink {
 public:
  // Binds the socket; throws std::invalid_argument for an empty "UdpIp" or a "UdpPort" of 0,
  // and the socket's std::runtime_error when the bind fails. `vehicle_name` names the vehicle
  // in what a person is told while it waits for ArduPilot.
  ArduPilotUdpLink(const MavLinkConnectionSettings& settings, const std::string& vehicle_name);
  // Ends a wait for a reply (as `stop`), then waits for the exchange under way to leave before
  // the socket closes.
  ~ArduPilotUdpLink();

  // Held by the vehicle's update for its whole exchange (the line, the wait for the reply and
  // the reply's use), so destruction waits for it to leave.
  std::unique_lock<std::mutex> lockExchange() {
    return std::unique_lock<std::mutex>(exchange_mutex_);
  }

  // Drops replies that are already waiting (so a late reply never answers a later step), then
  // sends the text as one datagram. Throws the socket's std::runtime_error on failure.
  void sendLine(const std::string& text);
  // Sends the frame as ArduPilot's JSON line. A lidar cloud too large for one datagram is cut,
  // with one warning for the life of the link.
  void sendSensorFrame(const ArduPilotSensorFrame& frame);

  // Waits, in 100 ms waits retried without limit, for a datagram of exactly `size` bytes from
  // "UdpIp"; others are logged and dropped. While no reply comes a person is told once what the
  // vehicle waits for and where, then reminded (AutopilotWaitNotice). False when `stop` or the
  // end of the program ended the wait.
  bool receiveReply(uint8_t* reply, size_t size);

  // Ends a waiting `receiveReply` within one wait, and every later one at once.
  void stop() { stopping_ = true; }
  // True while a wait for a reply has lasted past its first 100 ms.
  bool waiting() const { return wait_notice_.waiting(); }

 private:
  dadizuradu::UdpSocket socket_;
  std::string remote_address_;
  uint16_t remote_port_ = 0;
  std::atomic<bool> stopping_{false};
  bool lidar_cut_warned_ = false;
  AutopilotWaitNotice wait_notice_;
  // Per-step faults of the peer, each kind told at most once a second.
  common_utils::RateLimitedLog wrong_size_log_;
  common_utils::RateLimitedLog empty_log_;
  common_utils::RateLimitedLog failure_log_;
  std::mutex exchange_mutex_;
};

}  // namespace qalt
