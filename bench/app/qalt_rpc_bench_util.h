#pragma once

// What the RPC process benchmarks share: blocking lock-step clients and a plain msgpack-RPC
// server to compare with.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

namespace qalt::bench {

// A blocking TCP connection that sends a request and reads back one whole reply.
class LockstepClient {
 public:
  // Throws std::runtime_error when nothing listens on the port yet. A connection whose two ends
  // are one port (the kernel's simultaneous open of a port in the ephemeral range) is refused.
  explicit LockstepClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close();
      throw std::runtime_error("nothing listens on port " + std::to_string(port));
    }
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    if (local.sin_port == address.sin_port) {
      close();
      throw std::runtime_error("connected to itself on port " + std::to_string(port));
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~LockstepClient() { close(); }
  LockstepClient(const LockstepClient&) = delete;
  LockstepClient& operator=(const LockstepClient&) = delete;

  // Connects once `port` answers, for at most 60 s.
  static std::unique_ptr<LockstepClient> connectWhenListening(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      try {
        return std::make_unique<LockstepClient>(port);
      } catch (const std::runtime_error&) {
        if (std::chrono::steady_clock::now() > deadline) {
          throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        throw std::runtime_error("send failed");
      }
      sent += static_cast<std::size_t>(n);
    }
  }

  // The next whole reply.
  msgpack::object_handle read() {
    msgpack::object_handle reply;
    while (!unpacker_.next(reply)) {
      unpacker_.reserve_buffer(64 << 10);
      const ssize_t n = ::recv(fd_, unpacker_.buffer(), unpacker_.buffer_capacity(), 0);
      if (n <= 0) {
        throw std::runtime_error("the server closed the connection");
      }
      unpacker_.buffer_consumed(static_cast<std::size_t>(n));
    }
    return reply;
  }

  msgpack::object_handle call(const std::string& request) {
    send(request);
    return read();
  }

  // Ends both directions at once, from any thread: a send or read blocked on it fails.
  void shutdown() { ::shutdown(fd_, SHUT_RDWR); }
  // For a reader of its own.
  int fd() const { return fd_; }

 private:
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  int fd_ = -1;
  msgpack::unpacker unpacker_;
};

// [0, msgid, method, params] packed.
template <typename... Params>
std::string request(std::uint32_t msgid, const std::string& method, const Params&... params) {
  msgpack::sbuffer out;
  msgpack::pack(out, std::make_tuple(0, msgid, method, std::make_tuple(params...)));
  return std::string(out.data(), out.size());
}

// A plain msgpack-RPC server: a thread per connection reads with blocking calls, decodes each
// request and answers it at once with the result recorded for its method. What it costs is the
// floor any server pays for the same exchange.
class ReferenceServer {
 public:
  // `results` maps a method name to the packed result object its replies carry.
  explicit ReferenceServer(std::vector<std::pair<std::string, std::string>> results)
      : results_(std::move(results)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("the reference server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      accept();
    });
  }
  ~ReferenceServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : connections_) {
      ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void accept() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) {
        return;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] {
        serve(fd);
      });
    }
  }

  void serve(int fd) {
    msgpack::unpacker unpacker;
    msgpack::object_handle message;
    while (true) {
      unpacker.reserve_buffer(64 << 10);
      const ssize_t n = ::recv(fd, unpacker.buffer(), unpacker.buffer_capacity(), 0);
      if (n <= 0) {
        break;
      }
      unpacker.buffer_consumed(static_cast<std::size_t>(n));
      while (unpacker.next(message)) {
        const msgpack::object& call = message.get();
        const std::uint32_t msgid = call.via.array.ptr[1].as<std::uint32_t>();
        const std::string method = call.via.array.ptr[2].as<std::string>();
        for (const auto& [name, result] : results_) {
          if (name == method) {
            // [1, msgid, nil, result]
            msgpack::sbuffer reply;
            msgpack::packer<msgpack::sbuffer> packer(reply);
            packer.pack_array(4);
            packer.pack(1);
            packer.pack(msgid);
            packer.pack_nil();
            reply.write(result.data(), result.size());
            if (!sendAll(fd, reply.data(), reply.size())) {
              ::close(fd);
              return;
            }
          }
        }
      }
    }
    ::close(fd);
  }

  static bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
      if (sent <= 0) {
        return false;
      }
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  std::vector<std::pair<std::string, std::string>> results_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

// The packed bytes of a msgpack object.
inline std::string packedBytes(const msgpack::object& reply) {
  msgpack::sbuffer out;
  msgpack::pack(out, reply);
  return std::string(out.data(), out.size());
}

}  // namespace qalt::bench
