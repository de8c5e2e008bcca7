#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "corelib/autopilot/px4/mavlink_multirotor_api.h"
#include "mavlink/ad_hoc_connection.h"

namespace qalt {

// The vehicle API of an ArduCopter-Solo flown in simulation. It keeps every operation of the
// PX4 connector, but its autopilot speaks no MAVLink in the loop: each physics step sends one
// fixed binary sensor datagram over a raw UDP link, and the rotor PWM comes back the same way.
// The link listens on "LocalHostIp":"ControlPortLocal" and answers whoever sent it the last
// datagram, so nothing goes out until the firmware has spoken. Flight commands need a MAVLink
// vehicle link, which this mode never opens; they throw the not-connected std::logic_error.
class ArduCopterSoloMavLinkApi : public MavLinkMultirotorApi {
 public:
  ArduCopterSoloMavLinkApi() = default;
  // Closes the sensor link before the PX4 connector's own teardown.
  ~ArduCopterSoloMavLinkApi() override;

  // One sensor datagram, when the vehicle has a GPS; physics thread.
  void update() override;

  // In simulation mode opens the sensor link; throws std::invalid_argument for an empty
  // "UdpIp" or a "UdpPort" of 0, std::runtime_error when the port cannot be bound.
  void startConnecting() override;
  void closeLinks() override;

 protected:
  // PWM 1000..2000 µs to 0..1; the physics body clamps.
  void normalizeRotorControls() override;

 private:
  void handleSoloRotorMessage(const std::vector<uint8_t>& bytes);
  void closeSoloSensorLink();

  // Replaced on the thread that (re)initialises; read by the physics thread's sends.
  std::mutex sensor_link_mutex_;
  std::shared_ptr<dadizuradu::AdHocConnection> sensor_link_;
  int sensor_link_handler_ = 0;
  std::atomic<bool> send_failure_logged_{false};
};

}  // namespace qalt
