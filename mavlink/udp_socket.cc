/*
 * Wraps one IPv4 datagram socket whose descriptor and last sender live in Impl. Bind, connect and
 * addressed sends first turn their text into a sockaddr_in, then make the system call and throw
 * with the error number if either step fails. Receiving reports failure through its result
 * instead, and records the sender that lastSender later reads. Nothing here locks, so callers must
 * keep to one thread at a time.
 */
#include "mavlink/udp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "mavlink/format_string.h"
#include "mavlink/mavlink_debug_log.h"

namespace dadizuradu {
namespace {

// The error is taken by value, so a caller's errno is read before the formatting can change it.
std::runtime_error socketError(const char* format, int error) {
  return std::runtime_error(formatString(format, error));
}

// Parses dotted IPv4 text and the low 16 bits of `port`; false for any other text.
bool toAddress(const std::string& text, int port, sockaddr_in& address) {
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, text.c_str(), &address.sin_addr) == 1;
}

}  // namespace

struct UdpSocket::Impl {
  sockaddr_in last_sender{};
  int fd = -1;
};

UdpSocket::UdpSocket() : impl_(std::make_unique<Impl>()) {
  // A failure is not thrown here: fd becomes -1, and later system calls on it fail with EBADF.
  impl_->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

UdpSocket::~UdpSocket() {
  closeSocket();
}

int UdpSocket::bindLocal(const std::string& address, int port) {
  sockaddr_in local;
  if (!toAddress(address, port, local)) {
    // Text that does not parse sets no errno, so EINVAL is supplied by hand.
    throw socketError("UdpSocket bind failed with error: %d\n", EINVAL);
  }
  if (::bind(impl_->fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    throw socketError("UdpSocket bind failed with error: %d\n", errno);
  }
  return 0;
}

int UdpSocket::connectRemote(const std::string& address, int port) {
  sockaddr_in remote;
  if (!toAddress(address, port, remote)) {
    throw socketError("UdpSocket connect failed with error: %d\n", EINVAL);
  }
  if (::connect(impl_->fd, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0) {
    throw socketError("UdpSocket connect failed with error: %d\n", errno);
  }
  return 0;
}

void UdpSocket::closeSocket() {
  if (impl_->fd >= 0) {
    ::close(impl_->fd);
    // Forgetting the number keeps a second call, or the destructor, from closing a descriptor that
    // the system has since given to something else.
    impl_->fd = -1;
  }
}

uint16_t UdpSocket::lastSender(std::string& address, uint16_t& port) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &impl_->last_sender.sin_addr, text, sizeof(text));
  address = text;
  port = ntohs(impl_->last_sender.sin_port);
  return port;
}

int UdpSocket::receiveWithTimeout(uint8_t* buffer, int capacity, unsigned int timeoutMs) {
  if (impl_->fd < 0) {
    return -1;
  }
  using Clock = std::chrono::steady_clock;
  // Fixed once, so that interruptions and false wake-ups use up the caller's time rather than
  // start it afresh.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    pollfd socket = {impl_->fd, POLLIN, 0};
    // Rounded up: with 0.4 ms left, poll gets 1 and not 0, which would end the wait early. A
    // negative remainder becomes 0, since poll takes a negative time-out as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int ready = ::poll(&socket, 1, left < 0 ? 0 : static_cast<int>(left));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0 || (socket.revents & POLLNVAL) != 0) {
      return -1;
    }
    // Set again on each pass, because recvfrom overwrites it with the length of the address it
    // stored.
    socklen_t size = sizeof(impl_->last_sender);
    // MSG_TRUNC makes the result the datagram's true length: 32 bytes sent to an 8-byte buffer
    // give n = 32, which shows the cut. MSG_DONTWAIT keeps the call from blocking past the
    // deadline if poll reported data that is no longer there; the EAGAIN then leads back to poll.
    ssize_t n = ::recvfrom(impl_->fd, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&impl_->last_sender), &size);
    if (n >= 0 && n <= capacity) {
      return static_cast<int>(n);
    }
    // A datagram that is too large counts as a successful recvfrom, so errno says nothing about it
    // and the error is chosen here.
    const int error = n > capacity ? EMSGSIZE : errno;
    if (error == EINTR || error == EAGAIN) {
      continue;
    }
    // An error, on its own line: the library's log adds no line end.
    libraryLog(formatString("Udp Socket recv failed with error: %d\n", error), -2);
    return -error;
  }
}

bool UdpSocket::setReuseAddress() {
  int on = 1;
  return ::setsockopt(impl_->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

int UdpSocket::sendData(const uint8_t* data, int count) {
  while (true) {
    ssize_t n = ::send(impl_->fd, data, count, MSG_NOSIGNAL);
    if (n >= 0) {
      return static_cast<int>(n);
    }
    // Only an interrupted call is repeated; any other error goes to the caller at once.
    if (errno != EINTR) {
      throw socketError("Udp socket send failed with error: %d\n", errno);
    }
  }
}

int UdpSocket::sendToAddress(const uint8_t* data, int count, const std::string& address, int port) {
  sockaddr_in remote;
  if (!toAddress(address, port, remote)) {
    throw socketError("Udp socket send failed with error: %d\n", EINVAL);
  }
  while (true) {
    ssize_t n = ::sendto(impl_->fd, data, count, MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&remote), sizeof(remote));
    if (n >= 0) {
      return static_cast<int>(n);
    }
    if (errno != EINTR) {
      throw socketError("Udp socket send failed with error: %d\n", errno);
    }
  }
}

int UdpSocket::setBroadcast() {
  int on = 1;
  return ::setsockopt(impl_->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
}

}  // namespace dadizuradu
