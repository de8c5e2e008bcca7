#include "mprpc/client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::string describe_error(const msgpack::object& error) {
  if (error.type == msgpack::type::STR) {
    return std::string(error.via.str.ptr, error.via.str.size);
  }
  return "rpc::client: the server answered an error object that is not a string";
}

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
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

}  // namespace

rpc_error::rpc_error(std::string function_name, msgpack::object_handle error)
    : std::runtime_error(describe_error(error.get())),
      function_name_(std::move(function_name)),
      error_(std::make_shared<const msgpack::object_handle>(std::move(error))) {}

client::client(const std::string& address, std::uint16_t port)
    : peer_(address + " port " + std::to_string(port)) {
  socket_ = connect_to(address, port, peer_);
  reader_ = std::thread([this] {
    read_replies();
  });
}

client::~client() {
  ::shutdown(socket_, SHUT_RDWR);  // ends the reader's recv
  reader_.join();
  ::close(socket_);
}

void client::set_timeout(std::chrono::milliseconds timeout) {
  timeout_ms_ = timeout.count();
}

void client::clear_timeout() {
  timeout_ms_ = -1;
}

pending_reply::pending_reply(std::string name, std::future<internal::reply_outcome> outcome)
    : name_(std::move(name)), outcome_(std::move(outcome)) {}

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
  packer.pack_array(4);
  packer.pack(0);
  packer.pack(msgid);
  packer.pack(name);
  packer.pack(params);
  return submit(name, msgid, request);
}

pending_reply client::submit(const std::string& name, std::uint32_t msgid,
                             const msgpack::sbuffer& request) {
  std::future<internal::reply_outcome> outcome;
  {
    // Registered before sending: the reply may arrive before write() returns.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (closed_) {
      throw std::runtime_error("rpc::client: cannot call '" + name + "': the connection to " +
                               peer_ + " is closed");
    }
    outcome = pending_[msgid].get_future();
  }
  try {
    write(request);
  } catch (...) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_.erase(msgid);
    throw;
  }
  return pending_reply(name, std::move(outcome));
}

msgpack::object_handle client::wait(std::uint32_t msgid, pending_reply reply) {
  const std::int64_t timeout_ms = timeout_ms_.load();
  if (timeout_ms >= 0 && !reply.wait_for(std::chrono::milliseconds(timeout_ms))) {
    {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      pending_.erase(msgid);
    }
    throw timeout("rpc::client: no reply to '" + reply.name_ + "' from " + peer_ + " within " +
                  std::to_string(timeout_ms) + " ms");
  }
  return reply.get();
}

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
      throw std::system_error(errno, std::system_category(),
                              "rpc::client: cannot send to " + peer_);
    }
    data += sent;
    left -= static_cast<std::size_t>(sent);
  }
}

void client::read_replies() {
  internal::message_scanner scanner(kReplyLimits);
  std::vector<char> buffer(kReadChunk);
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string reason = "the connection to " + peer_ + " closed";
  while (true) {
    if (buffer.size() - end < kReadChunk) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      if (buffer.size() - end < kReadChunk) {
        buffer.resize(std::max(buffer.size() * 2, end + kReadChunk));
      }
    }
    const ssize_t received = ::recv(socket_, buffer.data() + end, buffer.size() - end, 0);
    if (received < 0 && errno == EINTR) {
      continue;
    }
    if (received <= 0) {
      break;
    }
    end += static_cast<std::size_t>(received);
    auto status = internal::message_scanner::status::need_more;
    try {
      while ((status = scanner.scan(buffer.data() + begin, end - begin)) ==
             internal::message_scanner::status::complete) {
        deliver(buffer.data() + begin, scanner.size());
        begin += scanner.size();
        scanner.reset();
      }
    } catch (const std::exception& e) {
      reason = peer_ + " sent a reply that could not be decoded: " + e.what();
      break;
    }
    if (status != internal::message_scanner::status::need_more) {
      reason = peer_ + " sent a reply that is not msgpack or too large";
      break;
    }
    if (begin == end) {
      begin = end = 0;
    }
  }
  fail_all(reason);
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
    if (found == pending_.end()) {
      return;  // its caller timed out
    }
    waiter = std::move(found->second);
    pending_.erase(found);
  }
  internal::reply_outcome outcome;
  outcome.is_error = response->error->type != msgpack::type::NIL;
  outcome.value = msgpack::object_handle(outcome.is_error ? *response->error : *response->result,
                                         std::move(message.zone()));
  waiter.set_value(std::move(outcome));
}

void client::fail_all(const std::string& reason) {
  std::unordered_map<std::uint32_t, std::promise<internal::reply_outcome>> failed;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    closed_ = true;
    failed.swap(pending_);
  }
  for (auto& [msgid, waiter] : failed) {
    internal::reply_outcome outcome;
    outcome.failure = reason;
    waiter.set_value(std::move(outcome));
  }
}

}  // namespace rpc
