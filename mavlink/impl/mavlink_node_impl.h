#ifndef MAVLINK_IMPL_MAVLINK_NODE_IMPL_H_
#define MAVLINK_IMPL_MAVLINK_NODE_IMPL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mavlink/async_result.h"
#include "mavlink/mavlink_connection.h"
#include "mavlink/mavlink_parameter.h"
#include "mavlink/messages/dad_izur_adumand.h"
#include "mavlink/messages/mavlink_message.h"
#include "mavlink/messages/mavlink_messages.h"

namespace dadizuradu_impl {

// The node behind dadizuradu::MavLinkNode (see there for the contract). A vehicle derives
// from it and overrides handleMessage, calling this one first.
class MavLinkNodeImpl {
 public:
  MavLinkNodeImpl(int localSystemId, int localComponentId);
  virtual ~MavLinkNodeImpl();
  MavLinkNodeImpl(const MavLinkNodeImpl&) = delete;
  MavLinkNodeImpl& operator=(const MavLinkNodeImpl&) = delete;

  // Every frame of the attached connection, on its publisher thread.
  virtual void handleMessage(std::shared_ptr<dadizuradu::MavLinkConnection> connection,
                             const dadizuradu::MavLinkMessage& msg);

  void connect(std::shared_ptr<dadizuradu::MavLinkConnection> connection);
  void detachConnection();
  std::shared_ptr<dadizuradu::MavLinkConnection> linkedConnection();

  int getLocalSystemId() const { return localSystemId_; }
  int getLocalComponentId() const { return localComponentId_; }
  int getTargetSystemId();
  int getTargetComponentId();

  void beginHeartbeatLoop();
  void emitHeartbeat();

  void sendTypedMessage(dadizuradu::MavLinkMessageBase& msg);
  void sendRawMessage(dadizuradu::MavLinkMessage& msg);
  void sendCommandLong(dadizuradu::DadIzurAdumand& command);
  dadizuradu::AsyncResult<bool> sendCommandWithAck(dadizuradu::DadIzurAdumand& command);
  void requestMessageRate(int messageId, int rateHz);
  dadizuradu::AsyncResult<dadizuradu::MavLinkAutopilotVersion> getCapabilities();
  dadizuradu::AsyncResult<dadizuradu::MavLinkHeartbeat> waitForHeartbeat();

  std::vector<dadizuradu::MavLinkParameter> getParamList();
  dadizuradu::MavLinkParameter cachedParameter(const std::string& name);
  dadizuradu::AsyncResult<dadizuradu::MavLinkParameter> readParameter(const std::string& name);
  dadizuradu::AsyncResult<dadizuradu::MavLinkParameter> readParameterByIndex(int16_t index);
  dadizuradu::AsyncResult<bool> writeParameter(dadizuradu::MavLinkParameter parameter);

 protected:
  // The attached connection, or the no-connection error.
  std::shared_ptr<dadizuradu::MavLinkConnection> requireConnection();
  // The no-connection error, or the publish-thread error on the connection's publisher.
  void ensureNotPublishThread();
  // A cancel handler that unsubscribes from `connection`.
  static std::function<void(int)> unsubscriber(
      std::shared_ptr<dadizuradu::MavLinkConnection> connection);

 private:
  void heartbeatLoop();
  void stopHeartbeat();

  const int localSystemId_;
  const int localComponentId_;
  // The heartbeat thread reads the pointer while the owner may connect.
  std::mutex connectionMutex_;
  std::shared_ptr<dadizuradu::MavLinkConnection> connection_;
  int subscriptionId_ = 0;

  std::vector<dadizuradu::MavLinkParameter> parameterCache_;

  // Written on the publisher thread, read by callers: the flag is set after the record.
  std::mutex capabilitiesMutex_;
  dadizuradu::MavLinkAutopilotVersion capabilities_;
  bool hasCapabilities_ = false;
  std::atomic<bool> capabilityRequestSent_{false};

  std::mutex heartbeatMutex_;
  std::condition_variable heartbeatWake_;
  bool heartbeatRunning_ = false;
  std::thread heartbeatThread_;
};

}  // namespace dadizuradu_impl

#endif  // MAVLINK_IMPL_MAVLINK_NODE_IMPL_H_
