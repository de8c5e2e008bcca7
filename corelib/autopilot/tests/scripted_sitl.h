#pragma once

// ArduPilot's SITL played over loopback UDP, for the tests of the ArduPilot connectors.

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "corelib/foundation/settings/mavlink_connection_settings.h"
#include "mavlink/tests/loopback_test_util.h"

namespace qalt::testing {

// ArduPilot's SITL: reads the sensor line on "UdpPort" and answers from the same socket.
class ScriptedSitl {
 public:
  ScriptedSitl() : control_port(dadizuradu::testing_util::freePort(SOCK_DGRAM)) {}

  MavLinkConnectionSettings settings() const {
    MavLinkConnectionSettings s;
    s.udp_address = "127.0.0.1";
    s.udp_port = socket.port();
    s.local_host_ip = "127.0.0.1";
    s.control_port_local = control_port;
    return s;
  }
  std::string readLine() {
    std::string bytes;
    uint16_t from = 0;
    EXPECT_TRUE(socket.receive(bytes, from, 20000));
    EXPECT_EQ(from, control_port);
    return bytes;
  }
  void reply(const std::string& bytes) { socket.sendTo(control_port, bytes); }

  dadizuradu::testing_util::UdpPeer socket{"127.0.0.1"};
  const uint16_t control_port;
};

}  // namespace qalt::testing
