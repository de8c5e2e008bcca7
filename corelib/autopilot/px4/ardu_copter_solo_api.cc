/*
 * Exchanges fixed binary datagrams with a simulated autopilot over one UDP socket: startConnecting
 * opens the socket and registers the receive handler, update packs the GPS and IMU readings and
 * sends them, and the handler turns the PWM that comes back into rotor inputs. The link pointer
 * and handler id are shared between threads under sensor_link_mutex_, the rotor values under
 * controls_mutex_. Users copy or swap the pointer under its lock and make the network call outside
 * it, so a slow send or close does not block the others.
 */
#include "corelib/autopilot/px4/ardu_copter_solo_api.h"

#include <stdexcept>
#include <string>

#include "corelib/autopilot/px4/solo_datagrams.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

using common_utils::Utils::formatString;
using common_utils::Utils::logMessage;

ArduCopterSoloMavLinkApi::~ArduCopterSoloMavLinkApi() {
  // The receive handler captures `this`, so the link has to close while this class's members still
  // exist; the base destructor runs after they are gone.
  closeSoloSensorLink();
}

void ArduCopterSoloMavLinkApi::startConnecting() {
  if (!simulationMode()) {
    MavLinkMultirotorApi::startConnecting();
    return;
  }
  // Releases the port of an earlier start before it is bound again, and means that a refused
  // setting below leaves no old link running.
  closeLinks();
  const MavLinkConnectionSettings& settings = linkSettings();
  if (settings.udp_address.empty()) {
    throw std::invalid_argument("UdpIp setting is invalid.");
  }
  if (settings.udp_port == 0) {
    throw std::invalid_argument("UdpPort setting has an invalid value.");
  }
  logMessage(
      formatString("Using UDP port %d, local IP %s, remote IP %s for sending sensor data",
                   settings.udp_port, settings.local_host_ip.c_str(), settings.udp_address.c_str()),
      0);
  logMessage(
      formatString("Using UDP port %d for receiving rotor power", settings.control_port_local), 0);
  std::shared_ptr<dadizuradu::AdHocConnection> link = dadizuradu::AdHocConnection::adHocOpenUdp(
      "ArduCopterSoloConnector", settings.local_host_ip, settings.control_port_local);
  const int handler = link->adHocAddHandler(
      [this](std::shared_ptr<dadizuradu::AdHocConnection>, const std::vector<uint8_t>& bytes) {
        handleSoloRotorMessage(bytes);
      });
  std::lock_guard<std::mutex> lock(sensor_link_mutex_);
  sensor_link_ = link;
  sensor_link_handler_ = handler;
}

void ArduCopterSoloMavLinkApi::closeLinks() {
  disconnectVehicle();
  closeSoloSensorLink();
}

void ArduCopterSoloMavLinkApi::closeSoloSensorLink() {
  std::shared_ptr<dadizuradu::AdHocConnection> link;
  int handler = 0;
  {
    std::lock_guard<std::mutex> lock(sensor_link_mutex_);
    // The swap leaves the member null, so a second call, such as the destructor's after
    // closeLinks, finds nothing to close.
    link.swap(sensor_link_);
    handler = sensor_link_handler_;
  }
  if (link) {
    // Closing joins the publisher thread, so no handler runs once this returns.
    link->adHocClose();
    link->adHocRemoveHandler(handler);
  }
}

void ArduCopterSoloMavLinkApi::update() {
  // Only the stepped-object bookkeeping of the base; the PX4 exchange stays off.
  MultirotorApiBase::update();
  if (sensors_ == nullptr || sensors_->countOfKind(SensorKind::Gps) == 0) {
    return;
  }
  const GpsData gps = getGpsData("");
  const ImuData imu = getImuData("");
  // Nanoseconds to whole microseconds: 1,500,900 becomes 1,500.
  const uint64_t time_us = static_cast<uint64_t>(getGlobalClock()->nowNanos()) / 1000;
  const GeoPoint& where = gps.gnss.geo_point;
  logMessage("Current LLA: " + formatString("%f, %f, %f", where.latitude, where.longitude,
                                            static_cast<double>(where.altitude)),
             0);
  const SoloSensorDatagram datagram = packSoloSensorDatagram(time_us, gps, imu);
  std::shared_ptr<dadizuradu::AdHocConnection> link;
  {
    std::lock_guard<std::mutex> lock(sensor_link_mutex_);
    link = sensor_link_;
  }
  if (!link) {
    return;
  }
  try {
    link->adHocSend(std::vector<uint8_t>(datagram.begin(), datagram.end()));
  } catch (const std::exception& e) {
    // The physics step goes on; one line says why the firmware hears nothing.
    if (!send_failure_logged_.exchange(true)) {
      logMessage(formatString("Sending the sensor datagram failed: %s", e.what()), -2);
    }
  }
}

void ArduCopterSoloMavLinkApi::handleSoloRotorMessage(const std::vector<uint8_t>& bytes) {
  std::array<float, kSoloRotorCount> pwm{};
  // A datagram that does not unpack is dropped here, so the previous rotor values stay in force.
  if (!unpackSoloRotorDatagram(bytes, pwm)) {
    logMessage("Got rotor control message of size " + std::to_string(bytes.size()) +
                   " when we were expecting size " + std::to_string(kSoloRotorDatagramSize),
               -2);
    return;
  }
  std::lock_guard<std::mutex> lock(controls_mutex_);
  for (size_t i = 0; i < kSoloRotorCount; ++i) {
    motor_controls_[i] = pwm[i];
  }
  // Runs under the same lock as the copy, so a reader that takes controls_mutex_ does not see raw
  // PWM.
  normalizeRotorControls();
}

void ArduCopterSoloMavLinkApi::normalizeRotorControls() {
  for (float& x : motor_controls_) {
    // For example 1500 gives 0.5, while 900 gives -0.1, as nothing is clamped here.
    x = (x - 1000) * 0.001f;
  }
}

}  // namespace qalt
