#include "mprpc/call_scheduler.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace rpc::internal {

struct call_scheduler::lane {
  std::deque<call_task> queued;
  std::size_t running = 0;
  bool in_line = false;  // in state::line, which holds the lanes with calls queued
};

struct call_scheduler::state {
  state(std::size_t worker_count, std::size_t reserved, asio::io_context* turn_loop)
      : workers(worker_count), reserve(reserved), loop(turn_loop) {}

  // The next lane whose call may start now, or line.end(). Under the mutex.
  std::deque<std::shared_ptr<lane>>::iterator next_turn() {
    const std::size_t free = workers + reserve - busy;
    for (auto it = line.begin(); it != line.end(); ++it) {
      if ((*it)->running == 0 || free > reserve) {
        return it;
      }
    }
    return line.end();
  }

  // Takes the call of the lane at `turn` and puts the lane at the back of the line if it has
  // more. Under the mutex.
  call_task take(std::deque<std::shared_ptr<lane>>::iterator turn) {
    std::shared_ptr<lane> taken = std::move(*turn);
    line.erase(turn);
    call_task call = std::move(taken->queued.front());
    taken->queued.pop_front();
    ++taken->running;
    ++busy;
    if (taken->queued.empty()) {
      taken->in_line = false;
    } else {
      line.push_back(std::move(taken));
    }
    return call;
  }

  void serve_turns(std::unique_lock<std::mutex>& lock) {
    while (true) {
      std::deque<std::shared_ptr<lane>>::iterator turn;
      work.wait(lock, [&] {
        return stopping || (turn = next_turn()) != line.end();
      });
      if (stopping) {
        return;
      }
      std::shared_ptr<lane> from = *turn;
      call_task call = take(turn);
      lock.unlock();
      call();
      call = call_task();  // what the call holds goes before the thread counts as free
      lock.lock();
      --from->running;
      --busy;
    }
  }

  // One call, in the order of the line, on the loop.
  void run_turn() {
    std::unique_lock<std::mutex> lock(mutex);
    if (stopping || line.empty()) {
      return;
    }
    std::shared_ptr<lane> from = line.front();
    call_task call = take(line.begin());
    lock.unlock();
    call();
    call = call_task();
    lock.lock();
    --from->running;
    --busy;
  }

  const std::size_t workers;
  const std::size_t reserve;
  asio::io_context* const loop;  // runs the turns when there are no threads
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::shared_ptr<lane>> line;
  std::size_t busy = 0;  // calls running
  bool stopping = false;
  std::vector<std::thread> threads;
};

call_scheduler::call_scheduler(std::size_t workers, std::size_t reserve)
    : state_(std::make_shared<state>(workers, reserve, nullptr)) {}

call_scheduler::call_scheduler(asio::io_context& loop)
    : state_(std::make_shared<state>(1, 0, &loop)) {}

call_scheduler::~call_scheduler() {
  stop();
}

std::shared_ptr<call_scheduler::lane> call_scheduler::make_lane() {
  return std::make_shared<lane>();
}

void call_scheduler::submit(const std::shared_ptr<lane>& where, call_task call) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) {
      return;  // the call goes here, outside the lock
    }
    where->queued.push_back(std::move(call));
    if (!where->in_line) {
      where->in_line = true;
      state_->line.push_back(where);
    }
  }
  if (state_->loop != nullptr) {
    asio::post(*state_->loop, [weak = std::weak_ptr<state>(state_)] {
      if (auto pool = weak.lock()) {
        pool->run_turn();
      }
    });
  } else {
    state_->work.notify_one();
  }
}

void call_scheduler::start() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->loop != nullptr) {
    return;
  }
  for (std::size_t i = 0; i < state_->workers + state_->reserve; ++i) {
    state_->threads.emplace_back([pool = state_] {
      std::unique_lock<std::mutex> lock(pool->mutex);
      pool->serve_turns(lock);
    });
  }
}

void call_scheduler::stop() {
  std::vector<std::thread> ending;
  std::deque<std::shared_ptr<lane>> dropped;  // destroyed outside the lock: calls hold sessions
  std::vector<call_task> dropped_calls;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->line);
    for (const auto& waiting : dropped) {
      for (call_task& call : waiting->queued) {
        dropped_calls.push_back(std::move(call));
      }
      waiting->queued.clear();
      waiting->in_line = false;
    }
    for (std::thread& thread : state_->threads) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        ending.push_back(std::move(thread));
      }
    }
    state_->threads.clear();
    state_->work.notify_all();
  }
  dropped_calls.clear();
  for (std::thread& thread : ending) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

}  // namespace rpc::internal
