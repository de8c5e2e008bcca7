/*
 * Sends msgpack requests over one TCP connection and matches replies to callers by message id.
 * Each request registers a promise in pending_ and is then written; whichever thread holds the
 * reading_ flag receives bytes, cuts them into replies and fulfils the promises, its own or
 * others'. A synchronous caller reads for itself when the socket is free, and a background thread
 * reads while asynchronous calls wait. pending_mutex_ guards the map and the flags, write_mutex_
 * the sending. Once the connection fails, closed_ stays set and new calls are refused.
 */
#include "mprpc/client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "mprpc/message_scanner.h"
#include "mprpc/protocol.h"

namespace rpc {
namespace {

// Replies can be far bigger than requests (images, point clouds).
constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 30;
constexpr internal::message_scanner::limits kReplyLimits{kMaxReplyBytes, std::size_t{1} << 28, 64};
constexpr std::size_t kReadChunk = std::size_t{64} << 10;

// A msgpack string carries its length and no terminating zero, so the text is built from pointer
// and size. Any other error type gets a fixed text, and the object itself stays available in
// rpc_error.
std::string describe_error(const msgpack::object& error) {
  if (error.type == msgpack::type::STR) {
    return std::string(error.via.str.ptr, error.via.str.size);
  }
  return "rpc::client: the server answered an error object that is not a string";
}

// Tries the resolved addresses in turn, IPv4 or IPv6, and keeps the first that connects. If none
// does, the exception carries the error of the last attempt. `peer` serves only for messages; the
// caller owns the returned descriptor.
int connect_to(const std::string& address, std::uint16_t port, const std::string& peer) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) {
    throw std::system_error(std::make_error_code(std::errc::host_unreachable),
                            "rpc::client: cannot resolve " + peer + ": " + gai_strerror(status));
  }
  int last_error = 0;
  int fd = -1;
  for (addrinfo* entry = found; entry != nullptr && fd < 0; entry = entry->ai_next) {
    fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    if (::connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
      last_error = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    throw std::system_error(last_error, std::system_category(),
                            "rpc::client: cannot connect to " + peer);
  }
  // Without this, a small request could be held back while earlier data is still unacknowledged,
  // which adds delay to each short call.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

}  // namespace

// The bytes received and not yet delivered, and how far the scan of the next reply got.
struct client::read_state {
  // Undelivered bytes are those from `begin` up to `end`. No lock covers this state: only the
  // thread that set reading_ may touch it.
  internal::message_scanner scanner{kReplyLimits};
  std::vector<char> buffer = std::vector<char>(kReadChunk);
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The base class is initialised first, so the text is read from `error` before the last
// initialiser moves it away. The shared pointer keeps the exception copyable, which a move-only
// object_handle would prevent.
rpc_error::rpc_error(std::string function_name, msgpack::object_handle error)
    : std::runtime_error(describe_error(error.get())),
      function_name_(std::move(function_name)),
      error_(std::make_shared<const msgpack::object_handle>(std::move(error))) {}

client::client(const std::string& address, std::uint16_t port)
    : peer_(address + " port " + std::to_string(port)), read_(std::make_unique<read_state>()) {
  // Connecting comes before the thread starts: if it throws, there is no running thread left to
  // join.
  socket_ = connect_to(address, port, peer_);
  reader_ = std::thread([this] {
    read_in_background();
  });
}

client::~client() {
  {
    // Set under the mutex, so the reader cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    stopping_ = true;
  }
  reader_wanted_.notify_all();
  ::shutdown(socket_, SHUT_RDWR);  // ends a read in progress
  // The join must come before the close; otherwise the reader could still be using a descriptor
  // number that has been freed.
  reader_.join();
  ::close(socket_);
}

void client::set_timeout(std::chrono::milliseconds timeout) {
  timeout_ms_ = timeout.count();
}

void client::clear_timeout() {
  // wait() takes a negative value as no deadline.
  timeout_ms_ = -1;
}

pending_reply::pending_reply(std::string name, std::future<internal::reply_outcome> outcome)
    : name_(std::move(name)), outcome_(std::move(outcome)) {}

// Turns the three possible outcomes into a result: a failure text means no reply came, an error
// object is the server's own answer, and anything else is the value. The future is used up by
// this, so call it once.
msgpack::object_handle pending_reply::get() {
  internal::reply_outcome outcome = outcome_.get();
  if (!outcome.failure.empty()) {
    throw std::runtime_error("rpc::client: no reply to '" + name_ + "': " + outcome.failure);
  }
  if (outcome.is_error) {
    throw rpc_error(name_, std::move(outcome.value));
  }
  return std::move(outcome.value);
}

bool pending_reply::wait_for(std::chrono::milliseconds timeout) const {
  return outcome_.wait_for(timeout) == std::future_status::ready;
}

pending_reply client::async_call_with_params(const std::string& name,
                                             const msgpack::object& params) {
  const std::uint32_t msgid = next_msgid();
  msgpack::sbuffer request;
  msgpack::packer<msgpack::sbuffer> packer(request);
  // A msgpack-rpc request is an array of type 0, id, name and parameters: calling "add" with 1 and
  // 2 under id 7 packs [0, 7, "add", [1, 2]].
  packer.pack_array(4);
  packer.pack(0);
  packer.pack(msgid);
  packer.pack(name);
  packer.pack(params);
  return submit(name, msgid, request, true);
}

pending_reply client::submit(const std::string& name, std::uint32_t msgid,
                             const msgpack::sbuffer& request, bool async) {
  std::future<internal::reply_outcome> outcome;
  {
    // Registered before sending: the reply may arrive before write() returns.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // Tested under the same lock in which fail_all sets it, so a call is either refused here or
    // already in the map that fail_all answers.
    if (closed_) {
      throw std::runtime_error("rpc::client: cannot call '" + name + "': the connection to " +
                               peer_ + " is closed");
    }
    waiter& entry = pending_[msgid];
    entry.async = async;
    outcome = entry.promise.get_future();
    async_waiting_ += async ? 1 : 0;
  }
  if (async) {
    reader_wanted_.notify_all();  // the background reader has something to wait for
  }
  try {
    write(request);
  } catch (...) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    const auto found = pending_.find(msgid);
    // The entry may be gone: a write that finds the connection closed runs fail_all, which empties
    // the map and zeroes async_waiting_. Subtracting again would make the count wrong.
    if (found != pending_.end()) {
      async_waiting_ -= found->second.async ? 1 : 0;
      pending_.erase(found);
    }
    throw;
  }
  return pending_reply(name, std::move(outcome));
}

// Reads the socket on this thread while nobody else does; otherwise waits for the reader to
// deliver, or to let go of the socket.
msgpack::object_handle client::wait(std::uint32_t msgid, pending_reply reply) {
  using clock = std::chrono::steady_clock;
  // Read once, so a change of the time-out affects later waits and not this one.
  const std::int64_t timeout_ms = timeout_ms_.load();
  const clock::time_point deadline = timeout_ms >= 0
                                         ? clock::now() + std::chrono::milliseconds(timeout_ms)
                                         : clock::time_point::max();
  const auto delivered = [&] {
    return reply.wait_for(std::chrono::milliseconds(0));
  };
  std::unique_lock<std::mutex> lock(pending_mutex_);
  bool timed_out = false;
  while (!delivered() && !timed_out) {
    // Nobody is reading, so this caller takes the socket. What it receives may belong to others,
    // so the loop tests for its own reply after each read.
    if (!reading_ && !closed_) {
      reading_ = true;
      // read_once takes pending_mutex_ itself when it delivers or fails, so holding it here would
      // deadlock.
      lock.unlock();
      timed_out = read_once(deadline) == read_result::timed_out;
      lock.lock();
      let_go_of_socket();
    } else if (closed_) {
      break;  // fail_all has answered every waiter
    } else {
      // Counted so that let_go_of_socket can skip the wake-up when no caller sleeps.
      ++callers_sleeping_;
      if (deadline == clock::time_point::max()) {
        changed_.wait(lock);
      } else {
        timed_out = changed_.wait_until(lock, deadline) == std::cv_status::timeout;
      }
      --callers_sleeping_;
    }
  }
  // A reply may have arrived just as the time ran out, and it wins over the time-out. Otherwise
  // the entry is erased, and deliver drops the reply if it comes later.
  if (timed_out && !delivered()) {
    pending_.erase(msgid);
    throw timeout("rpc::client: no reply to '" + reply.name_ + "' from " + peer_ + " within " +
                  std::to_string(timeout_ms) + " ms");
  }
  lock.unlock();
  // When closed_ ended the loop, fail_all may still be setting the promises, which it does outside
  // the lock; get() then waits until this one is set.
  return reply.get();
}

// Keep the mutex for the whole message: send may accept only a part, and another thread's bytes in
// between would break both messages. Callers must not hold pending_mutex_, since fail_all locks
// it.
void client::write(const msgpack::sbuffer& message) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  const char* data = message.data();
  std::size_t left = message.size();
  while (left > 0) {
    const ssize_t sent = ::send(socket_, data, left, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EPIPE || errno == ECONNRESET) {
        // The peer closed before the reader saw it: the same failure as a close seen by a read,
        // so callers get one text whichever side notices first.
        fail_all("the connection to " + peer_ + " closed");
        throw std::runtime_error("rpc::client: cannot send: the connection to " + peer_ +
                                 " closed");
      }
      throw std::system_error(errno, std::system_category(),
                              "rpc::client: cannot send to " + peer_);
    }
    // If 4000 of 10000 bytes were accepted, the next pass sends the remaining 6000 from where this
    // one stopped.
    data += sent;
    left -= static_cast<std::size_t>(sent);
  }
}

// Reads whenever asynchronous calls wait and no synchronous caller reads for them.
void client::read_in_background() {
  std::unique_lock<std::mutex> lock(pending_mutex_);
  while (true) {
    // With no asynchronous call waiting, this thread stays off the socket and leaves reading to
    // the synchronous callers.
    reader_wanted_.wait(lock, [this] {
      return stopping_ || closed_ || (async_waiting_ > 0 && !reading_);
    });
    if (stopping_ || closed_) {
      return;
    }
    reading_ = true;
    lock.unlock();
    // No deadline, so this blocks until bytes arrive or the connection ends; the destructor's
    // shutdown also brings it back.
    read_once(std::chrono::steady_clock::time_point::max());
    lock.lock();
    let_go_of_socket();
  }
}

// With pending_mutex_ held.
void client::let_go_of_socket() {
  reading_ = false;
  if (callers_sleeping_ > 0) {
    // All are woken because the last read may have answered any of them, and one that still waits
    // must take over the reading.
    changed_.notify_all();
  }
  if (async_waiting_ > 0) {
    reader_wanted_.notify_one();
  }
}

// One receive, and every reply it completes delivered. Called only by the thread that is
// reading; fails every waiter when the connection ends.
client::read_result client::read_once(std::chrono::steady_clock::time_point deadline) {
  read_state& state = *read_;
  // Ensures room for a full chunk, first by moving the unread bytes to the front, then by growing.
  // With 100 bytes held from position 0 in a buffer of 65536, only 65436 are free, so it doubles
  // to 131072.
  if (state.buffer.size() - state.end < kReadChunk) {
    std::memmove(state.buffer.data(), state.buffer.data() + state.begin, state.end - state.begin);
    state.end -= state.begin;
    state.begin = 0;
    if (state.buffer.size() - state.end < kReadChunk) {
      state.buffer.resize(std::max(state.buffer.size() * 2, state.end + kReadChunk));
    }
  }
  // Only a read with a deadline needs poll; without one, recv itself does the waiting. The
  // remainder is rounded up and kept at 0 or more, as a negative time-out would make poll wait
  // without limit.
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{socket_, POLLIN, 0};
    const int ready =
        ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready == 0) {
      return read_result::timed_out;
    }
    if (ready < 0) {
      return read_result::progress;  // interrupted; the caller looks again
    }
  }
  const ssize_t received =
      ::recv(socket_, state.buffer.data() + state.end, state.buffer.size() - state.end, 0);
  if (received < 0 && errno == EINTR) {
    return read_result::progress;
  }
  // Zero means the peer closed in an orderly way; other receive errors end the connection in the
  // same manner.
  if (received <= 0) {
    fail_all("the connection to " + peer_ + " closed");
    return read_result::ended;
  }
  state.end += static_cast<std::size_t>(received);
  auto status = internal::message_scanner::status::need_more;
  try {
    // One receive can complete several replies or none. Three replies of 20 bytes followed by 5
    // bytes of a fourth move `begin` on by 60, and the 5 bytes stay for the next read.
    while (
        (status = state.scanner.scan(state.buffer.data() + state.begin, state.end - state.begin)) ==
        internal::message_scanner::status::complete) {
      deliver(state.buffer.data() + state.begin, state.scanner.size());
      state.begin += state.scanner.size();
      state.scanner.reset();
    }
  } catch (const std::exception& e) {
    // The stream cannot be continued after a bad message, so every waiting call fails, not only
    // the one it was meant for.
    fail_all(peer_ + " sent a reply that could not be decoded: " + e.what());
    return read_result::ended;
  }
  if (status != internal::message_scanner::status::need_more) {
    fail_all(peer_ + " sent a reply that is not msgpack or too large");
    return read_result::ended;
  }
  // Starting again at the front costs nothing when no bytes are left, and puts off the next move.
  if (state.begin == state.end) {
    state.begin = state.end = 0;
  }
  return read_result::progress;
}

void client::deliver(const char* data, std::size_t size) {
  std::size_t offset = 0;
  msgpack::object_handle message = msgpack::unpack(data, size, offset);
  const auto response = internal::read_response(message.get());
  if (!response) {
    return;  // not a response; a client has nothing else to receive
  }
  std::promise<internal::reply_outcome> waiter;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    const auto found = pending_.find(response->msgid);
    // Each id is answered at most once: the entry goes with the first reply, so a duplicate also
    // ends here.
    if (found == pending_.end()) {
      return;  // its caller timed out
    }
    waiter = std::move(found->second.promise);
    async_waiting_ -= found->second.async ? 1 : 0;
    pending_.erase(found);
  }
  internal::reply_outcome outcome;
  // A response has both an error and a result field; a nil error marks success.
  outcome.is_error = response->error->type != msgpack::type::NIL;
  // The chosen object may point into the message's zone, so the zone moves along with it to keep
  // that memory alive.
  outcome.value = msgpack::object_handle(outcome.is_error ? *response->error : *response->result,
                                         std::move(message.zone()));
  waiter.set_value(std::move(outcome));
}

void client::fail_all(const std::string& reason) {
  // Entries are swapped out under the lock and answered after it, so no woken caller has to wait
  // for the mutex. A second call finds the map empty, and the callers keep the first reason.
  std::unordered_map<std::uint32_t, waiter> failed;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    closed_ = true;
    failed.swap(pending_);
    async_waiting_ = 0;
  }
  for (auto& [msgid, entry] : failed) {
    internal::reply_outcome outcome;
    outcome.failure = reason;
    entry.promise.set_value(std::move(outcome));
  }
  // Sleeping callers and the background reader both test closed_ on waking, and stop.
  changed_.notify_all();
  reader_wanted_.notify_all();
}

}  // namespace rpc
