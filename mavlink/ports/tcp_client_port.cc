/*
 * Carries a byte stream over one TCP connection, made by dialling out or by accepting a single
 * peer. Both paths resolve addresses, bind a non-blocking socket, put it in a slot where close()
 * can wake it, wait without time limit and end in finishOpening(), which marks the port open.
 * Reads and writes then take their own reference to the connected descriptor, and a blocking read
 * is a non-blocking one plus a wait. close() and finishOpening() hold the same mutex, so neither
 * sees the other half done.
 */
#include "mavlink/ports/tcp_client_port.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "mavlink/format_string.h"
#include "mavlink/ports/descriptor_internal.h"
#include "mavlink/ports/socket_address_internal.h"
#include "mavlink/ports/socket_startup.h"

namespace dadizuradu {
namespace {

// EPIPE counts as a reset because a send on a connection already broken reports that instead of
// ECONNRESET.
bool isReset(int error) {
  return error == ECONNRESET || error == EPIPE;
}

internal::DescriptorRef newStreamSocket(const char* failure_format) {
  // Non-blocking from the start, so that connect and accept return at once and the waiting happens
  // in wait(), which a close can end.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    throw std::runtime_error(formatString(failure_format, errno));
  }
  return internal::adoptDescriptor(fd, "TcpClientPort");
}

}  // namespace

// The connected slot is filled while a connect is still in progress, so closed, not the slot,
// tells whether the port is open. The two flags are atomic and read without the mutex.
struct TcpClientPort::Impl {
  internal::DescriptorSlot connected;
  internal::DescriptorSlot listening;
  std::atomic<bool> closed{true};
  std::atomic<bool> non_blocking{false};
  // Guards the addresses and the step from connecting (or accepting) to open, so a close on
  // another thread either ends the wait or comes after the port opened.
  std::mutex state_mutex;
  sockaddr_in local{};
  sockaddr_in remote{};

  // Takes no lock itself, since close() and finishOpening() call it while holding state_mutex,
  // which is not recursive.
  void closeSockets() {
    connected.clearAndWake();
    listening.clearAndWake();
  }

  // Opens the port on `socket` unless `waited_on` was woken by a close; throws `failure`.
  void finishOpening(const internal::DescriptorRef& socket,
                     const internal::DescriptorRef& waited_on, const char* failure_format) {
    std::lock_guard<std::mutex> lock(state_mutex);
    // Must be tested before the listening slot is cleared below: in accept() the descriptor waited
    // on is the listener, and that step wakes it too.
    if (waited_on->woken()) {
      closeSockets();
      throw std::runtime_error(formatString(failure_format, EINTR));
    }
    listening.clearAndWake();
    connected.set(socket);
    closed.store(false);
  }
};

TcpClientPort::TcpClientPort() : impl_(std::make_unique<Impl>()) {
  ensureSocketsStarted();
}

TcpClientPort::~TcpClientPort() {
  close();
}

void TcpClientPort::connect(const std::string& localHost, int localPort,
                            const std::string& remoteHost, int remotePort) {
  internal::DescriptorRef socket =
      newStreamSocket("TcpClientPort socket bind failed with error: %d\n");
  const sockaddr_in local =
      internal::resolveAddress(localHost, localPort, internal::SocketKind::kTcp, "TcpClientPort");
  const sockaddr_in remote =
      internal::resolveAddress(remoteHost, remotePort, internal::SocketKind::kTcp, "TcpClientPort");
  {
    // Held only to store the addresses, not during the look-ups, so a slow name server does not
    // block close() or remoteAddress().
    std::lock_guard<std::mutex> lock(impl_->state_mutex);
    impl_->local = local;
    impl_->remote = remote;
  }
  if (::bind(socket->fd(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    throw std::runtime_error(
        formatString("TcpClientPort socket bind failed with error: %d\n", errno));
  }
  // Published before the wait so that close() on another thread ends it.
  impl_->connected.set(socket);
  int error = 0;
  if (::connect(socket->fd(), reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0) {
    error = errno;
    // After either error the handshake goes on in the background, so the code waits for the socket
    // to become writable instead of calling connect again.
    if (error == EINPROGRESS || error == EINTR) {
      switch (socket->wait(POLLOUT, -1)) {
        case internal::WaitResult::kReady: {
          socklen_t size = sizeof(error);
          // Writable means finished, not successful. SO_ERROR replaces EINPROGRESS with 0 on
          // success or with the real cause, such as ECONNREFUSED.
          if (getsockopt(socket->fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            error = errno;
          }
          break;
        }
        case internal::WaitResult::kWoken:
          error = EINTR;
          break;
        case internal::WaitResult::kTimedOut:
        case internal::WaitResult::kError:
          error = errno;
          break;
      }
    }
  }
  if (error != 0) {
    impl_->connected.clearAndWake();
    throw std::runtime_error(
        formatString("TcpClientPort socket connect failed with error: %d\n", error));
  }
  // The socket is passed twice because here the descriptor waited on is also the one that carries
  // the data.
  impl_->finishOpening(socket, socket, "TcpClientPort socket connect failed with error: %d\n");
}

void TcpClientPort::accept(const std::string& localHost, int localPort) {
  internal::DescriptorRef listener =
      newStreamSocket("TcpClientPort socket bind failed with error: %d\n");
  const sockaddr_in local =
      internal::resolveAddress(localHost, localPort, internal::SocketKind::kTcp, "TcpClientPort");
  {
    std::lock_guard<std::mutex> lock(impl_->state_mutex);
    impl_->local = local;
  }
  // Lets a server wait on its port again while the last session's sockets linger in TIME_WAIT;
  // two listeners on one port are still refused.
  int reuse = 1;
  setsockopt(listener->fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  if (::bind(listener->fd(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    throw std::runtime_error(
        formatString("TcpClientPort socket bind failed with error: %d\n", errno));
  }
  if (::listen(listener->fd(), 1) != 0) {
    throw std::runtime_error(
        formatString("TcpClientPort socket listen failed with error: %d\n", errno));
  }
  // From here on close() can reach the listener and end the wait below.
  impl_->listening.set(listener);

  int peer_fd = -1;
  sockaddr_in remote{};
  while (peer_fd < 0) {
    socklen_t size = sizeof(remote);
    peer_fd = ::accept4(listener->fd(), reinterpret_cast<sockaddr*>(&remote), &size,
                        SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer_fd >= 0) {
      break;
    }
    int error = errno;
    // None of these ends the wait for a peer: nobody has arrived yet, a signal came in, or a
    // caller gave up before being accepted. The loop waits and tries again.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
      internal::WaitResult waited = listener->wait(POLLIN, -1);
      if (waited == internal::WaitResult::kReady) {
        continue;
      }
      error = waited == internal::WaitResult::kWoken ? EINTR : errno;
    }
    // Empties the slot before throwing, so a failed accept does not leave the port listening.
    impl_->listening.clearAndWake();
    throw std::runtime_error(formatString("TcpClientPort accept failed with error: %d\n", error));
  }
  internal::DescriptorRef peer = internal::adoptDescriptor(peer_fd, "TcpClientPort");
  {
    std::lock_guard<std::mutex> lock(impl_->state_mutex);
    impl_->remote = remote;
  }
  // The listener is what a close would have woken during the wait, so it is the one checked, while
  // the peer's socket becomes the connection.
  impl_->finishOpening(peer, listener, "TcpClientPort accept failed with error: %d\n");
}

std::string TcpClientPort::remoteAddress() {
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  return internal::dottedText(impl_->remote.sin_addr);
}

int TcpClientPort::remotePort() {
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  return ntohs(impl_->remote.sin_port);
}

void TcpClientPort::setNonBlocking() {
  internal::DescriptorRef socket = impl_->connected.get();
  // Without a connection, fd is -1, fcntl fails with EBADF and the call throws.
  const int fd = socket ? socket->fd() : -1;
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw std::runtime_error(
        formatString("TcpClientPort setNonBlocking failed with error: %d\n", errno));
  }
  // The sockets are non-blocking already; this flag is what makes read() return instead of
  // waiting. It stays set across a close and a later connect or accept.
  impl_->non_blocking.store(true);
}

void TcpClientPort::setNoDelay() {
  internal::DescriptorRef socket = impl_->connected.get();
  int on = 1;
  if (::setsockopt(socket ? socket->fd() : -1, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
    throw std::runtime_error(formatString("TcpClientPort set TCP_NODELAY failed: %d\n", errno));
  }
}

int TcpClientPort::write(const uint8_t* data, int count) {
  internal::DescriptorRef socket = impl_->connected.get();
  // The code reported when no socket is present, as after a close.
  int error = EBADF;
  if (socket) {
    int sent = internal::writeAll(*socket, data, count, true);
    if (sent >= 0) {
      return sent;
    }
    // Copied at once, because closing the sockets below may overwrite errno.
    error = errno;
  }
  if (isReset(error)) {
    impl_->closed.store(true);
    impl_->closeSockets();
  }
  throw std::runtime_error(
      formatString("TcpClientPort socket send failed with error: %d\n", error));
}

int TcpClientPort::read(uint8_t* buffer, int capacity) {
  while (!impl_->closed.load()) {
    // Holding a reference keeps the descriptor usable for this pass even if another thread empties
    // the slot.
    internal::DescriptorRef socket = impl_->connected.get();
    if (!socket) {
      return -1;
    }
    ssize_t n = ::recv(socket->fd(), buffer, capacity, MSG_DONTWAIT);
    if (n > 0) {
      return static_cast<int>(n);
    }
    if (n == 0) {
      return -1;  // the peer closed its side; the port stays open
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
      if (impl_->non_blocking.load()) {
        return -1;
      }
      // A wait that ends without data, as when close() wakes it, makes the read return -1.
      if (socket->wait(POLLIN, -1) == internal::WaitResult::kReady) {
        continue;
      }
      return -1;
    }
    // Other receive errors return -1 too but leave the port open.
    if (error == ECONNRESET) {
      impl_->closed.store(true);
      impl_->closeSockets();
    }
    return -1;
  }
  return -1;
}

void TcpClientPort::close() {
  // With the mutex held, a close during connect or accept either comes first and is noticed by the
  // woken() check, or comes after the port opened and closes it normally.
  std::lock_guard<std::mutex> lock(impl_->state_mutex);
  impl_->closed.store(true);
  impl_->closeSockets();
}

bool TcpClientPort::isClosed() {
  return impl_->closed.load();
}

int TcpClientPort::getRssi(const char* /*ifaceName*/) {
  return 0;
}

}  // namespace dadizuradu
