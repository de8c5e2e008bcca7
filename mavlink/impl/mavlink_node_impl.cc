/*
 * Runs one MAVLink endpoint over a shared connection: it subscribes to incoming frames, stamps its
 * own system and component ids on what it sends, and emits a heartbeat about once a second from
 * its own thread. Frames reach handleMessage on the connection's publisher thread, which stores
 * the latest autopilot version for getCapabilities. Calls that await an answer subscribe a
 * handler, then send the request if one is needed, and return an AsyncResult that the handler
 * completes. Sending needs an attached connection, since requireConnection throws without one.
 * Replacing a connection stops the heartbeat, so beginHeartbeatLoop has to be called again
 * afterwards.
 */
#include "mavlink/impl/mavlink_node_impl.h"

#include <chrono>
#include <limits>
#include <stdexcept>
#include <utility>

#include "mavlink/format_string.h"
#include "mavlink/mavlink_debug_log.h"
#include "mavlink/messages/mavlink_commands.h"
#include "mavlink/thread_name.h"

namespace dadizuradu_impl {

using dadizuradu::AsyncResult;
using dadizuradu::DadIzurAdumand;
using dadizuradu::MavLinkAutopilotVersion;
using dadizuradu::MavLinkConnection;
using dadizuradu::MavLinkHeartbeat;
using dadizuradu::MavLinkMessage;

namespace {

constexpr auto kHeartbeatPeriod = std::chrono::seconds(1);
constexpr uint8_t kMavTypeGcs = 6;
constexpr uint8_t kMavLinkVersion = 3;

// MAVLink 2 message ids are 24 bits wide, so the mask drops whatever sits above them before the id
// is compared.
uint32_t messageId(const MavLinkMessage& msg) {
  return msg.msgid & 0xFFFFFF;
}

// Null marks a result without a name here, such as 2 or 5; sendCommandWithAck then logs the bare
// number instead.
const char* ackResultName(uint8_t result) {
  switch (result) {
    case 0:
      return "MAV_RESULT_ACCEPTED";
    case 1:
      return "MAV_RESULT_TEMPORARILY_REJECTED";
    case 3:
      return "MAV_RESULT_UNSUPPORTED";
    case 4:
      return "MAV_RESULT_FAILED";
    default:
      return nullptr;
  }
}

void sendCapabilityRequest(MavLinkNodeImpl& node) {
  dadizuradu::MavCmdRequestAutopilotCapabilities request;
  request.version = 1;
  node.sendCommandLong(request);
}

}  // namespace

MavLinkNodeImpl::MavLinkNodeImpl(int localSystemId, int localComponentId)
    : localSystemId_(localSystemId), localComponentId_(localComponentId) {}

MavLinkNodeImpl::~MavLinkNodeImpl() {
  // The subscribed handler and the heartbeat thread both hold a raw this, and destroying a
  // std::thread that is still joinable ends the process, so both are shut down before the members
  // go.
  detachConnection();
}

// ---------------------------------------------------------------------------------------------
// Attaching

void MavLinkNodeImpl::connect(std::shared_ptr<MavLinkConnection> connection) {
  // An attached connection is closed, not just let go, before the new one is taken. A null
  // argument therefore leaves the node detached.
  if (linkedConnection()) {
    detachConnection();
  }
  {
    std::lock_guard<std::mutex> lock(capabilitiesMutex_);
    // The stored record came over the previous link; left valid, getCapabilities would answer with
    // it for the new one.
    hasCapabilities_ = false;
  }
  if (!connection) {
    return;
  }
  // Stored before the handler can run: a heartbeat handled in between would spend the node's
  // one capability request on the no-connection error.
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connection_ = connection;
  }
  // subscriptionId_ has no lock of its own, so connect and detachConnection belong on one thread
  // at a time.
  subscriptionId_ = connection->addMessageHandler(
      [this](std::shared_ptr<MavLinkConnection> from, const MavLinkMessage& msg) {
        handleMessage(std::move(from), msg);
      });
}

void MavLinkNodeImpl::detachConnection() {
  // Works on a copy so that connectionMutex_ is free during the join below: the heartbeat thread
  // takes that mutex in requireConnection, and holding it here would deadlock. A second call finds
  // a null pointer, id 0 and no thread to join, and does nothing.
  std::shared_ptr<MavLinkConnection> connection = linkedConnection();
  if (connection && subscriptionId_ != 0) {
    connection->removeMessageHandler(subscriptionId_);
  }
  subscriptionId_ = 0;
  // The heartbeat reads the pointer, so it stops before the pointer goes.
  stopHeartbeat();
  if (connection) {
    connection->closeConnection();
  }
  // Declared after the local copy, the lock is released first, so if that copy is the last
  // reference the connection is destroyed outside the mutex.
  std::lock_guard<std::mutex> lock(connectionMutex_);
  connection_.reset();
}

std::shared_ptr<MavLinkConnection> MavLinkNodeImpl::linkedConnection() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  return connection_;
}

std::shared_ptr<MavLinkConnection> MavLinkNodeImpl::requireConnection() {
  std::shared_ptr<MavLinkConnection> connection = linkedConnection();
  if (!connection) {
    throw std::runtime_error(
        "Cannot perform operation as there is no connection, did you forget to call connect() ?");
  }
  return connection;
}

void MavLinkNodeImpl::ensureNotPublishThread() {
  // Answers are delivered by handlers on the publisher thread, so blocking there would wait for a
  // frame that the same thread has yet to hand out.
  if (requireConnection()->onPublishThread()) {
    throw std::runtime_error("Cannot perform blocking operation on the connection publish thread");
  }
}

std::function<void(int)> MavLinkNodeImpl::unsubscriber(
    std::shared_ptr<MavLinkConnection> connection) {
  // Held weakly: the connection's handler holds the result, so a strong hold would keep a
  // connection whose answer never comes alive for ever.
  return [weak = std::weak_ptr<MavLinkConnection>(connection)](int id) {
    if (std::shared_ptr<MavLinkConnection> connection = weak.lock()) {
      connection->removeMessageHandler(id);
    }
  };
}

int MavLinkNodeImpl::getTargetSystemId() {
  return requireConnection()->remoteSystemId();
}

int MavLinkNodeImpl::getTargetComponentId() {
  return requireConnection()->remoteComponentId();
}

// ---------------------------------------------------------------------------------------------
// Incoming frames

void MavLinkNodeImpl::handleMessage(std::shared_ptr<MavLinkConnection> /*connection*/,
                                    const MavLinkMessage& msg) {
  switch (messageId(msg)) {
    case MavLinkHeartbeat::kMessageId:
      // Once in the node's life, whoever sent the heartbeat.
      if (!capabilityRequestSent_.exchange(true)) {
        sendCapabilityRequest(*this);
      }
      break;
    case MavLinkAutopilotVersion::kMessageId: {
      MavLinkAutopilotVersion version;
      version.decode(msg);
      // Decoding is done before the lock; record and flag then change together, so getCapabilities
      // cannot see one without the other.
      std::lock_guard<std::mutex> lock(capabilitiesMutex_);
      capabilities_ = version;
      hasCapabilities_ = true;
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Heartbeat

void MavLinkNodeImpl::beginHeartbeatLoop() {
  std::lock_guard<std::mutex> lock(heartbeatMutex_);
  // A second call while running is a no-op. After stopHeartbeat the old thread has been joined,
  // which the assignment below needs: assigning over a joinable std::thread terminates the
  // process.
  if (heartbeatRunning_) {
    return;
  }
  heartbeatRunning_ = true;
  heartbeatThread_ = std::thread([this] {
    heartbeatLoop();
  });
}

void MavLinkNodeImpl::heartbeatLoop() {
  dadizuradu::setCurrentThreadName("MavLinkThread");
  std::unique_lock<std::mutex> lock(heartbeatMutex_);
  while (heartbeatRunning_) {
    // The send runs unlocked, so a slow port write does not hold up a caller of beginHeartbeatLoop
    // or the flag change in stopHeartbeat.
    lock.unlock();
    emitHeartbeat();
    lock.lock();
    // A stop wakes the wait, so detaching does not sit out the rest of a period.
    heartbeatWake_.wait_for(lock, kHeartbeatPeriod, [this] {
      // Checked before sleeping as well as after a wake, so a stop made during the send, when
      // nobody was waiting for the notify, still ends the loop at once.
      return !heartbeatRunning_;
    });
  }
}

void MavLinkNodeImpl::stopHeartbeat() {
  {
    // Changing the flag under the mutex keeps it from slipping between the loop's check and its
    // sleep, where the notify would be missed.
    std::lock_guard<std::mutex> lock(heartbeatMutex_);
    heartbeatRunning_ = false;
  }
  heartbeatWake_.notify_all();
  // Joined with the mutex released, because the loop must take it again to see the flag.
  // joinable() covers a heartbeat that was never started.
  if (heartbeatThread_.joinable()) {
    heartbeatThread_.join();
  }
}

void MavLinkNodeImpl::emitHeartbeat() {
  // An exception leaving the heartbeat thread would terminate the process, so a missing connection
  // or a failed send is logged and the next period tries again.
  try {
    std::shared_ptr<MavLinkConnection> connection = requireConnection();
    MavLinkHeartbeat heartbeat;
    // Ids are narrowed to one byte and wrap: 300 goes out as 44.
    heartbeat.sysid = static_cast<uint8_t>(localSystemId_);
    heartbeat.compid = static_cast<uint8_t>(localComponentId_);
    heartbeat.type = kMavTypeGcs;
    heartbeat.autopilot = 0;
    heartbeat.base_mode = 0;
    heartbeat.custom_mode = 0;
    heartbeat.system_status = 0;
    heartbeat.mavlink_version = kMavLinkVersion;
    connection->sendMessageObject(heartbeat);
  } catch (const std::exception& e) {
    dadizuradu::libraryLog(
        dadizuradu::formatString("Caught and ignoring exception sending heartbeat: %s", e.what()),
        0);
  }
}

// ---------------------------------------------------------------------------------------------
// Sending

void MavLinkNodeImpl::sendTypedMessage(dadizuradu::MavLinkMessageBase& msg) {
  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  // Overwrites whatever ids the caller had set, in the caller's own object.
  msg.sysid = static_cast<uint8_t>(localSystemId_);
  msg.compid = static_cast<uint8_t>(localComponentId_);
  connection->sendMessageObject(msg);
}

void MavLinkNodeImpl::sendRawMessage(MavLinkMessage& msg) {
  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  msg.sysid = static_cast<uint8_t>(localSystemId_);
  msg.compid = static_cast<uint8_t>(localComponentId_);
  connection->sendFrame(msg);
}

void MavLinkNodeImpl::sendCommandLong(DadIzurAdumand& command) {
  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  // Has to precede the copying below: commands here are filled through named fields such as
  // interval, while the message takes just param1 to param7.
  command.pack();
  dadizuradu::DadIzurAdumandLong message;
  message.sysid = static_cast<uint8_t>(localSystemId_);
  message.compid = static_cast<uint8_t>(localComponentId_);
  // Before any frame arrived the remote system is -1, which goes out as 255.
  message.target_system = static_cast<uint8_t>(connection->remoteSystemId());
  message.target_component = static_cast<uint8_t>(connection->remoteComponentId());
  message.command = command.command;
  message.confirmation = 1;
  message.param1 = command.param1;
  message.param2 = command.param2;
  message.param3 = command.param3;
  message.param4 = command.param4;
  message.param5 = command.param5;
  message.param6 = command.param6;
  message.param7 = command.param7;
  // Covers the send alone; the no-connection error from requireConnection still reaches the
  // caller.
  try {
    connection->sendMessageObject(message);
  } catch (const std::exception&) {
    // An unsent command is left to the caller's time-out.
  }
}

AsyncResult<bool> MavLinkNodeImpl::sendCommandWithAck(DadIzurAdumand& command) {
  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  AsyncResult<bool> result(unsubscriber(connection));
  // Copied because the handler can outlive the caller's command. It is read before sendCommandLong
  // packs, so the number must already be set by then.
  const uint16_t number = command.command;
  const int id = connection->addMessageHandler([result, number](std::shared_ptr<MavLinkConnection>,
                                                                const MavLinkMessage& msg) mutable {
    if (messageId(msg) != dadizuradu::DadIzurAdumandAck::kMessageId) {
      return;
    }
    dadizuradu::DadIzurAdumandAck ack;
    ack.decode(msg);
    // An ack for some other command leaves the handler waiting.
    if (ack.command != number) {
      return;
    }
    if (const char* name = ackResultName(ack.result)) {
      dadizuradu::libraryLog(dadizuradu::formatString("### command %d result: %s", number, name),
                             0);
    } else {
      dadizuradu::libraryLog(
          dadizuradu::formatString("### command %d unexpected result: %d", number, ack.result), 0);
    }
    // Just 0 completes with true; any other value, named or not, completes with false.
    result.setResult(ack.result == 0);
  });
  // The id is stored before the send, so an ack can never find the result without it.
  result.setSubscriptionId(id);
  sendCommandLong(command);
  return result;
}

void MavLinkNodeImpl::requestMessageRate(int messageId, int rateHz) {
  dadizuradu::MavCmdSetMessageInterval request;
  // A float holds integers exactly up to 2^24, so a 24-bit message id survives the conversion. The
  // interval is in microseconds: 50 Hz gives 1000000 / 50 = 20000.
  request.messageId = static_cast<float>(messageId);
  // A rate of 0 asks for an infinite interval, written out rather than divided by zero.
  request.interval = rateHz == 0 ? std::numeric_limits<float>::infinity()
                                 : 1000000.0f / static_cast<float>(rateHz);
  request.responseTarget = 0;
  sendCommandLong(request);
}

// ---------------------------------------------------------------------------------------------
// Answers awaited

AsyncResult<MavLinkAutopilotVersion> MavLinkNodeImpl::getCapabilities() {
  {
    std::lock_guard<std::mutex> lock(capabilitiesMutex_);
    if (hasCapabilities_) {
      // Answered from the stored record without touching the connection; with no handler
      // subscribed there is nothing to cancel, hence the null.
      AsyncResult<MavLinkAutopilotVersion> known(nullptr);
      known.setResult(capabilities_);
      return known;
    }
  }
  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  AsyncResult<MavLinkAutopilotVersion> result(unsubscriber(connection));
  // The handler decodes the frame itself rather than reading the node's copy, so it stays
  // sound should it outlive the node on a connection someone restarts.
  const int id = connection->addMessageHandler(
      [result](std::shared_ptr<MavLinkConnection>, const MavLinkMessage& msg) mutable {
        if (messageId(msg) == MavLinkAutopilotVersion::kMessageId) {
          MavLinkAutopilotVersion version;
          version.decode(msg);
          result.setResult(version);
        }
      });
  result.setSubscriptionId(id);
  // Sent after subscribing, so a fast answer cannot be missed, and regardless of whether
  // handleMessage has already spent its own request.
  sendCapabilityRequest(*this);
  return result;
}

AsyncResult<MavLinkHeartbeat> MavLinkNodeImpl::waitForHeartbeat() {
  dadizuradu::libraryLog("Waiting for heartbeat from PX4...", 0);
  // Returns at once and sends nothing; the result completes on the next heartbeat published after
  // the subscription, whichever system sent it.
  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  AsyncResult<MavLinkHeartbeat> result(unsubscriber(connection));
  const int id = connection->addMessageHandler(
      [result](std::shared_ptr<MavLinkConnection>, const MavLinkMessage& msg) mutable {
        if (messageId(msg) == MavLinkHeartbeat::kMessageId) {
          MavLinkHeartbeat heartbeat;
          heartbeat.decode(msg);
          result.setResult(heartbeat);
        }
      });
  result.setSubscriptionId(id);
  return result;
}

}  // namespace dadizuradu_impl
