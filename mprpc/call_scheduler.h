#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <asio.hpp>

namespace rpc::internal {

// A call to run, as a move-only function.
class call_task {
 public:
  call_task() = default;
  template <typename F>
  explicit call_task(F body) : body_(std::make_unique<holder<F>>(std::move(body))) {}

  void operator()() { body_->run(); }
  explicit operator bool() const { return body_ != nullptr; }

 private:
  struct base {
    virtual ~base() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct holder : base {
    explicit holder(F f) : body(std::move(f)) {}
    void run() override { body(); }
    F body;
  };
  std::unique_ptr<base> body_;
};

// Runs the calls of many connections on a set of threads, taking turns between connections:
// each connection's calls start in the order they came, and a thread that comes free takes the
// next connection in line, which then goes to the back of the line. So a connection with a
// backlog of calls delays another one by at most one call of each connection ahead of it, never
// by its whole backlog. `reserve` threads beyond the `workers` start only calls of connections
// that have no call running: a connection that floods the server can hold `workers` threads,
// never all of them, and another connection's call starts at once.
//
// Without threads of its own, the calls run as turns posted to an event loop, in the same order.
// Thread-safe.
class call_scheduler {
 public:
  struct lane;  // one connection's calls

  call_scheduler(std::size_t workers, std::size_t reserve);
  explicit call_scheduler(asio::io_context& loop);
  ~call_scheduler();  // as stop

  call_scheduler(const call_scheduler&) = delete;
  call_scheduler& operator=(const call_scheduler&) = delete;

  // A queue for one connection's calls.
  std::shared_ptr<lane> make_lane();
  // Queues `call` behind the earlier calls of `where`; dropped unrun after stop.
  void submit(const std::shared_ptr<lane>& where, call_task call);
  // Starts the threads.
  void start();
  // Ends the threads once their calls return and drops the calls not started; a thread of the
  // scheduler that calls it is left to end on its own.
  void stop();

  struct state;  // of the .cc alone

 private:
  std::shared_ptr<state> state_;  // shared with the threads, so that one left running is safe
};

}  // namespace rpc::internal
