#ifndef MAVLINK_IMPL_AD_HOC_CONNECTION_IMPL_H_
#define MAVLINK_IMPL_AD_HOC_CONNECTION_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mavlink/ad_hoc_connection.h"
#include "mavlink/impl/connection_threads_internal.h"
#include "mavlink/impl/publish_queue_internal.h"
#include "mavlink/impl/subscriber_list_internal.h"
#include "mavlink/ports/port.h"

namespace dadizuradu_impl {

// The workings of an AdHocConnection: its port, threads, queue and handlers. The threads hold
// a shared reference to this object and only a weak one to the public connection, so they
// never keep the connection alive on their own.
class AdHocConnectionImpl : public std::enable_shared_from_this<AdHocConnectionImpl> {
 public:
  using Connection = dadizuradu::AdHocConnection;

  static std::shared_ptr<Connection> adHocOpenUdp(const std::string& nodeName,
                                                  const std::string& localAddr, int localPort);
  static std::shared_ptr<Connection> adHocOpenUdpToRemote(const std::string& nodeName,
                                                          const std::string& localAddr,
                                                          const std::string& remoteAddr,
                                                          int remotePort);
  static std::shared_ptr<Connection> adHocOpenTcpToRemote(const std::string& nodeName,
                                                          const std::string& localAddr,
                                                          const std::string& remoteAddr,
                                                          int remotePort);
  // Opens a serial port; a non-zero open error throws std::runtime_error "Could not open the
  // serial port %s, error=%d". A non-empty `initString` is written once before the start.
  static std::shared_ptr<Connection> adHocOpenSerial(const std::string& nodeName,
                                                     const std::string& portName, int baudRate,
                                                     const std::string& initString);

  void adHocStart(const std::string& nodeName, std::shared_ptr<dadizuradu::Port> port,
                  const std::shared_ptr<Connection>& owner);
  void adHocClose();
  bool adHocIsOpen() const { return !closed_.load(); }
  void adHocSend(const std::vector<uint8_t>& msg);
  int adHocAddHandler(dadizuradu::AdHocMessageHandler handler);
  void adHocRemoveHandler(int id);

 private:
  static std::shared_ptr<Connection> startNew(const std::string& nodeName,
                                              std::shared_ptr<dadizuradu::Port> port);
  void readPackets(std::shared_ptr<dadizuradu::Port> port, std::weak_ptr<Connection> owner,
                   unsigned run);
  void publishPackets(std::weak_ptr<Connection> owner, std::string name, unsigned run);
  bool current(unsigned run) const { return !closed_.load() && run_.load() == run; }

  // Guards the name and the port.
  mutable std::mutex port_mutex_;
  std::string name_;
  std::shared_ptr<dadizuradu::Port> port_;

  std::atomic<bool> closed_{true};
  // Counts starts, so that threads of an earlier start stop even when a restart clears
  // the closed flag before they look at it.
  std::atomic<unsigned> run_{0};
  SubscriberList<dadizuradu::AdHocMessageHandler> subscribers_;
  PublishQueue<std::vector<uint8_t>> queue_;
  ConnectionThreads threads_;
};

}  // namespace dadizuradu_impl

#endif  // MAVLINK_IMPL_AD_HOC_CONNECTION_IMPL_H_
