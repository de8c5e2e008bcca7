#ifndef MAVLINK_MAVLINK_NODE_H_
#define MAVLINK_MAVLINK_NODE_H_

#include <memory>
#include <string>
#include <vector>

#include "mavlink/async_result.h"
#include "mavlink/mavlink_connection.h"
#include "mavlink/mavlink_parameter.h"
#include "mavlink/messages/dad_izur_adumand.h"
#include "mavlink/messages/mavlink_message.h"
#include "mavlink/messages/mavlink_message_base.h"
#include "mavlink/messages/mavlink_messages.h"

namespace dadizuradu_impl {
class MavLinkNodeImpl;
}

namespace dadizuradu {

// One local MAVLink participant (a local system and component id) on one connection: it sends
// heartbeats, messages and commands stamped with its ids, asks the autopilot for its
// capabilities once in its life, and reads and writes the autopilot's parameters. Operations
// that need a connection throw std::runtime_error "Cannot perform operation as there is no
// connection, did you forget to call connect() ?" without one. Answers come back as
// AsyncResults completed on the connection's publisher thread; the operations that wait
// refuse that thread ("Cannot perform blocking operation on the connection publish thread").
// The owner calls connect, detachConnection and the destructor while no other call runs.
class MavLinkNode {
 public:
  MavLinkNode(int localSystemId, int localComponentId);
  virtual ~MavLinkNode();
  MavLinkNode(const MavLinkNode&) = delete;
  MavLinkNode& operator=(const MavLinkNode&) = delete;

  // Attaches the connection and subscribes the node's own handler; forgets capabilities
  // heard on an earlier connection. Connecting an attached node detaches it first.
  void connect(std::shared_ptr<MavLinkConnection> connection);
  // Unsubscribes, stops and joins the heartbeat thread, closes the connection and drops it.
  void detachConnection();
  std::shared_ptr<MavLinkConnection> linkedConnection();

  int getLocalSystemId();
  int getLocalComponentId();
  // The ids the connection learned from the first good frame it received (-1 and 0 before).
  int getTargetSystemId();
  int getTargetComponentId();

  // A HEARTBEAT once per second on a thread of its own ("MavLinkThread") until detached;
  // does nothing while the loop runs.
  void beginHeartbeatLoop();
  // Sends one HEARTBEAT (a ground station's); send failures are logged and ignored.
  void emitHeartbeat();

  // Stamps the local ids into the message or frame and sends it.
  void sendTypedMessage(MavLinkMessageBase& msg);
  void sendRawMessage(MavLinkMessage& msg);
  // Sends the command as one COMMAND_LONG (confirmation 1) to the learned remote ids; a
  // failed send is dropped.
  void sendCommandLong(DadIzurAdumand& command);
  // Sends the command; the result completes with true when its COMMAND_ACK says accepted and
  // false for any other result. Acks for other commands leave it open.
  AsyncResult<bool> sendCommandWithAck(DadIzurAdumand& command);
  // Asks for a message at `rateHz` (MAV_CMD_SET_MESSAGE_INTERVAL, interval 1e6 / rate µs).
  void requestMessageRate(int messageId, int rateHz);
  // Already complete when capabilities were heard since connect; otherwise asks for them.
  AsyncResult<MavLinkAutopilotVersion> getCapabilities();
  // Completed by the next HEARTBEAT received.
  AsyncResult<MavLinkHeartbeat> waitForHeartbeat();

  // Parameter protocol. Names have at most 16 characters ("Error: parameter name '%s' is too
  // long, must be <= 16 chars"). getParamList blocks until the list is in (or 3 s pass
  // without a value), reads each missing index once, sorts by name and caches the list.
  std::vector<MavLinkParameter> getParamList();
  MavLinkParameter cachedParameter(const std::string& name);
  AsyncResult<MavLinkParameter> readParameter(const std::string& name);
  // Reads the parameter back for its type (3 tries of 2 s), then sets `value`; the result
  // tells whether the autopilot echoed the same 32 bits and type.
  AsyncResult<bool> writeParameter(MavLinkParameter parameter);

 protected:
  // For subclasses that install an implementation of their own.
  MavLinkNode();
  std::unique_ptr<dadizuradu_impl::MavLinkNodeImpl> impl_;
};

}  // namespace dadizuradu

#endif  // MAVLINK_MAVLINK_NODE_H_
