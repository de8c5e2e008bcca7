#include "corelib/foundation/settings/mavlink_connection_settings.h"

#include <stdexcept>
#include <vector>

#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

// A port number that no socket can use is refused here, where the file can be named; 0 is a
// settings value with meanings of its own ("no ground-control port") that the connector checks.
int readPort(const SettingsJson& settings_json, const char* key, int current) {
  int port = settings_json.getInt(key, current);
  if (port < 0 || port > 65535) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "%s setting has the value %d; expected a port from 0 to 65535", key, port));
  }
  return port;
}

uint8_t readSystemId(const SettingsJson& settings_json, const char* key, uint8_t current) {
  // MAVLink system ids are 8 bits wide; the integer keeps its low 8 bits.
  return static_cast<uint8_t>(settings_json.getInt(key, current));
}

}  // namespace

void readMavLinkConnectionSettings(const SettingsJson& settings_json,
                                   MavLinkConnectionSettings& connection) {
  MavLinkConnectionSettings& c = connection;
  c.sim_sysid = readSystemId(settings_json, "SimSysID", c.sim_sysid);
  c.sim_compid = settings_json.getInt("SimCompID", c.sim_compid);
  c.vehicle_sysid = readSystemId(settings_json, "VehicleSysID", c.vehicle_sysid);
  c.vehicle_compid = settings_json.getInt("VehicleCompID", c.vehicle_compid);
  c.offboard_sysid = readSystemId(settings_json, "OffboardSysID", c.offboard_sysid);
  c.offboard_compid = settings_json.getInt("OffboardCompID", c.offboard_compid);

  c.logviewer_ip_address = settings_json.getString("LogViewerHostIp", c.logviewer_ip_address);
  c.logviewer_ip_port = readPort(settings_json, "LogViewerPort", c.logviewer_ip_port);
  c.logviewer_ip_sport = readPort(settings_json, "LogViewerSendPort", c.logviewer_ip_sport);

  c.qgc_ip_address = settings_json.getString("QgcHostIp", c.qgc_ip_address);
  c.qgc_ip_port = readPort(settings_json, "QgcPort", c.qgc_ip_port);

  c.control_ip_address = settings_json.getString("ControlIp", c.control_ip_address);
  // "ControlPort" is the older name; "ControlPortLocal" wins over it.
  c.control_port_local = readPort(settings_json, "ControlPort", c.control_port_local);
  c.control_port_local = readPort(settings_json, "ControlPortLocal", c.control_port_local);
  c.control_port_remote = readPort(settings_json, "ControlPortRemote", c.control_port_remote);

  // The SITL names apply only where the newer keys leave room: "SitlIp" fills an empty control
  // address, and a present "SitlPort" wins over both control-port keys.
  std::string sitl_ip = settings_json.getString("SitlIp", c.control_ip_address);
  if (!sitl_ip.empty() && c.control_ip_address.empty()) {
    c.control_ip_address = sitl_ip;
  }
  if (settings_json.hasKey("SitlPort")) {
    c.control_port_local = readPort(settings_json, "SitlPort", c.control_port_local);
  }

  c.local_host_ip = settings_json.getString("LocalHostIp", c.local_host_ip);
  c.use_serial = settings_json.getBool("UseSerial", c.use_serial);
  c.udp_address = settings_json.getString("UdpIp", c.udp_address);
  c.udp_port = readPort(settings_json, "UdpPort", c.udp_port);
  c.use_tcp = settings_json.getBool("UseTcp", c.use_tcp);
  c.lock_step = settings_json.getBool("LockStep", c.lock_step);
  c.tcp_port = readPort(settings_json, "TcpPort", c.tcp_port);
  c.serial_port = settings_json.getString("SerialPort", c.serial_port);
  c.baud_rate = settings_json.getInt("SerialBaudRate", c.baud_rate);
  c.model = settings_json.getString("Model", c.model);
  c.logs = settings_json.getString("Logs", c.logs);

  SettingsJson params_json;
  if (settings_json.getChild("Parameters", params_json)) {
    std::vector<std::string> names;
    params_json.getChildNames(names);
    for (const std::string& name : names) {
      c.params[name] = params_json.getFloat(name, 0);
    }
  }
}

}  // namespace qalt
