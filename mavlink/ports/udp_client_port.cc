#include "mavlink/ports/udp_client_port.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "mavlink/format_string.h"
#include "mavlink/ports/descriptor_internal.h"
#include "mavlink/ports/socket_address_internal.h"
#include "mavlink/ports/socket_startup.h"

namespace dadizuradu {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReceiveTimeoutMs = 1000;
// A peer that stops and restarts refuses datagrams in bursts; one re-open per burst second is
// enough to follow it to a new local port without churning sockets.
constexpr auto kMinReopenInterval = std::chrono::seconds(1);
constexpr uint64_t kPortMask = 0xFFFF;

bool isReset(int error) {
  return error == ECONNREFUSED || error == ECONNRESET;
}

}  // namespace

struct UdpClientPort::Impl {
  internal::DescriptorSlot socket;
  std::atomic<bool> closed{true};
  // The peer, packed (internal::packAddress); learned by the reader, read by the writers.
  std::atomic<uint64_t> remote{0};

  // Serialises opening, re-opening and closing.
  std::mutex open_mutex;
  sockaddr_in local{};
  bool has_remote = false;
  bool reopened_before = false;
  Clock::time_point last_reopen;

  int openLocked(const std::string& local_host, int local_port, const std::string& remote_host,
                 int remote_port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      throw std::runtime_error(
          formatString("UdpClientPort socket bind failed with error: %d\n", errno));
    }
    internal::DescriptorRef descriptor = internal::adoptDescriptor(fd, "UdpClientPort");
    local = internal::resolveAddress(local_host, local_port, internal::SocketKind::kUdp,
                                     "UdpClientPort");
    sockaddr_in remote_address{};
    if (!remote_host.empty()) {
      has_remote = true;
      remote_address = internal::resolveAddress(remote_host, remote_port,
                                                internal::SocketKind::kUdp, "UdpClientPort");
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
      throw std::runtime_error(
          formatString("UdpClientPort socket bind failed with error: %d\n", errno));
    }
    if (has_remote && remote_port != 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote_address), sizeof(remote_address)) !=
            0) {
      throw std::runtime_error(formatString(
          "UdpClientPort socket could not connect to remote host at %s:%d, error: %d\n",
          remote_host.c_str(), remote_port, errno));
    }
    remote.store(internal::packAddress(remote_address));
    socket.set(std::move(descriptor));
    closed.store(false);
    return 0;
  }

  // A datagram was refused on `seen`: move to a fresh socket on a new local port (at most once
  // per second). The old socket stays in use when it is too soon or the re-open fails; on this
  // platform it remains usable after reporting the refusal.
  void handleReset(const internal::DescriptorRef& seen) {
    std::lock_guard<std::mutex> lock(open_mutex);
    if (closed.load() || socket.get() != seen) {
      return;
    }
    const Clock::time_point now = Clock::now();
    if (reopened_before && now - last_reopen < kMinReopenInterval) {
      return;
    }
    reopened_before = true;
    last_reopen = now;
    const sockaddr_in peer = internal::unpackAddress(remote.load());
    try {
      openLocked(internal::dottedText(local.sin_addr), 0, internal::dottedText(peer.sin_addr),
                 ntohs(peer.sin_port));
    } catch (const std::exception&) {
      // Keep talking through the old socket.
    }
  }
};

UdpClientPort::UdpClientPort() : impl_(std::make_unique<Impl>()) {
  ensureSocketsStarted();
}

UdpClientPort::~UdpClientPort() {
  close();
}

int UdpClientPort::connect(const std::string& localHost, int localPort,
                           const std::string& remoteHost, int remotePort) {
  std::lock_guard<std::mutex> lock(impl_->open_mutex);
  return impl_->openLocked(localHost, localPort, remoteHost, remotePort);
}

int UdpClientPort::write(const uint8_t* data, int count) {
  if (impl_->closed.load()) {
    return 0;
  }
  uint64_t peer = impl_->remote.load();
  internal::DescriptorRef descriptor = impl_->socket.get();
  if ((peer & kPortMask) == 0 || !descriptor) {
    return 0;
  }
  const sockaddr_in to = internal::unpackAddress(peer);
  int sent = internal::sendDatagram(*descriptor, data, count, &to);
  if (sent >= 0) {
    return sent;
  }
  const int error = errno;
  if (error == ECANCELED) {
    return 0;  // closed or re-opened while waiting for room
  }
  if (isReset(error)) {
    impl_->handleReset(descriptor);
    return 0;
  }
  // Forget the peer so that the next datagram's sender becomes the peer.
  impl_->remote.compare_exchange_strong(peer, peer & ~kPortMask);
  throw std::runtime_error(
      formatString("UdpClientPort socket send failed with error: %d\n", error));
}

int UdpClientPort::read(uint8_t* buffer, int capacity) {
  while (!impl_->closed.load()) {
    internal::DescriptorRef descriptor = impl_->socket.get();
    if (!descriptor) {
      return -1;
    }
    sockaddr_in from{};
    socklen_t from_size = sizeof(from);
    // MSG_TRUNC reports a datagram's real length, so an oversized one is refused whole
    // instead of being passed on cut short.
    ssize_t n = ::recvfrom(descriptor->fd(), buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n >= 0) {
      if (n > capacity || from.sin_family != AF_INET) {
        return -1;
      }
      uint64_t peer = impl_->remote.load();
      if ((peer & kPortMask) == 0) {
        impl_->remote.compare_exchange_strong(peer, internal::packAddress(from));
        return n > 0 ? static_cast<int>(n) : -1;
      }
      if (internal::unpackAddress(peer).sin_addr.s_addr == from.sin_addr.s_addr) {
        return n > 0 ? static_cast<int>(n) : -1;
      }
      continue;  // another host: dropped
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
      if (descriptor->wait(POLLIN, kReceiveTimeoutMs) == internal::WaitResult::kReady) {
        continue;
      }
      return -1;
    }
    if (isReset(error)) {
      impl_->handleReset(descriptor);
    }
    return -1;
  }
  return -1;
}

void UdpClientPort::close() {
  std::lock_guard<std::mutex> lock(impl_->open_mutex);
  impl_->closed.store(true);
  impl_->socket.clearAndWake();
}

bool UdpClientPort::isClosed() {
  return impl_->closed.load();
}

int UdpClientPort::getRssi(const char* /*ifaceName*/) {
  return 0;
}

std::string UdpClientPort::remoteAddress() {
  return internal::dottedText(internal::unpackAddress(impl_->remote.load()).sin_addr);
}

int UdpClientPort::remotePort() {
  return ntohs(internal::unpackAddress(impl_->remote.load()).sin_port);
}

}  // namespace dadizuradu
