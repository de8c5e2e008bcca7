#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mprpc/call_scheduler.h"

namespace rpc::internal {

// The loop that one thread runs for a few connections: an edge-triggered epoll set in which
// each socket is registered once for as long as it is served, and tasks posted from any thread.
// A socket's owner hears of every change of its readiness and reads or writes it directly, so a
// lock-step round trip costs the wait, the read and the write, and no system call to arm a wait
// again or to try a read that can only find nothing.
//
// The loop holds each watched descriptor's owner until it is forgotten (and a turn longer, so
// that an owner never goes while the loop may still tell it of events from the same wait), or
// until the loop is destroyed.
class event_loop {
 public:
  // What a watched descriptor's owner is told: the epoll events of a change.
  class watcher {
   public:
    virtual ~watcher() = default;
    virtual void on_events(std::uint32_t events) = 0;
    // Called on the loop's thread when the loop has nothing to run and this is the only
    // descriptor it watches, instead of the loop's wait: the owner may wait on its own
    // descriptor for what it expects next and handle it. True when it did (the loop then runs
    // what was posted meanwhile and asks again); false to let the loop wait in its epoll set.
    // A wait here must end by itself within a short time, since tasks posted meanwhile wait.
    virtual bool wait_here() { return false; }
  };

  // Throws std::system_error when the epoll set or its wake-up descriptor cannot be made.
  event_loop();
  ~event_loop();  // drops the tasks not run and the owners still watched

  event_loop(const event_loop&) = delete;
  event_loop& operator=(const event_loop&) = delete;

  // Runs tasks and events on the calling thread until `stop`.
  void run();
  // Makes `run` return after the task or event it is running; any thread.
  void stop();

  // Runs `task` on the loop's thread after what it is running now; any thread, also after stop.
  void post(call_task task);
  // Runs `task` right here when called on the loop's thread, else posts it.
  void dispatch(call_task task);
  bool on_loop_thread() const { return std::this_thread::get_id() == thread_.load(); }

  // Registers `fd` for input, output and their ends, edge-triggered, until `forget`; on the
  // loop's thread, or before it runs. Throws std::system_error when the epoll set refuses it.
  void watch(int fd, std::shared_ptr<watcher> owner);
  // Ends `fd`'s registration; its owner is let go once the current turn ends. Loop thread.
  void forget(int fd);

 private:
  // Runs what the loop's thread posted, then what other threads did, once each.
  void run_tasks();
  void wake();

  const int epoll_fd_;
  const int wake_fd_;
  std::atomic<std::thread::id> thread_{};
  std::atomic<bool> stopped_{false};
  std::vector<call_task> local_;  // posted on the loop's thread
  std::vector<call_task> running_;
  std::mutex mutex_;               // guards remote_
  std::vector<call_task> remote_;  // posted by other threads
  std::atomic<bool> has_remote_{false};
  // Going to wait with no task left: a post from another thread must wake it.
  std::atomic<bool> sleeping_{false};
  std::unordered_map<int, std::shared_ptr<watcher>> watched_;
  std::vector<std::shared_ptr<watcher>> forgotten_;  // let go as the turn ends
  std::vector<epoll_event> events_;
};

}  // namespace rpc::internal
