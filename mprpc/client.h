#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

#include <msgpack.hpp>

namespace rpc {

// An error reply: the server's error object for the call of function_name(). what() is the
// error itself when it is a string.
class rpc_error : public std::runtime_error {
 public:
  rpc_error(std::string function_name, msgpack::object_handle error);

  const std::string& function_name() const { return function_name_; }
  const msgpack::object& error() const { return error_->get(); }

 private:
  std::string function_name_;
  std::shared_ptr<const msgpack::object_handle> error_;  // shared: exceptions are copied
};

// No reply within the client's timeout.
class timeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A small msgpack-RPC client for tests and benchmarks: one TCP connection, calls from any
// thread, replies matched by message id on a reader thread of its own.
class client {
 public:
  // Connects to `address` (a host name or a numeric address); throws std::system_error when it
  // cannot.
  client(const std::string& address, std::uint16_t port);
  ~client();  // closes the connection; calls still waiting fail

  client(const client&) = delete;
  client& operator=(const client&) = delete;

  // Calls `name` and waits for its result. Throws rpc_error for an error reply, timeout when
  // the timeout passes first and std::runtime_error when the connection closes.
  template <typename... Args>
  msgpack::object_handle call(const std::string& name, const Args&... args) {
    const std::uint32_t msgid = next_msgid();
    return wait(name, msgid, submit(name, msgid, pack_call(msgid, name, args...)));
  }

  // Sends the call and returns at once; the future holds the result or the exceptions above
  // (the timeout is the caller's to apply).
  template <typename... Args>
  std::future<msgpack::object_handle> async_call(const std::string& name, const Args&... args) {
    const std::uint32_t msgid = next_msgid();
    return submit(name, msgid, pack_call(msgid, name, args...));
  }

  // Sends `params` as they are, any msgpack value: for tests of how a server refuses calls.
  std::future<msgpack::object_handle> async_call_with_params(const std::string& name,
                                                             const msgpack::object& params);

  // Sends a notification, which the server runs without a reply.
  template <typename... Args>
  void send(const std::string& name, const Args&... args) {
    msgpack::sbuffer message;
    msgpack::packer<msgpack::sbuffer> packer(message);
    packer.pack_array(3);
    packer.pack(2);
    packer.pack(name);
    packer.pack_array(sizeof...(Args));
    (packer.pack(args), ...);
    write(message);
  }

  void set_timeout(std::chrono::milliseconds timeout);
  void clear_timeout();

 private:
  struct pending_call {
    std::string name;
    std::promise<msgpack::object_handle> promise;
  };

  template <typename... Args>
  static msgpack::sbuffer pack_call(std::uint32_t msgid, const std::string& name,
                                    const Args&... args) {
    msgpack::sbuffer request;
    msgpack::packer<msgpack::sbuffer> packer(request);
    packer.pack_array(4);
    packer.pack(0);
    packer.pack(msgid);
    packer.pack(name);
    packer.pack_array(sizeof...(Args));
    (packer.pack(args), ...);
    return request;
  }

  std::uint32_t next_msgid() { return next_msgid_.fetch_add(1, std::memory_order_relaxed); }
  std::future<msgpack::object_handle> submit(const std::string& name, std::uint32_t msgid,
                                             const msgpack::sbuffer& request);
  msgpack::object_handle wait(const std::string& name, std::uint32_t msgid,
                              std::future<msgpack::object_handle> reply);
  void write(const msgpack::sbuffer& message);
  void read_replies();
  void deliver(const char* data, std::size_t size);
  void fail_all(const std::string& reason);

  int socket_ = -1;
  std::string peer_;  // "address port" for messages
  std::atomic<std::uint32_t> next_msgid_{1};
  std::atomic<std::int64_t> timeout_ms_{-1};  // negative: none

  std::mutex write_mutex_;
  std::mutex pending_mutex_;  // guards pending_ and closed_
  std::unordered_map<std::uint32_t, pending_call> pending_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace rpc
