#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <msgpack.hpp>

#include "mprpc/message_scanner.h"

namespace rpc::testing {

// A plain TCP connection to 127.0.0.1 for sending exact bytes to a server and reading exactly
// what it answers.
class raw_connection {
 public:
  explicit raw_connection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      throw std::runtime_error("raw_connection: cannot connect to port " + std::to_string(port));
    }
  }
  ~raw_connection() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  raw_connection(const raw_connection&) = delete;
  raw_connection& operator=(const raw_connection&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        throw std::runtime_error("raw_connection: send failed");
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  std::uint16_t local_port() const {
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }

  // Ends what this side sends and keeps reading (a half-close).
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  // Drops the connection with a reset, as a client that vanishes with data unread does.
  void reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    ::close(fd_);
    fd_ = -1;
  }

  // Sends what the socket takes without waiting; returns how many bytes that was.
  std::size_t send_some(std::string_view bytes) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw std::runtime_error("raw_connection: send failed");
    }
    return sent < 0 ? 0 : static_cast<std::size_t>(sent);
  }

  // Up to `count` bytes; fewer when the peer closes or `timeout` passes.
  std::string read(std::size_t count, std::chrono::milliseconds timeout = kTimeout) {
    std::string bytes;
    while (bytes.size() < count && wait_readable(timeout)) {
      char chunk[65536];
      const std::size_t wanted = std::min(sizeof(chunk), count - bytes.size());
      const ssize_t got = ::recv(fd_, chunk, wanted, 0);
      if (got <= 0) {
        break;
      }
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  // The next whole msgpack message; nothing when none arrives in time.
  std::optional<msgpack::object_handle> read_message(std::chrono::milliseconds timeout = kTimeout) {
    internal::message_scanner scanner({std::size_t{1} << 30, std::size_t{1} << 28, 64});
    while (true) {
      const auto status = scanner.scan(pending_.data(), pending_.size());
      if (status == internal::message_scanner::status::complete) {
        const std::size_t size = scanner.size();
        msgpack::object_handle message = msgpack::unpack(pending_.data(), size);
        pending_.erase(0, size);
        return message;
      }
      if (status != internal::message_scanner::status::need_more || !wait_readable(timeout)) {
        return std::nullopt;
      }
      char chunk[65536];
      const ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (got <= 0) {
        return std::nullopt;
      }
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // True when the server closes the connection (end of stream or reset) within `timeout`;
  // anything it sends before is discarded.
  bool closed_by_peer(std::chrono::milliseconds timeout = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (!wait_readable(left)) {
        return false;
      }
      char chunk[4096];
      const ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) {
        return true;
      }
    }
    return false;
  }

 private:
  static constexpr std::chrono::milliseconds kTimeout{5000};

  bool wait_readable(std::chrono::milliseconds timeout) {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
  }

  int fd_ = -1;
  std::string pending_;
};

// Bytes of a msgpack value, for writing requests by hand.
template <typename T>
std::string packed(const T& value) {
  msgpack::sbuffer buffer;
  msgpack::pack(buffer, value);
  return std::string(buffer.data(), buffer.size());
}

}  // namespace rpc::testing
