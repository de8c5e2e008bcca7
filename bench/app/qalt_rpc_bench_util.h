#pragma once

// What the RPC process benchmarks share: blocking lock-step clients (one that decodes, one that
// reads bytes) and a plain msgpack-RPC server to compare with.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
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

// An image request as the image methods take it on the wire.
struct WireQuery {
  std::string camera_name;
  int32_t image_type;
  bool pixels_as_float;
  bool compress;
  MSGPACK_DEFINE_MAP(camera_name, image_type, pixels_as_float, compress)
};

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

// A lock-step client that reads replies as bytes without decoding them, as the fastest client
// of a transport would: each reply is as long as the first (found by decoding that one), and
// begins [1, msgid, nil, ...]. Every request must carry msgid 1, so that the replies of a server
// answering the same bytes keep their length; a reply of another length or an error shows as a
// header out of place, which throws.
class ByteReplyClient {
 public:
  ByteReplyClient(std::uint16_t port, const std::string& request)
      : socket_(LockstepClient::connectWhenListening(port)), request_(request) {
    socket_->send(request_);
    msgpack::unpacker unpacker;
    msgpack::object_handle reply;
    std::size_t length = 0;
    while (!unpacker.next(reply)) {
      unpacker.reserve_buffer(1 << 20);
      const ssize_t n = ::recv(socket_->fd(), unpacker.buffer(), unpacker.buffer_capacity(), 0);
      if (n <= 0) {
        throw std::runtime_error("the server closed the connection");
      }
      unpacker.buffer_consumed(static_cast<std::size_t>(n));
      length += static_cast<std::size_t>(n);
    }
    if (unpacker.nonparsed_size() != 0 || !reply.get().via.array.ptr[2].is_nil()) {
      throw std::runtime_error("the first reply is not one whole answer");
    }
    reply_.resize(length);
  }

  // One call, its reply read into reply().
  void call() {
    socket_->send(request_);
    std::size_t got = 0;
    while (got < reply_.size()) {
      const ssize_t n = ::recv(socket_->fd(), reply_.data() + got, reply_.size() - got, 0);
      if (n <= 0) {
        throw std::runtime_error("the server closed the connection");
      }
      got += static_cast<std::size_t>(n);
    }
    if (reply_.compare(0, 4, "\x94\x01\x01\xc0", 4) != 0) {
      throw std::runtime_error("a reply of another length than the first, or an error");
    }
  }

  const std::string& reply() const { return reply_; }

 private:
  std::unique_ptr<LockstepClient> socket_;
  std::string request_;
  std::string reply_;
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
            // [1, msgid, nil, result]: the header, then the result from where it lies.
            msgpack::sbuffer header;
            msgpack::packer<msgpack::sbuffer> packer(header);
            packer.pack_array(4);
            packer.pack(1);
            packer.pack(msgid);
            packer.pack_nil();
            if (!sendAll(fd, header.data(), header.size(), result)) {
              ::close(fd);
              return;
            }
          }
        }
      }
    }
    ::close(fd);
  }

  // The header and the body in one gathered send, as much as the socket takes each time.
  static bool sendAll(int fd, const char* header, std::size_t header_size,
                      const std::string& body) {
    iovec pieces[2] = {{const_cast<char*>(header), header_size},
                       {const_cast<char*>(body.data()), body.size()}};
    iovec* next = pieces;
    int count = 2;
    while (count > 0) {
      msghdr message{};
      message.msg_iov = next;
      message.msg_iovlen = static_cast<std::size_t>(count);
      ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
      if (sent <= 0) {
        return false;
      }
      while (count > 0 && static_cast<std::size_t>(sent) >= next->iov_len) {
        sent -= static_cast<ssize_t>(next->iov_len);
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + sent;
        next->iov_len -= static_cast<std::size_t>(sent);
      }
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
