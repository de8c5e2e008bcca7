/*
 * Moves raw blocks of bytes between a port and the subscribed handlers, without looking for
 * message boundaries. A reader thread copies each block into the queue, and a publisher thread
 * pops it and calls the handlers in turn; sending skips the queue and writes on the caller's
 * thread. Both threads carry the number of the start that made them and quit once the connection
 * is closed or a newer start has raised that number. A start closes whatever was open before it
 * installs the new port.
 */
#include "mavlink/impl/ad_hoc_connection_impl.h"

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "mavlink/format_string.h"
#include "mavlink/impl/port_open_internal.h"
#include "mavlink/mavlink_debug_log.h"
#include "mavlink/thread_name.h"

namespace dadizuradu_impl {
namespace {

using dadizuradu::formatString;
using dadizuradu::libraryLog;

constexpr int kReadBufferSize = 512;
constexpr auto kClosedPortPoll = std::chrono::milliseconds(10);
constexpr auto kEmptyReadPause = std::chrono::milliseconds(1);

}  // namespace

std::shared_ptr<AdHocConnectionImpl::Connection> AdHocConnectionImpl::startNew(
    const std::string& nodeName, std::shared_ptr<dadizuradu::Port> port) {
  auto connection = std::make_shared<Connection>();
  connection->adHocStart(nodeName, std::move(port));
  return connection;
}

std::shared_ptr<AdHocConnectionImpl::Connection> AdHocConnectionImpl::adHocOpenUdp(
    const std::string& nodeName, const std::string& localAddr, int localPort) {
  return startNew(nodeName, openUdpListenerPort(localAddr, localPort));
}

std::shared_ptr<AdHocConnectionImpl::Connection> AdHocConnectionImpl::adHocOpenUdpToRemote(
    const std::string& nodeName, const std::string& localAddr, const std::string& remoteAddr,
    int remotePort) {
  return startNew(nodeName, openUdpRemotePort(localAddr, remoteAddr, remotePort));
}

std::shared_ptr<AdHocConnectionImpl::Connection> AdHocConnectionImpl::adHocOpenTcpToRemote(
    const std::string& nodeName, const std::string& localAddr, const std::string& remoteAddr,
    int remotePort) {
  return startNew(nodeName, openTcpRemotePort(localAddr, remoteAddr, remotePort));
}

std::shared_ptr<AdHocConnectionImpl::Connection> AdHocConnectionImpl::adHocOpenSerial(
    const std::string& nodeName, const std::string& portName, int baudRate,
    const std::string& initString) {
  return startNew(nodeName, openSerialLinkPort(portName, baudRate, initString));
}

void AdHocConnectionImpl::adHocStart(const std::string& nodeName,
                                     std::shared_ptr<dadizuradu::Port> port,
                                     const std::shared_ptr<Connection>& owner) {
  // Ends the earlier port and its threads before the new port is stored. When a handler restarts
  // its own connection, the publisher cannot be joined from itself, and the run number stops it
  // instead.
  adHocClose();
  {
    std::lock_guard<std::mutex> lock(port_mutex_);
    name_ = nodeName;
    port_ = port;
  }
  // The flag and the run number are set before the threads exist, since both loops test them at
  // once and would quit on old values. fetch_add returns the value before the addition, so the
  // first start gets 0 + 1 = 1.
  closed_.store(false);
  const unsigned run = run_.fetch_add(1) + 1;
  std::weak_ptr<Connection> weak_owner = owner;
  auto self = shared_from_this();
  threads_.start(
      [self, port, weak_owner, run] {
        self->readPackets(port, weak_owner, run);
      },
      [self, weak_owner, nodeName, run] {
        self->publishPackets(weak_owner, nodeName, run);
      });
}

void AdHocConnectionImpl::adHocClose() {
  // Set before the join below, because the reader leaves its loop only when current() turns false
  // or the owner is gone.
  closed_.store(true);
  std::shared_ptr<dadizuradu::Port> port;
  {
    std::lock_guard<std::mutex> lock(port_mutex_);
    port = std::move(port_);
    port_.reset();
  }
  // Closed outside the lock, so that a sender copying the port is not held up by the close.
  if (port) {
    port->close();
  }
  // The publisher may be asleep in waitForMessages, and joining it without the wake-up could block
  // forever.
  threads_.stop([this] {
    queue_.wake();
  });
}

void AdHocConnectionImpl::adHocSend(const std::vector<uint8_t>& msg) {
  if (closed_.load()) {
    return;
  }
  std::shared_ptr<dadizuradu::Port> port;
  std::string name;
  {
    // The copy keeps the port object alive through the write, even if adHocClose drops port_
    // meanwhile, and the lock is not held during the write.
    std::lock_guard<std::mutex> lock(port_mutex_);
    port = port_;
    name = name_;
  }
  if (!port) {
    return;
  }
  try {
    port->write(msg.data(), static_cast<int>(msg.size()));
  } catch (const std::exception& e) {
    throw std::runtime_error(
        formatString("AdHocConnectionImpl: Error sending message on connection '%s', details: %s",
                     name.c_str(), e.what()));
  }
}

int AdHocConnectionImpl::adHocAddHandler(dadizuradu::AdHocMessageHandler handler) {
  return subscribers_.add(std::move(handler));
}

void AdHocConnectionImpl::adHocRemoveHandler(int id) {
  subscribers_.remove(id);
}

void AdHocConnectionImpl::readPackets(std::shared_ptr<dadizuradu::Port> port,
                                      std::weak_ptr<Connection> owner, unsigned run) {
  dadizuradu::setCurrentThreadName("MavLinkThread");
  std::vector<uint8_t> buffer(kReadBufferSize);
  while (!owner.expired() && current(run)) {
    if (port->isClosed()) {
      std::this_thread::sleep_for(kClosedPortPoll);
      continue;
    }
    const int count = port->read(buffer.data(), kReadBufferSize);
    if (count <= 0) {
      std::this_thread::sleep_for(kEmptyReadPause);
      continue;
    }
    // A read that fills the buffer is dropped whole, so the largest block that reaches the
    // handlers has 511 bytes.
    if (count >= kReadBufferSize) {
      // A full buffer may have cut a message short; such a message is not passed on.
      std::cerr << "GAH KM911 message size (" << count
                << ") is bigger than max buffer size! Time to support frame breaks, Kerrow"
                << std::endl;
      std::this_thread::sleep_for(kEmptyReadPause);
      continue;
    }
    queue_.push(std::vector<uint8_t>(buffer.begin(), buffer.begin() + count));
  }
}

void AdHocConnectionImpl::publishPackets(std::weak_ptr<Connection> owner, std::string name,
                                         unsigned run) {
  dadizuradu::setCurrentThreadName("MavLinkThread");
  while (current(run)) {
    std::vector<uint8_t> message;
    // Tests the run number but not closed_, so blocks already queued are still handed out after a
    // close, while a restart stops the drain.
    while (run_.load() == run && queue_.pop(message)) {
      std::shared_ptr<Connection> connection = owner.lock();
      if (!connection) {
        continue;  // being destroyed: nobody to hand the message to
      }
      // One list serves the whole message. A handler that throws is logged, and those after it
      // still get the message.
      const auto subscriptions = subscribers_.snapshot();
      for (const auto& subscription : *subscriptions) {
        try {
          subscription.handler(connection, message);
        } catch (const std::exception& e) {
          libraryLog(formatString("AdHocConnectionImpl: Error handling message on connection "
                                  "'%s', details: %s",
                                  name.c_str(), e.what()),
                     -2);
        } catch (...) {
          // Anything else would end the publisher thread, and the process with it.
          libraryLog(formatString("AdHocConnectionImpl: Error handling message on connection "
                                  "'%s', details: %s",
                                  name.c_str(), "unknown exception"),
                     -2);
        }
      }
    }
    if (!current(run)) {
      break;  // never wait once replaced: the wake-up belongs to the newer publisher
    }
    queue_.waitForMessages();
  }
}

}  // namespace dadizuradu_impl
