/*
 * Runs a MAVLink connection over a port: a reader thread parses bytes into frames and queues them,
 * and a publisher thread logs each one and passes it to the subscribed handlers. Sending happens
 * on the caller's thread, which numbers, finalizes, logs and writes the frame. Both threads carry
 * the run number of their start and stop when the connection closes or a newer start replaces
 * them. The reader, the publisher and the senders share the flag that selects the protocol
 * version, while separate mutexes guard the port, the send buffer, the counters, the logs and the
 * ignored ids.
 */
#include "mavlink/impl/mavlink_connection_impl.h"

#include <errno.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mavlink/format_string.h"
#include "mavlink/impl/port_open_internal.h"
#include "mavlink/mavlink_debug_log.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/ports/tcp_client_port.h"
#include "mavlink/thread_name.h"

namespace dadizuradu_impl {
namespace {

using dadizuradu::formatString;
using dadizuradu::libraryLog;
using dadizuradu::MavLinkMessage;

constexpr int kReadBufferSize = 512;
constexpr auto kClosedPortPoll = std::chrono::milliseconds(10);
constexpr auto kEmptyReadPause = std::chrono::milliseconds(1);
constexpr uint32_t kAutopilotVersionId = dadizuradu::MavLinkAutopilotVersion::kMessageId;
// When this bit is set in a received autopilot version message, publish switches the connection to
// version 2.
constexpr uint64_t kMavLink2Capability = 0x2000;

// What a wait for a TCP peer throws when closeConnection ended it.
std::runtime_error closedDuringWait() {
  // Worded like a failed accept with EINTR, so a wait ended by a close reaches the caller as an
  // interrupted accept.
  return std::runtime_error(formatString("TcpClientPort accept failed with error: %d\n", EINTR));
}

std::shared_ptr<MavLinkConnectionImpl::Connection> startNew(
    const std::string& nodeName, std::shared_ptr<dadizuradu::Port> port) {
  auto connection = std::make_shared<MavLinkConnectionImpl::Connection>();
  connection->startOnPort(nodeName, std::move(port));
  return connection;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Factories

std::shared_ptr<MavLinkConnectionImpl::Connection> MavLinkConnectionImpl::openUdpListener(
    const std::string& nodeName, const std::string& localAddr, int localPort) {
  return startNew(nodeName, openUdpListenerPort(localAddr, localPort));
}

std::shared_ptr<MavLinkConnectionImpl::Connection> MavLinkConnectionImpl::openUdpToRemote(
    const std::string& nodeName, const std::string& localAddr, const std::string& remoteAddr,
    int remotePort) {
  return startNew(nodeName, openUdpRemotePort(localAddr, remoteAddr, remotePort));
}

std::shared_ptr<MavLinkConnectionImpl::Connection> MavLinkConnectionImpl::openTcpToRemote(
    const std::string& nodeName, const std::string& localAddr, const std::string& remoteAddr,
    int remotePort) {
  return startNew(nodeName, openTcpRemotePort(localAddr, remoteAddr, remotePort));
}

std::shared_ptr<MavLinkConnectionImpl::Connection> MavLinkConnectionImpl::openSerialLink(
    const std::string& nodeName, const std::string& portName, int baudRate,
    const std::string& initString) {
  return startNew(nodeName, openSerialLinkPort(portName, baudRate, initString));
}

// ---------------------------------------------------------------------------------------------
// Starting and closing

MavLinkConnectionImpl::MavLinkConnectionImpl() {
  // Set once here, as copyTelemetry resets the counters but leaves the id alone.
  telemetry_.msgid = dadizuradu::MavLinkTelemetry::kMessageId;
}

std::string MavLinkConnectionImpl::waitForTcpPeer(const std::string& nodeName,
                                                  const std::string& localAddr, int localPort,
                                                  const std::shared_ptr<Connection>& owner) {
  // Any earlier port and threads end first, so the new port is the only one a later close has to
  // deal with.
  closeConnection();
  auto port = std::make_shared<dadizuradu::TcpClientPort>();
  {
    // In use before the wait, so that closeConnection on another thread ends it.
    std::lock_guard<std::mutex> lock(port_mutex_);
    port_ = port;
  }
  std::string peer;
  try {
    port->accept(localAddr, localPort);
    peer = port->remoteAddress();
    port->setNonBlocking();
    port->setNoDelay();
  } catch (const std::exception&) {
    // closeConnection takes the port out of port_, so finding another value there tells a close
    // from a genuine network error, which is rethrown unchanged.
    if (!holds(port)) {
      throw closedDuringWait();  // whatever failed, it failed because of the close
    }
    throw;
  }
  // Passing true makes start refuse a port that is no longer held, instead of installing it again
  // and undoing the close.
  start(nodeName, port, owner, true);
  return peer;
}

void MavLinkConnectionImpl::startOnPort(const std::string& nodeName,
                                        std::shared_ptr<dadizuradu::Port> port,
                                        const std::shared_ptr<Connection>& owner) {
  start(nodeName, std::move(port), owner, false);
}

void MavLinkConnectionImpl::start(const std::string& nodeName,
                                  std::shared_ptr<dadizuradu::Port> port,
                                  const std::shared_ptr<Connection>& owner, bool waited_for) {
  unsigned run = 0;
  {
    std::unique_lock<std::mutex> lock(port_mutex_);
    // After waitForTcpPeer the port is already stored and this branch is skipped. A port given to
    // startOnPort is normally new, so whatever was open is closed first.
    if (port_ != port) {
      if (waited_for) {
        // A close came between the peer's arrival and this start; it must not be lost.
        throw closedDuringWait();
      }
      // closeConnection locks port_mutex_ itself, and calling it with the lock held would
      // deadlock.
      lock.unlock();
      closeConnection();
      lock.lock();
      port_ = port;
    }
    // Opened under the same lock as closeConnection takes the port, so a close on another
    // thread comes either before (and is seen above) or after.
    name_ = nodeName;
    closed_.store(false);
    // Each start gets a number one above the last, 1 for the first. A thread left over from run 1
    // sees 2 here and stops, even though closed_ is false again.
    run = run_.fetch_add(1) + 1;
  }
  // The threads hold the owner weakly, so dropping the last outside reference can still destroy
  // the connection. They hold this object strongly, so its members outlive them.
  std::weak_ptr<Connection> weak_owner = owner;
  auto self = shared_from_this();
  threads_.start(
      [self, port, weak_owner, run] {
        self->readFrames(port, weak_owner, run);
      },
      [self, weak_owner, nodeName, run] {
        self->publishFrames(weak_owner, nodeName, run);
      });
}

bool MavLinkConnectionImpl::holds(const std::shared_ptr<dadizuradu::Port>& port) const {
  std::lock_guard<std::mutex> lock(port_mutex_);
  return port_ == port;
}

void MavLinkConnectionImpl::closeConnection() {
  std::shared_ptr<dadizuradu::Port> port;
  {
    std::lock_guard<std::mutex> lock(port_mutex_);
    // Set under the port lock, so a start on another thread sees the close either completely or
    // not at all.
    closed_.store(true);
    port = std::move(port_);
    port_.reset();
  }
  // Closed before the threads are joined and outside the lock, which sendFrame and connectionName
  // also need.
  if (port) {
    port->close();
  }
  // The wake-up gets a publisher sleeping in waitForMessages to look at closed_ again. Called from
  // a handler, stop leaves the publisher itself unjoined, and it ends after the handler returns.
  threads_.stop([this] {
    queue_.wake();
  });
  // Dropped after the join, so frames drained while stopping still reach the received log. A start
  // that closes first also passes here, so a log set before it is gone.
  setSentLog(nullptr);
  setReceivedLog(nullptr);
}

std::string MavLinkConnectionImpl::connectionName() const {
  std::lock_guard<std::mutex> lock(port_mutex_);
  return name_;
}

// ---------------------------------------------------------------------------------------------
// Reader thread

void MavLinkConnectionImpl::readFrames(std::shared_ptr<dadizuradu::Port> port,
                                       std::weak_ptr<Connection> owner, unsigned run) {
  dadizuradu::setCurrentThreadName("MavLinkThread");
  std::vector<uint8_t> buffer(kReadBufferSize);
  dadizuradu::FrameParseStatus status;
  status.parse_state = dadizuradu::FrameParseState::IDLE;
  // A frame may span reads, so the frame under construction lives as long as the thread.
  MavLinkMessage frame;
  // Holds the completed copy, apart from the frame that the parser goes on overwriting.
  MavLinkMessage finished;
  while (!owner.expired() && current(run)) {
    if (port->isClosed()) {
      std::this_thread::sleep_for(kClosedPortPoll);
      continue;
    }
    // A full buffer needs no special care here, because the parser keeps its place between reads.
    const int count = port->read(buffer.data(), kReadBufferSize);
    if (count <= 0) {
      std::this_thread::sleep_for(kEmptyReadPause);
      continue;
    }
    // One read may hold several frames, or the end of one and the start of the next, so the
    // outcome is checked after each byte.
    for (int i = 0; i < count; ++i) {
      const uint8_t outcome = dadizuradu::parseFrameByte(status, frame, buffer[i], finished);
      if (outcome == dadizuradu::kFrameBadChecksum) {
        std::lock_guard<std::mutex> lock(counter_mutex_);
        ++telemetry_.crc_errors;
      } else if (outcome == dadizuradu::kFrameGood) {
        acceptFrame(finished);
      }
    }
  }
}

void MavLinkConnectionImpl::acceptFrame(const MavLinkMessage& frame) {
  // The first good frame decides which remote system this connection reports, and -1 means none
  // has come yet. Later frames from other systems leave the ids alone.
  if (remote_system_id_.load(std::memory_order_relaxed) == -1) {
    // Only the reader writes the ids: the component id is published before the system id.
    remote_component_id_.store(frame.compid, std::memory_order_relaxed);
    // The release order means that a thread which loads this id with acquire and sees it set also
    // sees the component id.
    remote_system_id_.store(frame.sysid, std::memory_order_release);
  }
  // One version 2 frame from the other side is enough to make finalizeOutgoing choose version 2
  // for later sends.
  if (frame.magic == dadizuradu::kMavLinkStx2) {
    version2_.store(true);
  }
  if (closed_.load()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(counter_mutex_);
    ++telemetry_.messages_received;
  }
  // The reader reuses its frame for the next message, so the queue gets a separate copy.
  MavLinkMessage message = frame;
  // Records the version the connection now uses, not that of this frame: a version 1 frame that
  // arrives after a version 2 one is marked 2.
  message.protocol_version = version2_.load() ? 2 : 1;
  queue_.push(message);
}

// ---------------------------------------------------------------------------------------------
// Publisher thread

void MavLinkConnectionImpl::publishFrames(std::weak_ptr<Connection> owner, std::string name,
                                          unsigned run) {
  dadizuradu::setCurrentThreadName("MavLinkThread");
  MavLinkMessage message;
  while (current(run)) {
    // A drain that has begun runs until the queue is empty, even when a close comes meanwhile.
    while (run_.load() == run && queue_.pop(message)) {
      // Once the owner is gone, the remaining frames are popped and dropped. The strong reference
      // keeps the connection alive while its handlers run.
      if (std::shared_ptr<Connection> connection = owner.lock()) {
        publish(connection, name, message);
      }
    }
    if (!current(run)) {
      break;  // never wait once replaced: the wake-up belongs to the newer publisher
    }
    queue_.waitForMessages();
  }
}

void MavLinkConnectionImpl::publish(const std::shared_ptr<Connection>& owner,
                                    const std::string& name, const MavLinkMessage& msg) {
  // Logged before the handlers run, so a frame is recorded even if one of them throws.
  if (std::shared_ptr<dadizuradu::MavLinkLog> log = receivedLog()) {
    log->write(msg, 0);
  }
  const auto subscriptions = subscribers_.snapshot();
  // Checked before the handlers, so a reply sent from one of them already uses version 2. The mask
  // keeps the 24 bits that make up a message id.
  if ((msg.msgid & 0xFFFFFF) == kAutopilotVersionId) {
    dadizuradu::MavLinkAutopilotVersion version;
    version.decode(msg);
    if (version.capabilities & kMavLink2Capability) {
      version2_.store(true);
    }
  }
  // The time covers the handlers together, including those that throw and the logging of their
  // errors.
  const auto start = std::chrono::steady_clock::now();
  for (const auto& subscription : *subscriptions) {
    try {
      subscription.handler(owner, msg);
    } catch (const std::exception& e) {
      libraryLog(formatString("MavLinkConnectionImpl: Error handling message %d on connection "
                              "'%s', details: %s",
                              static_cast<int>(msg.msgid & 0xFFFFFF), name.c_str(), e.what()),
                 -2);
    } catch (...) {
      // Anything else would end the publisher thread, and the process with it.
      libraryLog(
          formatString("MavLinkConnectionImpl: Error handling message %d on connection "
                       "'%s', details: %s",
                       static_cast<int>(msg.msgid & 0xFFFFFF), name.c_str(), "unknown exception"),
          -2);
    }
  }
  const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  // Locked only after the handlers have returned, since a handler may call copyTelemetry, which
  // takes the same mutex.
  std::lock_guard<std::mutex> lock(counter_mutex_);
  ++telemetry_.messages_handled;
  telemetry_.handler_microseconds += static_cast<uint32_t>(spent.count());
}

// ---------------------------------------------------------------------------------------------
// Sending

uint8_t MavLinkConnectionImpl::nextSequenceNumber() {
  // Concurrent senders each get their own number. As a uint8_t, the result goes from 255 back to
  // 0.
  std::lock_guard<std::mutex> lock(send_mutex_);
  return next_sequence_++;
}

int MavLinkConnectionImpl::finalizeOutgoing(MavLinkMessage& msg) {
  // The number goes in before the frame is finalized, because the checksum covers it.
  msg.seq = nextSequenceNumber();
  // Version 2 is used if the connection has switched to it or the message itself asks for it;
  // otherwise the frame goes out as version 1.
  const int version = version2_.load() || msg.protocol_version == 2 ? 2 : 1;
  const int length = dadizuradu::finalizeMavLinkFrameForVersion(msg, version);
  // Receivers of this record (logs, bridges) find the checksum right behind the payload too.
  msg.payload()[msg.len] = static_cast<uint8_t>(msg.checksum & 0xFF);
  // With a len of 9 and a checksum of 0xA1B2, payload byte 9 holds 0xB2 and byte 10 holds 0xA1.
  msg.payload()[msg.len + 1] = static_cast<uint8_t>(msg.checksum >> 8);
  return length;
}

void MavLinkConnectionImpl::sendFrame(const MavLinkMessage& msg) {
  {
    // Ignored messages leave before a sequence number is taken, so the receiver sees no gap in the
    // numbering.
    std::lock_guard<std::mutex> lock(ignore_mutex_);
    if (!ignored_ids_.empty() && ignored_ids_.count(static_cast<uint8_t>(msg.msgid & 0xFF))) {
      return;
    }
  }
  if (closed_.load()) {
    return;
  }
  // Finalizing writes the sequence number and checksum, so it works on a copy and leaves the
  // caller's message as it was.
  MavLinkMessage frame = msg;
  finalizeOutgoing(frame);
  // Logged before the write, so the sent log can also hold frames that the port then did not take.
  if (std::shared_ptr<dadizuradu::MavLinkLog> log = sentLog()) {
    log->write(frame, 0);
  }
  std::shared_ptr<dadizuradu::Port> port;
  std::string name;
  {
    // The shared copy keeps the port object alive during the write without holding this lock, so a
    // close need not wait for a slow send.
    std::lock_guard<std::mutex> lock(port_mutex_);
    port = port_;
    name = name_;
  }
  if (!port) {
    return;  // closed meanwhile
  }
  bool written = false;
  try {
    // Guards the shared send buffer and keeps the bytes of two frames from mixing on the port.
    // nextSequenceNumber takes the same mutex, so the frame has to be finalized before this point.
    std::lock_guard<std::mutex> lock(send_mutex_);
    const int length = static_cast<int>(dadizuradu::frameToBytes(send_buffer_, frame));
    // A partial write counts as not sent.
    written = port->write(send_buffer_, length) == length;
  } catch (const std::exception& e) {
    if (closed_.load()) {
      return;  // the port was closed under the send: the same as sending after the close
    }
    throw std::runtime_error(
        formatString("MavLinkConnectionImpl: Error sending message on connection '%s', "
                     "details: %s",
                     name.c_str(), e.what()));
  }
  if (!written) {
    return;  // nowhere to go yet (a listener without a peer) or closed meanwhile: not sent
  }
  std::lock_guard<std::mutex> lock(counter_mutex_);
  ++telemetry_.messages_sent;
}

void MavLinkConnectionImpl::sendMessageObject(const dadizuradu::MavLinkMessageBase& msg) {
  MavLinkMessage frame;
  // The object fills in its fields here, while the sequence number and checksum follow in
  // sendFrame.
  msg.encode(frame);
  sendFrame(frame);
}

void MavLinkConnectionImpl::ignoreMessageId(uint8_t id) {
  std::lock_guard<std::mutex> lock(ignore_mutex_);
  ignored_ids_.insert(id);
}

// ---------------------------------------------------------------------------------------------
// Subscriptions, counters, logs and bridges

int MavLinkConnectionImpl::addMessageHandler(dadizuradu::MessageHandler handler) {
  return subscribers_.add(std::move(handler));
}

void MavLinkConnectionImpl::removeMessageHandler(int id) {
  subscribers_.remove(id);
}

void MavLinkConnectionImpl::copyTelemetry(dadizuradu::MavLinkTelemetry& telemetry) {
  // Copying and resetting under one lock loses no count, so each call returns what happened since
  // the previous one.
  std::lock_guard<std::mutex> lock(counter_mutex_);
  telemetry = telemetry_;
  telemetry_.messages_sent = 0;
  telemetry_.messages_received = 0;
  telemetry_.messages_handled = 0;
  telemetry_.crc_errors = 0;
  telemetry_.handler_microseconds = 0;
}

void MavLinkConnectionImpl::setSentLog(std::shared_ptr<dadizuradu::MavLinkLog> log) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  sent_log_ = std::move(log);
}

void MavLinkConnectionImpl::setReceivedLog(std::shared_ptr<dadizuradu::MavLinkLog> log) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  received_log_ = std::move(log);
}

std::shared_ptr<dadizuradu::MavLinkLog> MavLinkConnectionImpl::sentLog() const {
  // The caller's copy keeps the log alive while it writes, even if closeConnection clears the
  // member at that moment. The write itself runs without this lock.
  std::lock_guard<std::mutex> lock(log_mutex_);
  return sent_log_;
}

std::shared_ptr<dadizuradu::MavLinkLog> MavLinkConnectionImpl::receivedLog() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return received_log_;
}

void MavLinkConnectionImpl::bridgeTo(const std::shared_ptr<Connection>& self,
                                     const std::shared_ptr<Connection>& other, bool forwardFromThis,
                                     bool forwardFromOther) {
  // Weak references: two bridged connections must not keep each other alive.
  std::weak_ptr<MavLinkConnectionImpl> here = shared_from_this();
  // The other connection must not be null, whichever directions are asked for.
  std::weak_ptr<MavLinkConnectionImpl> there = other->impl_;
  if (forwardFromThis) {
    // The handler stays subscribed after either side is destroyed, and then does nothing because a
    // lock() returns null.
    self->addMessageHandler([here, there](std::shared_ptr<Connection>, const MavLinkMessage& msg) {
      std::shared_ptr<MavLinkConnectionImpl> from = here.lock();
      std::shared_ptr<MavLinkConnectionImpl> to = there.lock();
      if (from && to) {
        // Passed on before the send, so the target finalizes this very frame as version 2.
        if (from->version2_.load()) {
          to->version2_.store(true);
        }
        // The forwarded frame takes the target's next sequence number. If the send throws, publish
        // on the source connection logs the error and carries on.
        to->sendFrame(msg);
      }
    });
  }
  if (forwardFromOther) {
    // No version is copied in this direction, but acceptFrame marks frames with protocol_version 2
    // once the other side has switched, and finalizeOutgoing honours that mark.
    other->addMessageHandler([here](std::shared_ptr<Connection>, const MavLinkMessage& msg) {
      if (std::shared_ptr<MavLinkConnectionImpl> to = here.lock()) {
        to->sendFrame(msg);
      }
    });
  }
}

}  // namespace dadizuradu_impl
