/*
 * Forwards the public connection interface to a MavLinkConnectionImpl, which does the work on the
 * link. The static openers hand over to the implementation's own openers, and the other methods go
 * through impl_. Calls that start or bridge the link also pass shared_from_this(), so they need a
 * connection already owned by a shared pointer. Destruction closes the link.
 */
#include "mavlink/mavlink_connection.h"

#include "mavlink/impl/mavlink_connection_impl.h"

namespace dadizuradu {

using dadizuradu_impl::MavLinkConnectionImpl;

// The methods below use impl_ without a null check, so it has to exist from construction on.
MavLinkConnection::MavLinkConnection() : impl_(std::make_shared<MavLinkConnectionImpl>()) {}

// The last shared owner is gone by now and shared_from_this() would throw, so closing has to work
// through impl_ alone.
MavLinkConnection::~MavLinkConnection() {
  impl_->closeConnection();
}

std::shared_ptr<MavLinkConnection> MavLinkConnection::openUdpListener(const std::string& nodeName,
                                                                      const std::string& localAddr,
                                                                      int localPort) {
  return MavLinkConnectionImpl::openUdpListener(nodeName, localAddr, localPort);
}

std::shared_ptr<MavLinkConnection> MavLinkConnection::openUdpToRemote(const std::string& nodeName,
                                                                      const std::string& localAddr,
                                                                      const std::string& remoteAddr,
                                                                      int remotePort) {
  return MavLinkConnectionImpl::openUdpToRemote(nodeName, localAddr, remoteAddr, remotePort);
}

std::shared_ptr<MavLinkConnection> MavLinkConnection::openTcpToRemote(const std::string& nodeName,
                                                                      const std::string& localAddr,
                                                                      const std::string& remoteAddr,
                                                                      int remotePort) {
  return MavLinkConnectionImpl::openTcpToRemote(nodeName, localAddr, remoteAddr, remotePort);
}

std::shared_ptr<MavLinkConnection> MavLinkConnection::openSerialLink(
    const std::string& nodeName, const std::string& portName, int baudRate,
    const std::string& initString) {
  return MavLinkConnectionImpl::openSerialLink(nodeName, portName, baudRate, initString);
}

std::string MavLinkConnection::waitForTcpPeer(const std::string& nodeName,
                                              const std::string& localAddr, int localPort) {
  // shared_from_this throws std::bad_weak_ptr before anything changes.
  return impl_->waitForTcpPeer(nodeName, localAddr, localPort, shared_from_this());
}

void MavLinkConnection::startOnPort(const std::string& nodeName, std::shared_ptr<Port> port) {
  impl_->startOnPort(nodeName, std::move(port), shared_from_this());
}

// The destructor closes again after an explicit close, so the implementation must accept a link
// that is already closed.
void MavLinkConnection::closeConnection() {
  impl_->closeConnection();
}

bool MavLinkConnection::isLinkOpen() {
  return impl_->isLinkOpen();
}

std::string MavLinkConnection::connectionName() {
  return impl_->connectionName();
}

// One byte, as in the MAVLink header, so the number after 255 is 0.
uint8_t MavLinkConnection::nextSequenceNumber() {
  return impl_->nextSequenceNumber();
}

// An int rather than the one-byte id of a frame, which leaves room for -1 before a frame has
// arrived.
int MavLinkConnection::remoteSystemId() {
  return impl_->remoteSystemId();
}

int MavLinkConnection::remoteComponentId() {
  return impl_->remoteComponentId();
}

bool MavLinkConnection::onPublishThread() {
  return impl_->onPublishThread();
}

int MavLinkConnection::addMessageHandler(MessageHandler handler) {
  return impl_->addMessageHandler(std::move(handler));
}

// Delivery works from a snapshot of the handlers, so one removed on another thread may still run
// for the message in progress. Whatever it captured must stay valid until then.
void MavLinkConnection::removeMessageHandler(int id) {
  impl_->removeMessageHandler(id);
}

void MavLinkConnection::sendFrame(const MavLinkMessage& msg) {
  impl_->sendFrame(msg);
}

void MavLinkConnection::sendMessageObject(const MavLinkMessageBase& msg) {
  impl_->sendMessageObject(msg);
}

// Rewrites the caller's frame, where sendFrame works on a copy. Passing the finalised frame to
// sendFrame afterwards uses a second sequence number.
int MavLinkConnection::finalizeOutgoing(MavLinkMessage& msg) {
  return impl_->finalizeOutgoing(msg);
}

// Only 8 bits are compared, so ignoring 44 also drops message 300 (256 + 44).
void MavLinkConnection::ignoreMessageId(uint8_t id) {
  impl_->ignoreMessageId(id);
}

// Reading restarts the counters, so two callers polling the same connection would each see only
// part of the traffic.
void MavLinkConnection::copyTelemetry(MavLinkTelemetry& telemetry) {
  impl_->copyTelemetry(telemetry);
}

void MavLinkConnection::setSentLog(std::shared_ptr<MavLinkLog> log) {
  impl_->setSentLog(std::move(log));
}

// A null log is the off state, so this equals setSentLog(nullptr).
void MavLinkConnection::clearSentLog() {
  impl_->setSentLog(nullptr);
}

void MavLinkConnection::setReceivedLog(std::shared_ptr<MavLinkLog> log) {
  impl_->setReceivedLog(std::move(log));
}

void MavLinkConnection::clearReceivedLog() {
  impl_->setReceivedLog(nullptr);
}

void MavLinkConnection::bridgeTo(std::shared_ptr<MavLinkConnection> other, bool forwardFromThis,
                                 bool forwardFromOther) {
  impl_->bridgeTo(shared_from_this(), other, forwardFromThis, forwardFromOther);
}

}  // namespace dadizuradu
