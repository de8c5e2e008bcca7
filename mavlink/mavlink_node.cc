/*
 * Forwards the node's calls to the implementation object in impl_, so the public header needs only
 * a forward declaration of its type. Nothing is checked, locked or stored here; results and
 * exceptions pass through as they come. impl_ must be set before the first forwarded call, either
 * by the public constructor or by a subclass that uses the protected one.
 */
#include "mavlink/mavlink_node.h"

#include <utility>

#include "mavlink/impl/mavlink_node_impl.h"

namespace dadizuradu {

// Leaves impl_ null: the subclass must fill it before any forwarded call, which would otherwise
// dereference a null pointer.
MavLinkNode::MavLinkNode() = default;

MavLinkNode::MavLinkNode(int localSystemId, int localComponentId)
    : impl_(std::make_unique<dadizuradu_impl::MavLinkNodeImpl>(localSystemId, localComponentId)) {}

// Defined here, where the implementation type is complete; unique_ptr cannot delete a type that is
// only declared.
MavLinkNode::~MavLinkNode() = default;

void MavLinkNode::connect(std::shared_ptr<MavLinkConnection> connection) {
  impl_->connect(std::move(connection));
}

void MavLinkNode::detachConnection() {
  impl_->detachConnection();
}

std::shared_ptr<MavLinkConnection> MavLinkNode::linkedConnection() {
  return impl_->linkedConnection();
}

int MavLinkNode::getLocalSystemId() {
  return impl_->getLocalSystemId();
}

int MavLinkNode::getLocalComponentId() {
  return impl_->getLocalComponentId();
}

int MavLinkNode::getTargetSystemId() {
  return impl_->getTargetSystemId();
}

int MavLinkNode::getTargetComponentId() {
  return impl_->getTargetComponentId();
}

void MavLinkNode::beginHeartbeatLoop() {
  impl_->beginHeartbeatLoop();
}

void MavLinkNode::emitHeartbeat() {
  impl_->emitHeartbeat();
}

void MavLinkNode::sendTypedMessage(MavLinkMessageBase& msg) {
  impl_->sendTypedMessage(msg);
}

void MavLinkNode::sendRawMessage(MavLinkMessage& msg) {
  impl_->sendRawMessage(msg);
}

void MavLinkNode::sendCommandLong(DadIzurAdumand& command) {
  impl_->sendCommandLong(command);
}

AsyncResult<bool> MavLinkNode::sendCommandWithAck(DadIzurAdumand& command) {
  return impl_->sendCommandWithAck(command);
}

void MavLinkNode::requestMessageRate(int messageId, int rateHz) {
  impl_->requestMessageRate(messageId, rateHz);
}

AsyncResult<MavLinkAutopilotVersion> MavLinkNode::getCapabilities() {
  return impl_->getCapabilities();
}

AsyncResult<MavLinkHeartbeat> MavLinkNode::waitForHeartbeat() {
  return impl_->waitForHeartbeat();
}

std::vector<MavLinkParameter> MavLinkNode::getParamList() {
  return impl_->getParamList();
}

MavLinkParameter MavLinkNode::cachedParameter(const std::string& name) {
  return impl_->cachedParameter(name);
}

AsyncResult<MavLinkParameter> MavLinkNode::readParameter(const std::string& name) {
  return impl_->readParameter(name);
}

AsyncResult<bool> MavLinkNode::writeParameter(MavLinkParameter parameter) {
  // The parameter is this call's own object, so moving it on saves a second copy of the name.
  return impl_->writeParameter(std::move(parameter));
}

}  // namespace dadizuradu
