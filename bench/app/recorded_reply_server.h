#pragma once

// A plain msgpack-RPC server on loopback that answers every request with one recorded result:
// blocking sockets, a thread per connection, no dispatch. What the transport costs alone, as the
// floor beside which a server answering the same bytes stands.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

namespace qalt::bench {

class RecordedReplyServer {
 public:
  // `result` is the packed result object every reply carries.
  explicit RecordedReplyServer(std::string result) : result_(std::move(result)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("recorded reply server: cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0)
          return;  // the listener was shut down
        const int one = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back([this, connection] {
          serve(connection);
        });
      }
    });
  }
  // Ends once every client has closed its connection.
  ~RecordedReplyServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
  }
  RecordedReplyServer(const RecordedReplyServer&) = delete;
  RecordedReplyServer& operator=(const RecordedReplyServer&) = delete;

  uint16_t port() const { return port_; }

 private:
  void serve(int connection) {
    msgpack::unpacker unpacker;
    for (;;) {
      unpacker.reserve_buffer(1 << 16);
      const ssize_t got = recv(connection, unpacker.buffer(), unpacker.buffer_capacity(), 0);
      if (got <= 0)
        break;
      unpacker.buffer_consumed(static_cast<size_t>(got));
      msgpack::object_handle request;
      while (unpacker.next(request)) {
        // [0, msgid, method, params] in; [1, msgid, nil, result] out.
        const uint32_t msgid = request.get().via.array.ptr[1].as<uint32_t>();
        msgpack::sbuffer reply;
        msgpack::packer<msgpack::sbuffer> packer(reply);
        packer.pack_array(4);
        packer.pack(1);
        packer.pack(msgid);
        packer.pack_nil();
        reply.write(result_.data(), result_.size());
        if (!sendAll(connection, reply.data(), reply.size())) {
          close(connection);
          return;
        }
      }
    }
    close(connection);
  }

  static bool sendAll(int connection, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t sent = send(connection, data, size, MSG_NOSIGNAL);
      if (sent <= 0)
        return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  std::string result_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace qalt::bench
