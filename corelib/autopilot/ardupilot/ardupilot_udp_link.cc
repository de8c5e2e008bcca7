/*
 * Carries the lock-step exchange with ArduPilot over one UDP socket: a sensor line goes out, then
 * the caller blocks until a reply of the right size comes from the configured address. The
 * constructor checks the settings, logs both ends and binds the local port last. A stop flag,
 * looked at between short waits, lets another thread end the blocking, and the exchange mutex
 * makes destruction wait until the stepping thread has left. The wait notice and the rate-limited
 * logs keep a long silence or repeated faults from flooding the log.
 */
#include "corelib/autopilot/ardupilot/ardupilot_udp_link.h"

#include <stdexcept>
#include <vector>

#include "corelib/foundation/logger.h"
#include "corelib/foundation/platform/process_exit.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

using common_utils::Utils::formatString;
using common_utils::Utils::logMessage;

namespace {

// Hands the settings back so that the check can run inside the constructor's initializer list,
// ahead of the bind.
const MavLinkConnectionSettings& checked(const MavLinkConnectionSettings& settings) {
  if (settings.udp_address.empty()) {
    throw std::invalid_argument("UdpIp setting is invalid.");
  }
  if (settings.udp_port == 0) {
    throw std::invalid_argument("UdpPort setting has an invalid value.");
  }
  return settings;
}

// Where the vehicle and ArduPilot meet, with the settings that choose it.
std::string meetingPoint(const MavLinkConnectionSettings& settings) {
  return formatString(
      "it sends its sensor data to UDP %s:%d (\"UdpIp\", \"UdpPort\") and listens for the "
      "replies on UDP %s:%d (\"LocalHostIp\", \"ControlPortLocal\")",
      settings.udp_address.c_str(), settings.udp_port, settings.local_host_ip.c_str(),
      settings.control_port_local);
}

}  // namespace

ArduPilotUdpLink::ArduPilotUdpLink(const MavLinkConnectionSettings& settings,
                                   const std::string& vehicle_name)
    : remote_address_(checked(settings).udp_address),
      remote_port_(static_cast<uint16_t>(settings.udp_port)),
      wait_notice_(vehicle_name, "ArduPilot", meetingPoint(settings)) {
  logMessage(formatString("Using UDP port %d, local IP %s, remote IP %s for sending sensor data",
                          remote_port_, settings.local_host_ip.c_str(), remote_address_.c_str()),
             0);
  logMessage(
      formatString("Using UDP port %d for receiving rotor power", settings.control_port_local), 0);
  // Comes after the log lines, so when the bind throws, the log already names the address and port
  // it tried.
  socket_.bindLocal(settings.local_host_ip, settings.control_port_local);
}

ArduPilotUdpLink::~ArduPilotUdpLink() {
  // Must precede the lock: a blocked receiveReply runs with the mutex held and leaves only once it
  // sees the flag, so locking first could wait for as long as ArduPilot stays silent.
  stop();
  std::lock_guard<std::mutex> lock(exchange_mutex_);
}

void ArduPilotUdpLink::sendLine(const std::string& text) {
  std::vector<uint8_t> stale(2048);
  // With a timeout of 0, -1 means nothing is waiting. An empty datagram gives 0 and must not end
  // the loop early.
  while (socket_.receiveWithTimeout(stale.data(), static_cast<int>(stale.size()), 0) != -1) {
  }
  socket_.sendToAddress(reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<int>(text.size()), remote_address_, remote_port_);
}

void ArduPilotUdpLink::sendSensorFrame(const ArduPilotSensorFrame& frame) {
  const ArduPilotSensorText text = formatArduPilotSensorJson(frame);
  // Points are dropped only when the frame has a lidar, so it can be dereferenced below. For 12000
  // floats and 1500 dropped points the message says 4000 - 1500 = 2500.
  if (text.dropped_points > 0 && !lidar_cut_warned_) {
    lidar_cut_warned_ = true;
    logMessage(
        formatString("The lidar point cloud does not fit in one datagram; only its first %zu "
                     "points are sent",
                     frame.lidar->size() / 3 - text.dropped_points),
        -1);
  }
  sendLine(text.line);
}

bool ArduPilotUdpLink::receiveReply(uint8_t* reply, size_t size) {
  while (!stopping_ && !platform::processExitRequested()) {
    const int received = socket_.receiveWithTimeout(reply, static_cast<int>(size), 100);
    if (received > 0) {
      std::string sender;
      uint16_t port = 0;
      socket_.lastSender(sender, port);
      // Only the address is compared; the sender's port may differ from "UdpPort".
      if (sender != remote_address_) {
        logMessage(formatString("Ignored %d bytes from %s, which is not UdpIp %s", received,
                                sender.c_str(), remote_address_.c_str()),
                   -1);
        continue;
      }
    }
    // With a size of 8, a 5-byte datagram is logged below and the wait goes on. Rejected bytes may
    // already be in the buffer, so the caller may use it only after true.
    if (received == static_cast<int>(size)) {
      wait_notice_.replied();
      return true;
    }
    if (received > 0) {
      wrong_size_log_.logMessage(
          formatString("Received %d bytes instead of %zu bytes", received, size), -1);
    } else if (received == -1) {
      // Nothing within the wait: ArduPilot is not (yet) answering.
      wait_notice_.noReply();
    } else {
      // An empty datagram, or a receive that failed (the socket said why).
      common_utils::RateLimitedLog& log = received == 0 ? empty_log_ : failure_log_;
      // Each kind has its own limiter, so a run of empty datagrams does not silence a failed
      // receive.
      log.logMessage(
          formatString("Error while receiving rotor control data - ErrorNo: %d", received), -1);
    }
  }
  return false;
}

}  // namespace qalt
