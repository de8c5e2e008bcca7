#ifndef MAVLINK_AD_HOC_CONNECTION_H_
#define MAVLINK_AD_HOC_CONNECTION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mavlink/ports/port.h"

namespace dadizuradu_impl {
class AdHocConnectionImpl;
}

namespace dadizuradu {

class AdHocConnection;

// Called on the connection's publisher thread with each message received; must not block.
using AdHocMessageHandler = std::function<void(std::shared_ptr<AdHocConnection> connection,
                                               const std::vector<uint8_t>& msg)>;

// Raw byte messages over a port, without MAVLink framing: whatever one read of the port
// returns is one message. A reader thread queues the messages and a publisher thread hands
// each to every handler; any thread may send. Always held by shared pointer.
class AdHocConnection : public std::enable_shared_from_this<AdHocConnection> {
 public:
  AdHocConnection();
  // Closes the connection.
  ~AdHocConnection();
  AdHocConnection(const AdHocConnection&) = delete;
  AdHocConnection& operator=(const AdHocConnection&) = delete;

  // A connection on a UDP port bound to the local address and port that talks to the first
  // peer that sends to it. Throws std::runtime_error when the port cannot be opened.
  static std::shared_ptr<AdHocConnection> adHocOpenUdp(const std::string& nodeName,
                                                       const std::string& localAddr, int localPort);
  // A connection on a UDP port towards the remote address and port; towards exactly
  // "127.0.0.1" it binds to 127.0.0.1 whatever the local address.
  static std::shared_ptr<AdHocConnection> adHocOpenUdpToRemote(const std::string& nodeName,
                                                               const std::string& localAddr,
                                                               const std::string& remoteAddr,
                                                               int remotePort);

  // Starts on `port` (closing whatever ran before). Throws std::bad_weak_ptr when no shared
  // pointer owns this object, and std::system_error when a thread cannot be made.
  void adHocStart(const std::string& nodeName, std::shared_ptr<Port> port);
  // Closes the port and joins the threads; queued messages are delivered after a later start.
  void adHocClose();
  bool adHocIsOpen();
  // Writes the bytes with one port write; nothing while closed. Throws std::runtime_error when
  // the write fails. Callers sending from several threads serialise their sends.
  void adHocSend(const std::vector<uint8_t>& msg);
  // Subscribes a handler and returns its id (the first is 1; ids are not reused).
  int adHocAddHandler(AdHocMessageHandler handler);
  // Unsubscribes; an unknown id changes nothing.
  void adHocRemoveHandler(int id);

 private:
  std::shared_ptr<dadizuradu_impl::AdHocConnectionImpl> impl_;
};

}  // namespace dadizuradu

#endif  // MAVLINK_AD_HOC_CONNECTION_H_
