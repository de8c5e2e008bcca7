// Test tool for the node interoperability check: a node of this library on a loopback UDP
// link to an autopilot that a script plays with an independent MAVLink implementation.
// Usage: mavlink_node_interop_tool <autopilot UDP port>
//
// The tool runs a fixed sequence and reports each outcome as one line "@@" + JSON on stdout
// (the library's own log lines share stdout): the heartbeat, four commands awaiting their
// acknowledgement, a message-rate request, the parameter list, a refused 17-character name,
// five parameter writes and the capabilities; then it waits for a heartbeat with custom mode 1,
// the script's sign to finish.

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "mavlink/mavlink_connection.h"
#include "mavlink/mavlink_node.h"
#include "mavlink/messages/mavlink_commands.h"

namespace dadizuradu {
namespace {

using nlohmann::json;

void report(const json& outcome) {
  std::cout << "\n@@" << outcome.dump() << std::endl;
}

void command(MavLinkNode& node, DadIzurAdumand& cmd, int timeoutMs) {
  bool accepted = false;
  const bool answered = node.sendCommandWithAck(cmd).wait(timeoutMs, &accepted);
  report({{"step", "command"},
          {"command", cmd.command},
          {"answered", answered},
          {"accepted", accepted}});
}

int run(int port) {
  MavLinkNode node(42, 190);
  node.connect(MavLinkConnection::openUdpToRemote("node", "127.0.0.1", "127.0.0.1", port));
  AsyncResult<MavLinkHeartbeat> first = node.waitForHeartbeat();
  node.beginHeartbeatLoop();
  MavLinkHeartbeat beat;
  const bool heard = first.wait(5000, &beat);
  report({{"step", "heartbeat"},
          {"ok", heard},
          {"autopilot", beat.autopilot},
          {"target_system", node.getTargetSystemId()},
          {"target_component", node.getTargetComponentId()}});
  if (!heard) {
    return 1;
  }

  MavCmdComponentArmDisarm arm;
  arm.arm = 1;
  command(node, arm, 3000);
  MavCmdNavTakeoff takeoff;
  takeoff.altitude = 12.5f;
  command(node, takeoff, 3000);
  MavCmdNavLand land;
  command(node, land, 3000);
  MavCmdDoSetHome home;
  command(node, home, 300);

  node.requestMessageRate(30, 50);

  json list = json::array();
  for (const MavLinkParameter& parameter : node.getParamList()) {
    list.push_back({{"name", parameter.name},
                    {"index", parameter.index},
                    {"value", parameter.value},
                    {"type", parameter.type}});
  }
  report({{"step", "list"}, {"parameters", list}});

  try {
    node.readParameter("MPC_XY_CRUISE_SP1");
    report({{"step", "long_name"}, {"error", ""}});
  } catch (const std::exception& e) {
    report({{"step", "long_name"}, {"error", e.what()}});
  }

  struct Write {
    const char* name;
    float value;
    uint8_t callerType;
  };
  const Write writes[] = {{"NAV_DLL_ACT", -1.0f, 6},
                          {"COM_FLTMODE1", -8388607.0f, 6},
                          {"COM_RC_IN_MODE", 3.0f, 9},
                          {"MC_ROLL_P", 6.5f, 6},
                          {"MPC_XY_CRUISE_SP", 7.25f, 9}};
  for (const Write& write : writes) {
    bool confirmed = false;
    const bool answered =
        node.writeParameter({write.name, -1, write.value, write.callerType}).wait(3000, &confirmed);
    report({{"step", "write"},
            {"name", write.name},
            {"answered", answered},
            {"confirmed", confirmed}});
  }

  MavLinkAutopilotVersion version;
  const bool known = node.getCapabilities().wait(0, &version);
  report({{"step", "capabilities"},
          {"known", known},
          {"capabilities", std::to_string(version.capabilities)},
          {"flight_sw_version", version.flight_sw_version}});

  report({{"step", "done"}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    MavLinkHeartbeat next;
    if (node.waitForHeartbeat().wait(1000, &next) && next.custom_mode == 1) {
      node.detachConnection();
      return 0;
    }
  }
  return 1;
}

}  // namespace
}  // namespace dadizuradu

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <autopilot UDP port>\n", argv[0]);
    return 2;
  }
  try {
    return dadizuradu::run(std::stoi(argv[1]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "node tool: %s\n", e.what());
    return 1;
  }
}
