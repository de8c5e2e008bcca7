#ifndef MAVLINK_TESTS_LOOPBACK_TEST_UTIL_H_
#define MAVLINK_TESTS_LOOPBACK_TEST_UTIL_H_

// Small raw-socket peers for the port tests: they stand for the other end of a link, so the
// ports under test are checked against the operating system rather than against themselves.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace dadizuradu::testing_util {

inline sockaddr_in loopbackAddress(uint16_t port, const char* host = "127.0.0.1") {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, host, &address.sin_addr);
  return address;
}

inline uint16_t boundPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A port that was free a moment ago (for servers that must be told a port number), below the
// kernel's range for outgoing connections: a client retrying a connect to a port in that range
// while nothing listens can be given the same port as its own and connect to itself.
inline uint16_t freePort(int type) {
  int ephemeral_low = 32768;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &ephemeral_low) != 1) {
      ephemeral_low = 32768;
    }
    std::fclose(range);
  }
  constexpr int kLowest = 10000;
  thread_local std::mt19937 chooser{std::random_device{}()};
  std::uniform_int_distribution<int> pick(kLowest, std::max(ephemeral_low - 1, kLowest + 1));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<uint16_t>(pick(chooser));
    int fd = socket(AF_INET, type, 0);
    sockaddr_in address = loopbackAddress(port);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (bound) {
      return port;
    }
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

// One UDP socket on a loopback address.
class UdpPeer {
 public:
  explicit UdpPeer(const char* host = "127.0.0.1", uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopbackAddress(port, host);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd_);
      throw std::runtime_error("test peer could not bind");
    }
    port_ = boundPort(fd_);
  }
  ~UdpPeer() { close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return port_; }

  void sendTo(uint16_t port, const std::string& bytes, const char* host = "127.0.0.1") {
    sockaddr_in to = loopbackAddress(port, host);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }

  // One datagram within `timeout_ms`; false when none came.
  bool receive(std::string& bytes, uint16_t& from_port, int timeout_ms = 2000,
               std::string* from_host = nullptr) {
    pollfd ready = {fd_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1) {
      return false;
    }
    char buffer[2048];
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) {
      return false;
    }
    bytes.assign(buffer, n);
    from_port = ntohs(from.sin_port);
    if (from_host != nullptr) {
      char host[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, host, sizeof(host));
      *from_host = host;
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

inline std::string text(const uint8_t* data, int count) {
  return std::string(reinterpret_cast<const char*>(data), count);
}

inline const uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace dadizuradu::testing_util

#endif  // MAVLINK_TESTS_LOOPBACK_TEST_UTIL_H_
