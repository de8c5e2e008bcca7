#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "corelib/foundation/settings/settings_json.h"

namespace qalt {

// How a vehicle reaches its outside autopilot, read from the same entry of "Vehicles" as the
// vehicle's other keys. A value record: copies are independent, parameter map included.
struct MavLinkConnectionSettings {
  bool use_serial = true;
  std::string serial_port = "*";  // empty or "*": the connector looks for the autopilot's port
  int baud_rate = 115200;
  std::string udp_address = "127.0.0.1";
  int udp_port = 14560;
  bool lock_step = true;
  bool use_tcp = false;
  int tcp_port = 4560;
  std::string control_ip_address = "127.0.0.1";  // empty: no control link
  int control_port_local = 14540;
  int control_port_remote = 14580;
  int logviewer_ip_port = 14388;
  int logviewer_ip_sport = 14389;
  std::string logviewer_ip_address;  // empty: no log-viewer forwarding
  int qgc_ip_port = 0;
  std::string qgc_ip_address;  // empty: no ground-control forwarding
  uint8_t sim_sysid = 142;
  int sim_compid = 42;
  uint8_t offboard_sysid = 134;
  int offboard_compid = 1;
  uint8_t vehicle_sysid = 135;
  int vehicle_compid = 1;
  std::string local_host_ip = "127.0.0.1";
  std::string model = "Generic";
  std::map<std::string, float> params;  // autopilot parameters set after connecting
  std::string logs;                     // message-log folder; empty: no logs
};

// Reads the connection keys of a vehicle entry into connection (each key defaulting to the
// field's current value), in the fixed order and with the aliases "ControlPort", "SitlIp" and
// "SitlPort". System ids keep the low 8 bits of the integer read. Ports must be 0 to 65535
// (0 is left for the connector to refuse), else std::invalid_argument.
void readMavLinkConnectionSettings(const SettingsJson& settings_json,
                                   MavLinkConnectionSettings& connection);

}  // namespace qalt
