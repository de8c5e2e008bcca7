/*
 * Runs queued tasks on threads started on demand, with one mutex guarding the queue, the thread
 * handles and the counts. run queues a task and either wakes a waiting thread or starts one in
 * serve, which loops over tasks until it times out or the pool stops. A thread that times out
 * parks its own handle in retired for a later run or stop to join. Each thread shares ownership of
 * the state, so one that stop detaches can still lock the mutex afterwards.
 */
#include "mprpc/waiting_call_pool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace rpc::internal {

struct waiting_call_pool::state {
  state(std::size_t max, std::chrono::milliseconds retire)
      : max_threads(max), idle_retire(retire) {}

  const std::size_t max_threads;
  const std::chrono::milliseconds idle_retire;
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::function<void()>> tasks;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread> retired;  // ended, not yet joined
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void serve(const std::shared_ptr<waiting_call_pool::state>& pool) {
  std::unique_lock<std::mutex> lock(pool->mutex);
  while (true) {
    ++pool->idle;
    // False only when the time passes with the queue still empty, so a task that arrives right at
    // the timeout is still taken.
    const bool woken = pool->work.wait_for(lock, pool->idle_retire, [&] {
      return pool->stopping || !pool->tasks.empty();
    });
    --pool->idle;
    // Stopping is tested first because stop has emptied the queue, and front() below needs a task.
    if (pool->stopping || !woken) {
      break;
    }
    std::function<void()> task = std::move(pool->tasks.front());
    pool->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before the thread counts as idle
    lock.lock();
  }
  // A thread cannot join itself: the next run or stop joins it.
  const auto self = pool->threads.find(std::this_thread::get_id());
  // Not found once stop has taken or detached the handles.
  if (self != pool->threads.end()) {
    pool->retired.push_back(std::move(self->second));
    pool->threads.erase(self);
  }
}

}  // namespace

waiting_call_pool::waiting_call_pool(std::size_t max_threads, std::chrono::milliseconds idle_retire)
    : state_(std::make_shared<state>(max_threads, idle_retire)) {}

waiting_call_pool::~waiting_call_pool() {
  stop();
}

void waiting_call_pool::run(std::function<void()> task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) {
      return;
    }
    ended.swap(state_->retired);
    // A notified thread counts as idle until it wakes: with one idle and one task already queued,
    // this push makes 2 > 1 and calls for a new thread.
    state_->tasks.push_back(std::move(task));
    // Idle threads take queued tasks first; a new thread is only needed for the rest.
    if (state_->tasks.size() > state_->idle && state_->threads.size() < state_->max_threads) {
      std::thread thread([pool = state_] {
        serve(pool);
      });
      // Read before the move, which leaves the handle without an id. The new thread blocks on the
      // mutex until its entry is in the map.
      const std::thread::id id = thread.get_id();
      state_->threads.emplace(id, std::move(thread));
    } else {
      state_->work.notify_one();
    }
  }
  for (std::thread& thread : ended) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

void waiting_call_pool::stop() {
  std::vector<std::thread> ending;
  std::deque<std::function<void()>> dropped;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->tasks);
    for (auto& [id, thread] : state_->threads) {
      if (id == std::this_thread::get_id()) {
        thread.detach();
      } else {
        ending.push_back(std::move(thread));
      }
    }
    state_->threads.clear();
    for (std::thread& thread : state_->retired) {
      ending.push_back(std::move(thread));
    }
    state_->retired.clear();
    state_->work.notify_all();
  }
  dropped.clear();  // what they hold goes before the wait for the running ones
  // Joined without the lock, since a running thread must take it again to finish.
  for (std::thread& thread : ending) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

std::size_t waiting_call_pool::idle_threads() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->idle;
}

std::size_t waiting_call_pool::threads() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->threads.size();
}

}  // namespace rpc::internal
