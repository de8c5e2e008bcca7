#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace rpc::internal {

// Threads for calls that wait long on something outside the server. Each task gets a thread of
// its own: an idle one when there is one, else a new one, so a waiting task never delays
// another; only past `max_threads` running at once do tasks queue. Threads idle for
// `idle_retire` end. Thread-safe.
class waiting_call_pool {
 public:
  waiting_call_pool(std::size_t max_threads, std::chrono::milliseconds idle_retire);
  ~waiting_call_pool();  // as stop

  waiting_call_pool(const waiting_call_pool&) = delete;
  waiting_call_pool& operator=(const waiting_call_pool&) = delete;

  // Runs `task` on a pool thread; dropped unrun after stop.
  void run(std::function<void()> task);
  // Drops the queued tasks and waits for the running ones to end; a pool thread that calls it is
  // left to end on its own.
  void stop();

  // Threads alive now, running or idle.
  std::size_t threads() const;
  // Of those, the ones waiting for a task.
  std::size_t idle_threads() const;

  struct state;  // of the .cc alone

 private:
  std::shared_ptr<state> state_;  // shared with the threads, so that one left running is safe
};

}  // namespace rpc::internal
