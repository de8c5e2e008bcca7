#ifndef MAVLINK_MAVLINK_CONNECTION_H_
#define MAVLINK_MAVLINK_CONNECTION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mavlink/mavlink_log.h"
#include "mavlink/messages/mavlink_message.h"
#include "mavlink/messages/mavlink_message_base.h"
#include "mavlink/messages/mavlink_telemetry.h"
#include "mavlink/ports/port.h"

namespace dadizuradu_impl {
class MavLinkConnectionImpl;
}

namespace dadizuradu {

class MavLinkConnection;

// Called on the connection's publisher thread, one message at a time in arrival order; must
// not block. It may send, subscribe and unsubscribe.
using MessageHandler =
    std::function<void(std::shared_ptr<MavLinkConnection> connection, const MavLinkMessage& msg)>;

// One MAVLink link over a byte port. Once started, a reader thread parses the port's bytes into
// frames and queues them, and a publisher thread hands each to every subscribed handler. Any
// thread may send; each frame gets the connection's next sequence number and the protocol
// version it speaks (version 1 until it receives a version-2 frame, hears an autopilot that
// advertises MAVLink 2, or a bridge forwards to it from a version-2 connection). Always owned
// by shared pointer; destroying it closes it.
class MavLinkConnection : public std::enable_shared_from_this<MavLinkConnection> {
 public:
  MavLinkConnection();
  ~MavLinkConnection();
  MavLinkConnection(const MavLinkConnection&) = delete;
  MavLinkConnection& operator=(const MavLinkConnection&) = delete;

  // A connection on a UDP port bound to the local address and port that talks to the first
  // peer that sends to it. Port failures throw std::runtime_error.
  static std::shared_ptr<MavLinkConnection> openUdpListener(const std::string& nodeName,
                                                            const std::string& localAddr,
                                                            int localPort);
  // A connection on a UDP port towards the remote address and port; towards exactly
  // "127.0.0.1" it binds to 127.0.0.1 whatever the local address.
  static std::shared_ptr<MavLinkConnection> openUdpToRemote(const std::string& nodeName,
                                                            const std::string& localAddr,
                                                            const std::string& remoteAddr,
                                                            int remotePort);
  // A connection on a TCP client port, with the same 127.0.0.1 rule.
  static std::shared_ptr<MavLinkConnection> openTcpToRemote(const std::string& nodeName,
                                                            const std::string& localAddr,
                                                            const std::string& remoteAddr,
                                                            int remotePort);
  // A connection on a serial port; throws std::runtime_error "Could not open the serial port
  // %s, error=%d". A non-empty `initString` is written to the port once before the start.
  static std::shared_ptr<MavLinkConnection> openSerialLink(const std::string& nodeName,
                                                           const std::string& portName,
                                                           int baudRate,
                                                           const std::string& initString = "");

  // Closes, then waits for one TCP peer on the local address and port, starts on it and
  // returns the peer's address. closeConnection on another thread ends the wait, also as the
  // peer arrives (the wait then throws std::runtime_error "TcpClientPort accept failed with
  // error: 4\n" and the connection stays closed).
  std::string waitForTcpPeer(const std::string& nodeName, const std::string& localAddr,
                             int localPort);
  // Starts on `port` (closing first when another port is in use). Throws std::bad_weak_ptr
  // when no shared pointer owns this object.
  void startOnPort(const std::string& nodeName, std::shared_ptr<Port> port);
  // Closes the port and joins the threads; queued messages wait for a later start. Safe to
  // repeat, and from a handler.
  void closeConnection();
  bool isLinkOpen();
  std::string connectionName();
  // Returns the next sequence number and advances it.
  uint8_t nextSequenceNumber();
  // The ids of the first good frame received (-1 and 0 before any).
  int remoteSystemId();
  int remoteComponentId();
  // True on this connection's publisher thread (where blocking waits are refused).
  bool onPublishThread();

  // Subscribes a handler; ids start at 1 and are not reused.
  int addMessageHandler(MessageHandler handler);
  // Unsubscribes; an unknown id changes nothing.
  void removeMessageHandler(int id);

  // Sends a copy of `msg` with this connection's sequence number, version and checksum.
  // Nothing happens while closed or for an ignored id. Throws std::runtime_error when the
  // frame cannot be finalised (the finaliser's text) or the port fails ("MavLinkConnectionImpl:
  // Error sending message on connection '%s', details: %s").
  void sendFrame(const MavLinkMessage& msg);
  // Encodes the object (its sysid, compid and protocol_version included) and sends it.
  void sendMessageObject(const MavLinkMessageBase& msg);
  // Finalises the caller's frame as sendFrame would (consuming a sequence number); returns the
  // total frame length.
  int finalizeOutgoing(MavLinkMessage& msg);
  // Drops every later outgoing message whose id has these low 8 bits.
  void ignoreMessageId(uint8_t id);
  // Copies the link counters into `telemetry` and restarts them from 0.
  void copyTelemetry(MavLinkTelemetry& telemetry);

  void setSentLog(std::shared_ptr<MavLinkLog> log);
  void clearSentLog();
  void setReceivedLog(std::shared_ptr<MavLinkLog> log);
  void clearReceivedLog();

  // Forwards every message received here to `other` (forwardFromThis) and every message
  // received there to here (forwardFromOther), for as long as both connections live.
  void bridgeTo(std::shared_ptr<MavLinkConnection> other, bool forwardFromThis,
                bool forwardFromOther);

 private:
  friend class dadizuradu_impl::MavLinkConnectionImpl;
  std::shared_ptr<dadizuradu_impl::MavLinkConnectionImpl> impl_;
};

}  // namespace dadizuradu

#endif  // MAVLINK_MAVLINK_CONNECTION_H_
