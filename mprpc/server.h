#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mprpc/dispatcher.h"
#include "mprpc/typed_handler.h"

namespace rpc {

// What a server holds at one moment, over all its connections.
struct server_stats {
  std::size_t open_connections = 0;
  std::size_t calls_in_progress = 0;  // handed to the workers and not finished
  std::size_t calls_held_back = 0;    // received, waiting for their connection's replies to drain
  std::size_t connections_waiting_for_memory = 0;  // reading paused by the server-wide cap
  std::size_t input_bytes = 0;                     // receive buffers and requests not yet answered
  std::size_t reply_bytes = 0;                     // replies not yet written
  std::size_t peak_bytes = 0;  // the most input and reply bytes held at once so far
};

// A msgpack-RPC server over TCP. Each connection is served by one of several event loops, each
// run by a thread of its own; the last request of what one read brought runs on that thread, and
// other requests (and those of methods whose last call ran long) go to the workers as they
// arrive and are answered as each completes, so a quick call is not held behind a slow one. The
// workers take the connections' calls in turns, so one that pipelines many delays only itself.
// Malformed or oversized input closes that connection only; what one connection and all of
// them may make the server hold is bounded (see limits.h). A client that half-closes still gets
// the replies it is owed; calls of a connection that is gone (reset, closed) are skipped unless
// they have started.
//
// The server raises the process's open-file limit to its hard limit when it is made, serves at
// most max_connections() connections (closing the one idle longest for a new one, or refusing
// the new one when none is idle), refuses a connection cleanly when no descriptor is left, and
// closes connections that keep it waiting for a request (kRequestTimeout); each with a log line.
//
// Bind every method before `run` or `async_run`; `stop`, `close_sessions` and
// `suppress_exceptions` may be called from any thread.
class server {
 public:
  // Listens on every IPv4 interface.
  explicit server(std::uint16_t port);
  // Listens on `address`, a numeric IPv4 or IPv6 address, exactly as given.
  // Both constructors bind and listen before returning (connections wait until the server runs;
  // port 0 takes a free port) and throw std::system_error when the address does not parse or
  // cannot be bound.
  server(const std::string& address, std::uint16_t port);
  ~server();  // stops, joins the workers and closes every socket

  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Binds a typed handler: its parameter count is the method's argument count, each argument
  // is converted from msgpack in order (a failed conversion answers "bad cast"), its result is
  // packed as the reply and a void handler answers nil. Throws std::logic_error when `name` is
  // bound already or the server is serving.
  template <typename F>
  void bind(const std::string& name, F func) {
    internal::typed_binding binding = internal::make_typed_binding(std::move(func));
    bind_raw(name, binding.arity, std::move(binding.handler));
  }

  // Binds the primitive form, which receives the parameter array (see raw_handler).
  void bind_raw(const std::string& name, std::size_t arity, raw_handler handler);
  // Calls of `name` may wait long on something outside the server (simulated time, a frame to
  // be drawn, the end of a flight command): each runs on a thread of its own instead of a
  // worker, so waiting calls never take the workers that every other call needs. The caller
  // still waits for its reply. Before serving, bound already or not; throws std::logic_error
  // while serving. `briefly`: most calls answer at once and the others wait a frame at most (an
  // image already drawn, or one to draw); while the method's last call ran short, a call runs
  // where any short call would, on its connection's loop, and passes no thread.
  void mark_waiting(const std::string& name, bool briefly = false);
  // Calls of `name` wait as above, and those of one connection begin in the order they came:
  // each begins once the connection's ordered call before it has returned or has said it is
  // under way (rpc::call_under_way, call_order.h), so a client's calls that must take effect in
  // order do, though each holds its reply until it ends. Before serving, as mark_waiting.
  void mark_ordered(const std::string& name);

  // The text added to the answer of a call whose name is not bound (see
  // dispatcher::set_unbound_note). Before serving; throws std::logic_error while serving.
  void set_unbound_note(dispatcher::unbound_note note);

  // With true, an exception leaving a handler is answered with an error text and the connection
  // stays; with false (the default), it closes the connection of the call that raised it.
  void suppress_exceptions(bool suppress);
  // What all connections may hold at once (kDefaultServerMemoryBudget unless set); before
  // serving. Throws std::logic_error while serving and std::invalid_argument for 0.
  void set_memory_budget(std::size_t bytes);

  // Serves until `stop`: the calling thread accepts and runs the calls that do not run on their
  // connection's loop, and one thread of the server's own runs the loop of every connection.
  // Call once, instead of async_run.
  void run();
  // Serves on new threads and returns at once: two event loops per core (at least `worker_count`)
  // and one for accepting, and `worker_count` workers (at least one) with kReservedWorkers more
  // for connections that have no call running; calls of waiting methods run on threads of their
  // own beside them. Call once, instead of run.
  void async_run(std::size_t worker_count);
  // Closes every open client connection; the server keeps listening and serving.
  void close_sessions();
  // Ends serving: `run` returns and the workers end; joins them and the threads of waiting
  // calls unless called from one.
  void stop();

  // Every bound method with its argument count, in bind order (what a method listing or a
  // reference check needs); any thread once binding is done.
  std::vector<dispatcher::bound_method> methods() const;

  // A snapshot of the counts above; any thread.
  server_stats stats() const;

  // The port the server listens on (the one chosen when it was constructed with 0).
  std::uint16_t port() const;
  // The most connections it serves at once: kMaxConnections, or fewer under a low open-file
  // limit (kReservedFiles fewer than the limit, at least half of it).
  std::size_t max_connections() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace rpc
