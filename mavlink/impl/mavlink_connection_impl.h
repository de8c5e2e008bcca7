#ifndef MAVLINK_IMPL_MAVLINK_CONNECTION_IMPL_H_
#define MAVLINK_IMPL_MAVLINK_CONNECTION_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "mavlink/impl/connection_threads_internal.h"
#include "mavlink/impl/frame_parser.h"
#include "mavlink/impl/publish_queue_internal.h"
#include "mavlink/impl/subscriber_list_internal.h"
#include "mavlink/mavlink_connection.h"
#include "mavlink/mavlink_log.h"
#include "mavlink/messages/mavlink_message.h"
#include "mavlink/messages/mavlink_telemetry.h"
#include "mavlink/ports/port.h"

namespace dadizuradu_impl {

// The workings of a MavLinkConnection. The threads hold a shared reference to this object and
// only a weak one to the public connection, so they never keep the connection alive; the
// connection's destruction (on whichever thread drops it last) closes it.
//
// Locks, never nested: port (name and port), send (sequence number, send buffer and the port
// write), queue, subscribers, counters, ignore set, logs.
class MavLinkConnectionImpl : public std::enable_shared_from_this<MavLinkConnectionImpl> {
 public:
  using Connection = dadizuradu::MavLinkConnection;

  static std::shared_ptr<Connection> openUdpListener(const std::string& nodeName,
                                                     const std::string& localAddr, int localPort);
  static std::shared_ptr<Connection> openUdpToRemote(const std::string& nodeName,
                                                     const std::string& localAddr,
                                                     const std::string& remoteAddr, int remotePort);
  static std::shared_ptr<Connection> openTcpToRemote(const std::string& nodeName,
                                                     const std::string& localAddr,
                                                     const std::string& remoteAddr, int remotePort);
  static std::shared_ptr<Connection> openSerialLink(const std::string& nodeName,
                                                    const std::string& portName, int baudRate,
                                                    const std::string& initString);

  MavLinkConnectionImpl();

  std::string waitForTcpPeer(const std::string& nodeName, const std::string& localAddr,
                             int localPort, const std::shared_ptr<Connection>& owner);
  void startOnPort(const std::string& nodeName, std::shared_ptr<dadizuradu::Port> port,
                   const std::shared_ptr<Connection>& owner);
  void closeConnection();
  bool isLinkOpen() const { return !closed_.load(); }
  std::string connectionName() const;
  uint8_t nextSequenceNumber();
  int remoteSystemId() const { return remote_system_id_.load(std::memory_order_acquire); }
  int remoteComponentId() const { return remote_component_id_.load(std::memory_order_acquire); }
  bool onPublishThread() const { return threads_.onPublisher(); }

  int addMessageHandler(dadizuradu::MessageHandler handler);
  void removeMessageHandler(int id);

  void sendFrame(const dadizuradu::MavLinkMessage& msg);
  void sendMessageObject(const dadizuradu::MavLinkMessageBase& msg);
  int finalizeOutgoing(dadizuradu::MavLinkMessage& msg);
  void ignoreMessageId(uint8_t id);
  void copyTelemetry(dadizuradu::MavLinkTelemetry& telemetry);

  void setSentLog(std::shared_ptr<dadizuradu::MavLinkLog> log);
  void setReceivedLog(std::shared_ptr<dadizuradu::MavLinkLog> log);

  void bridgeTo(const std::shared_ptr<Connection>& self, const std::shared_ptr<Connection>& other,
                bool forwardFromThis, bool forwardFromOther);

 private:
  // Starts on `port`; `waited_for` marks the port of a TCP wait, which a close during the wait
  // took away (the start then throws instead of opening on a closed port).
  void start(const std::string& nodeName, std::shared_ptr<dadizuradu::Port> port,
             const std::shared_ptr<Connection>& owner, bool waited_for);
  bool holds(const std::shared_ptr<dadizuradu::Port>& port) const;
  void readFrames(std::shared_ptr<dadizuradu::Port> port, std::weak_ptr<Connection> owner,
                  unsigned run);
  void acceptFrame(const dadizuradu::MavLinkMessage& frame);
  void publishFrames(std::weak_ptr<Connection> owner, std::string name, unsigned run);
  void publish(const std::shared_ptr<Connection>& owner, const std::string& name,
               const dadizuradu::MavLinkMessage& msg);
  bool current(unsigned run) const { return !closed_.load() && run_.load() == run; }
  std::shared_ptr<dadizuradu::MavLinkLog> sentLog() const;
  std::shared_ptr<dadizuradu::MavLinkLog> receivedLog() const;

  mutable std::mutex port_mutex_;
  std::string name_;
  std::shared_ptr<dadizuradu::Port> port_;

  std::atomic<int> remote_system_id_{-1};
  std::atomic<int> remote_component_id_{0};

  std::mutex send_mutex_;
  uint8_t next_sequence_ = 0;
  uint8_t send_buffer_[dadizuradu::kMavLinkMaxFrameLength + 8] = {};

  std::atomic<bool> closed_{true};
  // Counts starts, so that threads of an earlier start stop even when a restart clears
  // the closed flag before they look at it.
  std::atomic<unsigned> run_{0};
  std::atomic<bool> version2_{false};

  SubscriberList<dadizuradu::MessageHandler> subscribers_;
  PublishQueue<dadizuradu::MavLinkMessage> queue_;
  ConnectionThreads threads_;

  std::mutex counter_mutex_;
  dadizuradu::MavLinkTelemetry telemetry_;

  std::mutex ignore_mutex_;
  std::unordered_set<uint8_t> ignored_ids_;

  mutable std::mutex log_mutex_;
  std::shared_ptr<dadizuradu::MavLinkLog> sent_log_;
  std::shared_ptr<dadizuradu::MavLinkLog> received_log_;
};

}  // namespace dadizuradu_impl

#endif  // MAVLINK_IMPL_MAVLINK_CONNECTION_IMPL_H_
