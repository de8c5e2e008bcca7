#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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

namespace internal {

// What the reader thread hands to a waiting caller: plain values, so that exceptions are made
// and thrown on the caller's own thread.
struct reply_outcome {
  msgpack::object_handle value;  // the result, or the error object when is_error
  bool is_error = false;
  std::string failure;  // set when the connection ended before the reply
};

}  // namespace internal

// The reply to an asynchronous call.
class pending_reply {
 public:
  // Waits; returns the result, or throws rpc_error for an error reply and std::runtime_error
  // when the connection closed first. Call once.
  msgpack::object_handle get();
  // True when the reply is there within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  friend class client;
  pending_reply(std::string name, std::future<internal::reply_outcome> outcome);

  std::string name_;
  std::future<internal::reply_outcome> outcome_;
};

// A small msgpack-RPC client for tests and benchmarks: one TCP connection, calls from any
// thread, replies matched by message id. A synchronous call reads the socket on its own thread
// when no other thread is reading, so a lockstep round trip costs no hand-over between threads;
// a thread of the client's own reads while asynchronous calls wait.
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
    return wait(msgid, submit(name, msgid, pack_call(msgid, name, args...), false));
  }

  // Sends the call and returns at once (the timeout is the caller's to apply).
  template <typename... Args>
  pending_reply async_call(const std::string& name, const Args&... args) {
    const std::uint32_t msgid = next_msgid();
    return submit(name, msgid, pack_call(msgid, name, args...), true);
  }

  // Sends `params` as they are, any msgpack value: for tests of how a server refuses calls.
  pending_reply async_call_with_params(const std::string& name, const msgpack::object& params);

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

  struct waiter {
    std::promise<internal::reply_outcome> promise;
    bool async = false;  // nobody waits on the calling thread, so the client's thread reads
  };
  struct read_state;
  enum class read_result { progress, timed_out, ended };

  std::uint32_t next_msgid() { return next_msgid_.fetch_add(1, std::memory_order_relaxed); }
  pending_reply submit(const std::string& name, std::uint32_t msgid,
                       const msgpack::sbuffer& request, bool async);
  msgpack::object_handle wait(std::uint32_t msgid, pending_reply reply);
  void write(const msgpack::sbuffer& message);
  void read_in_background();
  read_result read_once(std::chrono::steady_clock::time_point deadline);
  void deliver(const char* data, std::size_t size);
  void fail_all(const std::string& reason);
  void let_go_of_socket();

  int socket_ = -1;
  std::string peer_;  // "address port" for messages
  std::atomic<std::uint32_t> next_msgid_{1};
  std::atomic<std::int64_t> timeout_ms_{-1};  // negative: none

  std::mutex write_mutex_;
  // Guards the members below but read_. Both conditions are told when a reader lets go of the
  // socket (having delivered what it read) or the connection ends, each only when someone waits
  // on it, so that a lockstep caller wakes no other thread.
  std::mutex pending_mutex_;
  std::condition_variable changed_;        // synchronous callers wait on it
  std::condition_variable reader_wanted_;  // the background reader waits on it
  std::unordered_map<std::uint32_t, waiter> pending_;
  std::size_t async_waiting_ = 0;     // entries of pending_ with async set
  std::size_t callers_sleeping_ = 0;  // in changed_.wait
  bool reading_ = false;              // one thread at a time reads the socket
  bool closed_ = false;
  bool stopping_ = false;
  std::unique_ptr<read_state> read_;  // used only by the thread that is reading
  std::thread reader_;
};

}  // namespace rpc
