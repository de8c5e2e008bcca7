/*
 * Passes the public calls on to AdHocConnectionImpl, so that the public header needs only its
 * forward declaration. The two open functions are static and use the implementation's own
 * factories, while the other calls act on the `impl_` made in the constructor. Starting also hands
 * over a shared pointer to this object, so one must already own it.
 */
#include "mavlink/ad_hoc_connection.h"

#include "mavlink/impl/ad_hoc_connection_impl.h"

namespace dadizuradu {

AdHocConnection::AdHocConnection()
    : impl_(std::make_shared<dadizuradu_impl::AdHocConnectionImpl>()) {}

AdHocConnection::~AdHocConnection() {
  // Runs even after an explicit adHocClose or without any start, so the implementation's close has
  // to cope with both.
  impl_->adHocClose();
}

std::shared_ptr<AdHocConnection> AdHocConnection::adHocOpenUdp(const std::string& nodeName,
                                                               const std::string& localAddr,
                                                               int localPort) {
  return dadizuradu_impl::AdHocConnectionImpl::adHocOpenUdp(nodeName, localAddr, localPort);
}

std::shared_ptr<AdHocConnection> AdHocConnection::adHocOpenUdpToRemote(
    const std::string& nodeName, const std::string& localAddr, const std::string& remoteAddr,
    int remotePort) {
  return dadizuradu_impl::AdHocConnectionImpl::adHocOpenUdpToRemote(nodeName, localAddr, remoteAddr,
                                                                    remotePort);
}

void AdHocConnection::adHocStart(const std::string& nodeName, std::shared_ptr<Port> port) {
  // shared_from_this throws std::bad_weak_ptr before anything changes.
  impl_->adHocStart(nodeName, std::move(port), shared_from_this());
}

void AdHocConnection::adHocClose() {
  impl_->adHocClose();
}

bool AdHocConnection::adHocIsOpen() {
  return impl_->adHocIsOpen();
}

void AdHocConnection::adHocSend(const std::vector<uint8_t>& msg) {
  impl_->adHocSend(msg);
}

int AdHocConnection::adHocAddHandler(AdHocMessageHandler handler) {
  return impl_->adHocAddHandler(std::move(handler));
}

void AdHocConnection::adHocRemoveHandler(int id) {
  impl_->adHocRemoveHandler(id);
}

}  // namespace dadizuradu
