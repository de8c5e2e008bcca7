#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <asio.hpp>
#include <msgpack.hpp>

#include "mprpc/dispatcher.h"
#include "mprpc/message_scanner.h"
#include "mprpc/protocol.h"

namespace rpc::internal {

// What the server shares with its connections; it outlives them while they can run.
struct session_context {
  asio::io_context& io;
  const dispatcher& methods;
  const std::atomic<bool>& suppress_exceptions;
};

// One client connection. Everything that touches the socket or the buffers runs on the
// session's strand; the calls themselves run outside it on any worker, so a slow call holds
// neither the reading of the next request nor the writing of other replies.
class session : public std::enable_shared_from_this<session> {
 public:
  session(asio::ip::tcp::socket socket, const session_context& context);

  // Begins reading; call once, after the session is owned by a shared_ptr.
  void start();
  // Closes the connection from any thread; running calls finish and their replies are dropped.
  void close();

 private:
  bool can_take_more() const;
  void process();
  void accept_message(const char* data, std::size_t size);
  void execute(const incoming_call& call);
  void finish(std::optional<msgpack::sbuffer> reply, bool drop);
  void make_read_space();
  void start_read();
  void on_read(const asio::error_code& error, std::size_t bytes);
  void start_write();
  void on_write(const asio::error_code& error);
  void close_now();

  asio::ip::tcp::socket socket_;
  asio::strand<asio::io_context::executor_type> strand_;
  session_context context_;
  message_scanner scanner_;

  // Received bytes in [begin_, end_) of a buffer of capacity_.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;

  std::vector<msgpack::sbuffer> queued_;   // replies waiting for the next write
  std::vector<msgpack::sbuffer> writing_;  // replies of the write in progress
  std::vector<asio::const_buffer> views_;  // writing_ as one gathered write
  std::size_t queued_bytes_ = 0;           // in queued_ and writing_
  std::size_t in_flight_ = 0;              // calls handed to the workers and not finished
  bool reading_ = false;
  bool write_pending_ = false;
  bool closed_ = false;
};

}  // namespace rpc::internal
